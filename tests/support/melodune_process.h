// The real binary as a child process that the test watches: started with
// chosen descriptors, waited for with a time limit, its peak memory taken.
#pragma once
#include <dirent.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace melodune_process {

using clock_type = std::chrono::steady_clock;

// The sanitizer build: its shadow memory needs more address space than any
// limit a test sets, and every step takes several times as long.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Replaces this process with the binary and its arguments, or, given a
// starter, with that program and its arguments, followed by the binary and
// the binary's arguments. Never returns.
[[noreturn]] inline void exec_melodune(const std::vector<std::string>& args,
                                       const std::vector<std::string>& starter = {}) {
    std::vector<char*> argv;
    for (const auto& s : starter) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(const_cast<char*>(MELODUNE_BINARY));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (starter.empty())
        execv(MELODUNE_BINARY, argv.data());
    else
        execvp(argv[0], argv.data());
    _exit(127);
}

struct spawn_setup {
    std::vector<std::string> env;   // NAME=VALUE settings added
    long file_size_limit = -1;      // bytes (RLIMIT_FSIZE), -1 for none
    long address_space_limit = -1;  // bytes (RLIMIT_AS), -1 for none; with it no core file is written
    // Run in the binary's place (see exec_melodune), in a process group of
    // its own.
    std::vector<std::string> starter{};
};

// Starts the binary in dir with the given descriptors as its standard
// input, output and error (all of which the caller keeps or closes), HOME
// set to dir and no start-up pause. The signals have their default actions,
// as a user's shell leaves them (whatever the test runner inherited).
inline pid_t spawn(const std::string& dir, const std::vector<std::string>& args, int in, int out, int err,
                   const spawn_setup& setup = {}) {
    pid_t pid = fork();
    if (pid != 0) {
        if (pid > 0 && !setup.starter.empty()) setpgid(pid, pid);
        return pid;
    }
    if (!setup.starter.empty()) setpgid(0, 0);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) signal(sig, SIG_DFL);
    if (setup.file_size_limit >= 0) {
        rlimit lim{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
        if (setrlimit(RLIMIT_FSIZE, &lim) != 0) _exit(125);
    }
    if (setup.address_space_limit >= 0) {
        rlimit none{0, 0};
        rlimit lim{static_cast<rlim_t>(setup.address_space_limit), static_cast<rlim_t>(setup.address_space_limit)};
        if (setrlimit(RLIMIT_CORE, &none) != 0 || setrlimit(RLIMIT_AS, &lim) != 0) _exit(125);
    }
    setenv("HOME", dir.c_str(), 1);
    setenv("MELODUNE_NO_START_DELAY", "1", 1);
    for (const auto& e : setup.env) {
        size_t eq = e.find('=');
        if (eq != std::string::npos) setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
    }
    exec_melodune(args, setup.starter);
}

struct ending {
    int status = -1;   // the exit status, 128 + the signal when killed, -1 when it had to be killed
    long peak_kb = 0;  // the child's peak resident size
};

// Waits for the child for up to the given time, killing it (with its
// process group, when it leads one) after that. each_poll, when given, is
// called while the child runs, every few milliseconds.
inline ending wait_for(pid_t pid, double seconds, const std::function<void()>& each_poll = {}) {
    const auto deadline = clock_type::now() + std::chrono::duration<double>(seconds);
    int st = 0;
    rusage ru{};
    ending e;
    while (wait4(pid, &st, WNOHANG, &ru) != pid) {
        if (clock_type::now() > deadline) {
            kill(getpgid(pid) == pid ? -pid : pid, SIGKILL);
            wait4(pid, &st, 0, &ru);
            e.peak_kb = ru.ru_maxrss;
            return e;
        }
        if (each_poll) each_poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    e.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    e.peak_kb = ru.ru_maxrss;
    return e;
}

// The exit status, or -1 (after killing it) when the child has not ended
// within the time.
inline int wait_for_exit(pid_t pid, double seconds) { return wait_for(pid, seconds).status; }

// Names in dir that begin with the prefix: what a run left there (the
// writers' hidden temporary files begin with ".NAME.").
inline std::vector<std::string> entries_with_prefix(const std::string& dir, const std::string& prefix) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d))
            if (std::string(e->d_name).rfind(prefix, 0) == 0) found.push_back(e->d_name);
        closedir(d);
    }
    return found;
}

// A run of the binary held to an address space and a time.
struct bounds {
    // Bytes of address space (RLIMIT_AS), 0 for no limit. Never set under
    // the sanitizers.
    long address_space = 512L << 20;
    double seconds = 30;  // killed after that
    // Standard output goes with standard error into the messages (else to
    // /dev/null, as standard input comes from it).
    bool with_stdout = false;
    // Started through a small starter process (python3) instead of from
    // the test: a child forked from the test process counts the test's
    // pages in its peak.
    bool through_starter = false;
    std::vector<std::string> env{};  // NAME=VALUE settings added
};

struct bounded_run {
    int status = -1;  // exit status, 128 + signal; -1 when killed at the time limit or not run
    bool timed_out = false;
    long peak_kb = 0;    // peak resident size (wait4)
    // Through the starter, the largest anonymous resident size seen while
    // it ran: the pages of files it maps to read them (clean, given back at
    // need) left out.
    long anon_kb = 0;
    double seconds = 0;  // the time it took (through the starter, from the starter's fork)
    std::string messages;  // standard error, and standard output when asked
};

// Runs the binary in dir (its working directory and HOME, no start-up
// pause) under the bounds.
bounded_run run_bounded(const std::string& dir, const std::vector<std::string>& args, const bounds& b = {});

}  // namespace melodune_process
