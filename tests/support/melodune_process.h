// The real binary as a child process that the test watches: started with
// chosen descriptors, waited for with a time limit, its peak memory taken.
#pragma once
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace melodune_process {

using clock_type = std::chrono::steady_clock;

struct spawn_setup {
    std::vector<std::string> env;  // NAME=VALUE settings added
    long file_size_limit = -1;     // bytes (RLIMIT_FSIZE), -1 for none
};

// Starts the binary in dir with the given descriptors as its standard
// input, output and error (all of which the caller keeps or closes), HOME
// set to dir and no start-up pause. The signals have their default actions,
// as a user's shell leaves them (whatever the test runner inherited).
inline pid_t spawn(const std::string& dir, const std::vector<std::string>& args, int in, int out, int err,
                   const spawn_setup& setup = {}) {
    pid_t pid = fork();
    if (pid != 0) return pid;
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) signal(sig, SIG_DFL);
    if (setup.file_size_limit >= 0) {
        rlimit lim{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
    }
    setenv("HOME", dir.c_str(), 1);
    setenv("MELODUNE_NO_START_DELAY", "1", 1);
    for (const auto& e : setup.env) {
        size_t eq = e.find('=');
        if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    std::vector<char*> argv{const_cast<char*>(MELODUNE_BINARY)};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(MELODUNE_BINARY, argv.data());
    _exit(127);
}

struct ending {
    int status = -1;   // the exit status, 128 + the signal when killed, -1 when it had to be killed
    long peak_kb = 0;  // the child's peak resident size
};

// Waits for the child for up to the given time, killing it after that.
inline ending wait_for(pid_t pid, double seconds) {
    const auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);
    int st = 0;
    rusage ru{};
    ending e;
    while (wait4(pid, &st, WNOHANG, &ru) != pid) {
        if (clock_type::now() > deadline) {
            kill(pid, SIGKILL);
            wait4(pid, &st, 0, &ru);
            e.peak_kb = ru.ru_maxrss;
            return e;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    e.peak_kb = ru.ru_maxrss;
    return e;
}

// The exit status, or -1 (after killing it) when the child has not ended
// within the time.
inline int wait_for_exit(pid_t pid, double seconds) { return wait_for(pid, seconds).status; }

}  // namespace melodune_process
