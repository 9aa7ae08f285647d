#!/usr/bin/env bash
# Checks the floors (scripts/check-floors.sh), builds melodune and its
# tests, runs them, then does the same under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
# The two builds live in build/ and build-asan/ and switch the tests on
# explicitly, so whatever another script configured there (the demo builds
# in build-demo/ without tests) can never leave a build without them; and a
# build in which ctest finds no test fails instead of passing.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)

# The floors first: an include that reaches up fails at once.
./scripts/check-floors.sh

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMELODUNE_TESTS=ON -DMELODUNE_SANITIZE=OFF >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build -j "$jobs" --output-on-failure --no-tests=error

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DMELODUNE_TESTS=ON -DMELODUNE_SANITIZE=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan -j "$jobs" --output-on-failure --no-tests=error
