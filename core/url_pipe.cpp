// The pipe stream kind: the standard output of a command. A name of the form
// "command |" runs the command through the shell (that is what the user
// asked for); url_pipe_exec runs a program without any shell, for commands
// whose arguments come from elsewhere (the external decompressors).
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/url.h"

extern char** environ;

namespace {

struct url_pipe {
    url_stream common;
    FILE* fp;
    pid_t pid;  // > 0: started by url_pipe_exec, else by popen
};

// A command name: it holds a "|" followed only by blanks. A "file:" prefix
// says the name is a file whatever it holds.
int name_pipe_check(mldn_struct*, const char* s) {
    if (strncasecmp(s, "file:", 5) == 0) return 0;
    const char* bar = std::strrchr(s, '|');
    if (bar == nullptr) return 0;
    for (const char* p = bar + 1; *p != '\0'; p++)
        if (*p != ' ') return 0;
    return 1;
}

long url_pipe_read(mldn_struct*, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_pipe*>(url);
    return static_cast<long>(std::fread(buff, 1, static_cast<size_t>(n), u->fp));
}

char* url_pipe_gets(mldn_struct*, url_stream* url, char* buff, int n) {
    return std::fgets(buff, n, reinterpret_cast<url_pipe*>(url)->fp);
}

int url_pipe_fgetc(mldn_struct*, url_stream* url) { return std::getc(reinterpret_cast<url_pipe*>(url)->fp); }

void url_pipe_close(mldn_struct*, url_stream* url) {
    auto* u = reinterpret_cast<url_pipe*>(url);
    int save_errno = errno;
    if (u->fp != nullptr) {
        if (u->pid > 0) {
            std::fclose(u->fp);
            int st;
            while (waitpid(u->pid, &st, 0) == -1 && errno == EINTR) {
            }
        } else {
            pclose(u->fp);
        }
    }
    std::free(u);
    errno = save_errno;
}

url_pipe* new_pipe_record(mldn_struct* c) {
    auto* u = reinterpret_cast<url_pipe*>(alloc_url(c, sizeof(url_pipe)));
    u->common.type = url_type_pipe;
    u->common.url_read = url_pipe_read;
    u->common.url_gets = url_pipe_gets;
    u->common.url_fgetc = url_pipe_fgetc;
    u->common.url_seek = nullptr;
    u->common.url_tell = nullptr;
    u->common.url_close = url_pipe_close;
    u->fp = nullptr;
    u->pid = 0;
    return u;
}

}  // namespace

url_stream* url_pipe_open(mldn_struct* c, const char* command) {
    char buff[1024];
    size_t n = std::strlen(command);
    // A command that does not fit is refused rather than run cut short.
    if (n >= sizeof(buff)) {
        url_errno = URLERR_URLTOOLONG;
        errno = ENAMETOOLONG;
        return nullptr;
    }
    std::memcpy(buff, command, n + 1);
    char* bar = std::strrchr(buff, '|');
    if (bar != nullptr) {
        const char* p = bar + 1;
        while (*p == ' ') p++;
        if (*p == '\0') {
            *bar = '\0';
            while (bar > buff && bar[-1] == ' ') *--bar = '\0';
        }
    }
    const char* q = buff;
    while (*q == ' ') q++;
    if (*q == '\0') {
        url_errno = URLERR_IURLF;
        errno = ENOENT;
        return nullptr;
    }
    url_pipe* u = new_pipe_record(c);
    u->fp = popen(buff, "r");
    if (u->fp == nullptr) {
        int e = errno;
        url_pipe_close(c, &u->common);
        url_errno = errno = e;
        return nullptr;
    }
    return &u->common;
}

url_stream* url_pipe_exec(mldn_struct* c, const char* const* argv) {
    if (argv == nullptr || argv[0] == nullptr || argv[0][0] == '\0') {
        url_errno = URLERR_IURLF;
        errno = ENOENT;
        return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        url_errno = errno;
        return nullptr;
    }
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    pid_t pid;
    int r = posix_spawnp(&pid, argv[0], &fa, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (r != 0) {
        close(fds[0]);
        url_errno = errno = r;
        return nullptr;
    }
    url_pipe* u = new_pipe_record(c);
    u->fp = fdopen(fds[0], "r");
    u->pid = pid;
    if (u->fp == nullptr) {
        int e = errno;
        close(fds[0]);
        int st;
        waitpid(pid, &st, 0);
        std::free(u);
        url_errno = errno = e;
        return nullptr;
    }
    return &u->common;
}

url_module_entry URL_module_pipe = {url_type_pipe, name_pipe_check, nullptr, url_pipe_open, nullptr};
