// Running test code in a child process, so that a hang fails the test
// instead of blocking the run.
#pragma once
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

// Runs f in a child process; false when it has not finished within the
// time (the child is then killed) or did not exit with status 0.
inline bool finishes_within(double seconds, const std::function<void()>& f) {
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        f();
        _exit(0);
    }
    for (int waited = 0; waited < seconds * 100; waited++) {
        int st = 0;
        if (waitpid(pid, &st, WNOHANG) == pid) return WIFEXITED(st) && WEXITSTATUS(st) == 0;
        usleep(10000);
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return false;
}
