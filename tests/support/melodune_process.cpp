#include "tests/support/melodune_process.h"

#include <fcntl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "tests/support/test_context.h"

namespace melodune_process {
namespace {

// Starts the binary (argv[2:]) as its child and writes into the report
// file (argv[1]) its process id, at once on a line of its own, and once it
// has ended "STATUS PEAK_KIB SECONDS" (the time from its start, which
// leaves out Python's own). The binary gets the signals' default actions:
// Python ignores SIGPIPE and SIGXFSZ, which would stay ignored.
const char* const STARTER = R"PY(
import os, signal, sys, time
report, argv = sys.argv[1], sys.argv[2:]
t0 = time.monotonic()
pid = os.fork()
if pid == 0:
    try:
        for sig in (signal.SIGPIPE, signal.SIGXFSZ):
            signal.signal(sig, signal.SIG_DFL)
        os.execv(argv[0], argv)
    finally:
        os._exit(127)
with open(report, 'w') as f:
    f.write('%d\n' % pid)
    f.flush()
    _, st, ru = os.wait4(pid, 0)
    code = os.waitstatus_to_exitcode(st)
    f.write('%d %d %f\n' % (code if code >= 0 else 128 - code, ru.ru_maxrss, time.monotonic() - t0))
)PY";

// The start of a file as text, at most n - 1 bytes, read without
// allocating: what the test allocates while it polls, and under the
// sanitizers even what it frees, stays in its resident size, which the next
// child forked from the test counts in its peak.
void read_start(const char* path, char* buf, size_t n) {
    ssize_t got = -1;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        got = read(fd, buf, n - 1);
        close(fd);
    }
    buf[got > 0 ? static_cast<size_t>(got) : 0] = '\0';
}

// The anonymous resident size of a running process (0 once it has ended).
long rss_anon_kb(pid_t pid) {
    char path[64], status[4096];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    read_start(path, status, sizeof status);
    const char* at = std::strstr(status, "RssAnon:");
    return at != nullptr ? std::atol(at + 8) : 0;
}

}  // namespace

bounded_run run_bounded(const std::string& dir, const std::vector<std::string>& args, const bounds& b) {
    bounded_run r;
    char messages[] = "/tmp/mdbound_msgXXXXXX";
    char report[] = "/tmp/mdbound_runXXXXXX";
    const int mfd = mkostemp(messages, O_CLOEXEC);
    const int rfd = b.through_starter ? mkostemp(report, O_CLOEXEC) : -1;
    const int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    spawn_setup setup;
    setup.env = b.env;
    if (!SANITIZED && b.address_space > 0) setup.address_space_limit = b.address_space;
    if (b.through_starter) setup.starter = {"python3", "-c", STARTER, report};

    const auto start = clock_type::now();
    const pid_t pid = spawn(dir, args, nul, b.with_stdout ? mfd : nul, mfd, setup);
    // The starter's child, the binary, once the starter says which. Only
    // through the starter: a child forked from the test counts the test's
    // pages until the binary starts.
    pid_t binary = 0;
    std::function<void()> each_poll;
    if (b.through_starter) each_poll = [&] {
        if (binary == 0) {
            char said[32];
            read_start(report, said, sizeof said);
            if (std::strchr(said, '\n') != nullptr) binary = std::atoi(said);
        }
        if (binary > 0) r.anon_kb = std::max(r.anon_kb, rss_anon_kb(binary));
    };
    ending e = wait_for(pid, b.seconds, each_poll);
    r.seconds = std::chrono::duration<double>(clock_type::now() - start).count();
    r.timed_out = e.status == -1;
    if (!b.through_starter) {
        r.status = e.status;
        r.peak_kb = e.peak_kb;
    } else if (e.status == 0 &&
               std::sscanf(slurp(report).c_str(), "%*d %d %ld %lf", &r.status, &r.peak_kb, &r.seconds) != 3) {
        r.status = -1;
    }
    close(nul);
    close(mfd);
    r.messages = slurp(messages);
    unlink(messages);
    if (rfd >= 0) {
        close(rfd);
        unlink(report);
    }
    return r;
}

}  // namespace melodune_process
