// A context for in-process tests, built and destroyed around each test.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/context.h"

class ContextTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    mldn_struct* c = nullptr;
};

// Runs the real binary with the given arguments and environment additions;
// returns the exit status and fills stdout/stderr.
struct run_result {
    int status;
    std::string out;
    std::string err;
};
// A whole file's bytes (empty when it cannot be read).
std::string slurp(const std::string& path);

run_result run_melodune(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                        const std::string& stdin_data = "");
// The same from another working directory, and with a limit on the size of
// the files the program may write (bytes; -1 for none). Beyond the limit a
// write fails with EFBIG, as on a full disk.
struct run_setup {
    std::string cwd;
    long file_size_limit = -1;
};
run_result run_melodune(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& stdin_data, const run_setup& setup);
