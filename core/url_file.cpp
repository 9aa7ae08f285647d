// The file stream kind: a regular file mapped whole into memory, any other
// file (and "-", standard input) read through the standard library.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "core/common.h"
#include "core/url.h"

namespace {

struct url_file {
    url_stream common;
    char* mapaddr;
    long mapsize;
    long pos;
    FILE* fp;
};

int name_file_check(mldn_struct*, const char* s) {
    if (s[0] == '/') return 1;
    if (strncasecmp(s, "file:", 5) == 0) return 1;
    // Another scheme ("scheme:/...") is not a file name.
    for (; *s != '\0' && *s != ':' && *s != '/'; s++) {
    }
    if (*s == ':' && s[1] == '/') return 0;
    return 1;
}

// Only what is not a regular file is read through the library (standard
// input, a fifo, a terminal), and its input may never come: once a
// termination signal has arrived, no such read starts or resumes. The run
// ends there, through the same close as at any termination point.

long url_file_read(mldn_struct* c, url_stream* url, void* buff, long n) {
    auto* u = reinterpret_cast<url_file*>(url);
    if (u->mapaddr != nullptr) return memory_read(u->mapaddr, u->mapsize, &u->pos, buff, n);
    termination_point(c);
    size_t r = std::fread(buff, 1, static_cast<size_t>(n), u->fp);
    if (r < static_cast<size_t>(n)) termination_point(c);
    if (r == 0 && std::ferror(u->fp)) {
        url_errno = errno;
        std::clearerr(u->fp);
        return -1;
    }
    return static_cast<long>(r);
}

char* url_file_gets(mldn_struct* c, url_stream* url, char* buff, int n) {
    auto* u = reinterpret_cast<url_file*>(url);
    if (u->mapaddr == nullptr) {
        termination_point(c);
        char* r = std::fgets(buff, n, u->fp);
        if (r == nullptr) termination_point(c);
        return r;
    }
    return memory_gets(u->mapaddr, u->mapsize, &u->pos, buff, n);
}

int url_file_fgetc(mldn_struct* c, url_stream* url) {
    auto* u = reinterpret_cast<url_file*>(url);
    if (u->mapaddr == nullptr) {
        termination_point(c);
        int ch = std::getc(u->fp);
        if (ch == EOF) termination_point(c);
        return ch;
    }
    if (u->pos >= u->mapsize) return -1;
    return static_cast<unsigned char>(u->mapaddr[u->pos++]);
}

long url_file_seek(mldn_struct*, url_stream* url, long offset, int whence) {
    auto* u = reinterpret_cast<url_file*>(url);
    if (u->mapaddr == nullptr) {
        if (std::fseek(u->fp, offset, whence) != 0) {
            url_errno = errno;
            return -1;
        }
        return 0;
    }
    long ret = u->pos;
    long np = u->pos;
    switch (whence) {
        case SEEK_SET: np = offset; break;
        case SEEK_CUR: np = u->pos + offset; break;
        case SEEK_END: np = u->mapsize + offset; break;
        default: break;
    }
    u->pos = std::clamp<long>(np, 0, u->mapsize);
    return ret;
}

long url_file_tell(mldn_struct*, url_stream* url) {
    auto* u = reinterpret_cast<url_file*>(url);
    if (u->mapaddr == nullptr) return std::ftell(u->fp);
    return u->pos;
}

void url_file_close(mldn_struct*, url_stream* url) {
    auto* u = reinterpret_cast<url_file*>(url);
    int save_errno = errno;
    if (u->mapaddr != nullptr) munmap(u->mapaddr, static_cast<size_t>(u->mapsize));
    if (u->fp != nullptr) {
        if (u->fp == stdin)
            std::rewind(stdin);
        else
            std::fclose(u->fp);
    }
    std::free(u);
    errno = save_errno;
}

// Maps a regular file whole. Anything else that opens (a fifo, a device, an
// empty file) is handed back as its open descriptor, so that the library
// reads the very file that was opened: a fifo opened twice would lose data.
// Failure: none, *fd -1, errno set.
char* try_mmap(const char* path, long* size, int* fd_out) {
    *fd_out = -1;
    errno = 0;
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0) {
        int e = errno;
        close(fd);
        errno = e;
        return nullptr;
    }
    if (S_ISDIR(st.st_mode)) {
        close(fd);
        errno = EISDIR;
        return nullptr;
    }
    if (S_ISREG(st.st_mode) && st.st_size > 0) {
        void* p = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        if (p != MAP_FAILED) {
            close(fd);
            *size = static_cast<long>(st.st_size);
            return static_cast<char*>(p);
        }
    }
    *fd_out = fd;
    errno = 0;
    return nullptr;
}

}  // namespace

url_stream* url_file_open(mldn_struct* c, const char* fname) {
    char* mapaddr = nullptr;
    long mapsize = 0;
    FILE* fp = nullptr;

    if (std::strcmp(fname, "-") == 0) {
        fp = stdin;
    } else {
        if (strncasecmp(fname, "file:", 5) == 0) fname += 5;
        if (*fname == '\0') {
            url_errno = errno = ENOENT;
            return nullptr;
        }
        fname = url_expand_home_dir(c, fname);
        int fd;
        mapaddr = try_mmap(fname, &mapsize, &fd);
        if (mapaddr == nullptr) {
            // A directory fails here too: reading it would fail on the first read.
            if (fd < 0) {
                url_errno = errno;
                return nullptr;
            }
            fp = fdopen(fd, "rb");
            if (fp == nullptr) {
                url_errno = errno;
                close(fd);
                return nullptr;
            }
        }
    }

    auto* u = reinterpret_cast<url_file*>(alloc_url(c, sizeof(url_file)));
    u->common.type = url_type_file;
    u->common.url_read = url_file_read;
    u->common.url_gets = url_file_gets;
    u->common.url_fgetc = url_file_fgetc;
    u->common.url_close = url_file_close;
    if (fp == stdin) {
        u->common.url_seek = nullptr;
        u->common.url_tell = nullptr;
    } else {
        u->common.url_seek = url_file_seek;
        u->common.url_tell = url_file_tell;
    }
    u->mapaddr = mapaddr;
    u->mapsize = mapsize;
    u->pos = 0;
    u->fp = fp;
    return &u->common;
}

url_module_entry URL_module_file = {url_type_file, name_file_check, nullptr, url_file_open, nullptr};
