/*
 * Gives each test a new context, and runs the real program in a child process with its standard
 * streams on temporary files. With files instead of pipes the parent can wait for the child first
 * and read the output afterwards, as no pipe can fill up and block the child.
 */
#include "app/context.h"
#include "tests/support/test_context.h"
#include "tests/support/melodune_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>

void ContextTest::SetUp() {
    if (mldn_struct_list == nullptr) mldn_base_init();
    c = new_mldn_struct();
}

void ContextTest::TearDown() {
    destroy_mldn_struct(c);
    c = nullptr;
}

std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

run_result run_melodune(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& stdin_data) {
    return run_melodune(args, env, stdin_data, run_setup{});
}

run_result run_melodune(const std::vector<std::string>& args, const std::vector<std::string>& env,
                        const std::string& stdin_data, const run_setup& setup) {
    char out_tmpl[] = "/tmp/mdtest_outXXXXXX";
    char err_tmpl[] = "/tmp/mdtest_errXXXXXX";
    char in_tmpl[] = "/tmp/mdtest_inXXXXXX";
    int ofd = mkstemp(out_tmpl), efd = mkstemp(err_tmpl), ifd = mkstemp(in_tmpl);
    if (write(ifd, stdin_data.data(), stdin_data.size()) < 0) {}
    // The child's descriptor shares this file position, so without the rewind it would start
    // reading at the end of the data.
    lseek(ifd, 0, SEEK_SET);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(ifd, 0);
        dup2(ofd, 1);
        dup2(efd, 2);
        // putenv keeps the pointer it is given, so each entry gets a copy of its own.
        for (const auto& e : env) putenv(strdup(e.c_str()));
        if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
        if (setup.file_size_limit >= 0) {
            rlimit lim{static_cast<rlim_t>(setup.file_size_limit), static_cast<rlim_t>(setup.file_size_limit)};
            setrlimit(RLIMIT_FSIZE, &lim);
            signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails instead of ending the process
        }
        melodune_process::exec_melodune(args);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    close(ofd);
    close(efd);
    close(ifd);
    // A child ended by a signal reports 128 plus the signal's number, as a shell does: signal 11
    // gives 139.
    run_result r{WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st), slurp(out_tmpl), slurp(err_tmpl)};
    unlink(out_tmpl);
    unlink(err_tmpl);
    unlink(in_tmpl);
    return r;
}
