// Running the outside tools that make and check archive and encoding
// fixtures (Python, macutils, sharutils, jlha, lhasa): found on PATH, run
// without a shell, input fed on standard input, output captured.
#pragma once
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace arc_tools {

inline bool have_tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return false;
    std::string p = path;
    size_t start = 0;
    while (start <= p.size()) {
        size_t end = p.find(':', start);
        if (end == std::string::npos) end = p.size();
        std::string dir = p.substr(start, end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

struct tool_result {
    int status = -1;
    std::string out;
};

// Runs argv (argv[0] looked up on PATH) in dir (the current directory when
// empty) with the given standard input; standard error is discarded.
inline tool_result run_tool(const std::vector<std::string>& argv, const std::string& input = "",
                            const std::string& dir = "") {
    tool_result r;
    char in_tmpl[] = "/tmp/mdtool_inXXXXXX";
    char out_tmpl[] = "/tmp/mdtool_outXXXXXX";
    int ifd = mkstemp(in_tmpl), ofd = mkstemp(out_tmpl);
    if (ifd < 0 || ofd < 0) return r;
    bool written = input.empty() || write(ifd, input.data(), input.size()) == static_cast<ssize_t>(input.size());
    lseek(ifd, 0, SEEK_SET);
    pid_t pid = written ? fork() : -1;
    if (pid == 0) {
        dup2(ifd, 0);
        dup2(ofd, 1);
        int devnull = open("/dev/null", O_WRONLY);
        if (devnull >= 0) dup2(devnull, 2);
        if (!dir.empty() && chdir(dir.c_str()) != 0) _exit(126);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid > 0) {
        int st = 0;
        waitpid(pid, &st, 0);
        r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        lseek(ofd, 0, SEEK_SET);
        char buf[65536];
        ssize_t n;
        while ((n = read(ofd, buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    }
    close(ifd);
    close(ofd);
    unlink(in_tmpl);
    unlink(out_tmpl);
    return r;
}

// Runs a Python program with the input on standard input and returns what
// it writes (binary safe); status in *status when asked.
inline std::string python(const std::string& program, const std::string& input = "", int* status = nullptr) {
    tool_result r = run_tool({"python3", "-c", program}, input);
    if (status != nullptr) *status = r.status;
    return r.out;
}

// Bytes that exercise a decoder: runs, every byte value, text.
inline std::string sample_bytes(size_t n, unsigned seed = 1) {
    std::string s;
    s.reserve(n);
    unsigned x = seed;
    while (s.size() < n) {
        x = x * 1103515245u + 12345u;
        unsigned kind = (x >> 16) % 4;
        unsigned len = 1 + (x >> 20) % 40;
        for (unsigned i = 0; i < len && s.size() < n; i++) {
            x = x * 1103515245u + 12345u;
            switch (kind) {
                case 0: s.push_back(static_cast<char>(x >> 24)); break;         // noise
                case 1: s.push_back(static_cast<char>(0x90)); break;            // a run of the BinHex mark
                case 2: s.push_back(static_cast<char>('a' + (i % 7))); break;   // repeating text
                default: s.push_back(static_cast<char>(s.empty() ? 0 : s[s.size() / 2])); break;
            }
        }
    }
    return s;
}

}  // namespace arc_tools
