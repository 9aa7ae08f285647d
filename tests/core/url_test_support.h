// Helpers for the stream and file-service tests: temporary directories,
// environment variables restored on exit, a stream that cannot seek, the
// source kinds registered, and a capture of what messages print.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "core/url.h"

namespace url_test {

inline void register_kinds(mldn_struct* c) {
    url_add_module(c, &URL_module_file);
    url_add_module(c, &URL_module_dir);
    url_add_module(c, &URL_module_pipe);
}

struct TempDir {
    std::string path;
    TempDir() {
        char tmpl[] = "/tmp/mdurlXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string file(const std::string& name, const std::string& data) const {
        std::string p = path + "/" + name;
        std::ofstream(p, std::ios::binary) << data;
        return p;
    }
    std::string sub(const std::string& name) const {
        std::string p = path + "/" + name;
        mkdir(p.c_str(), 0755);
        return p;
    }
    std::string script(const std::string& name, const std::string& body) const {
        std::string p = file(name, "#!/bin/sh\n" + body);
        chmod(p.c_str(), 0755);
        return p;
    }
};

// Sets (or unsets, with nullopt) a variable and restores it at scope end.
struct EnvGuard {
    std::string name;
    std::optional<std::string> old;
    EnvGuard(const char* n, std::optional<std::string> value) : name(n) {
        if (const char* v = std::getenv(n)) old = v;
        if (value)
            setenv(n, value->c_str(), 1);
        else
            unsetenv(n);
    }
    ~EnvGuard() {
        if (old)
            setenv(name.c_str(), old->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
};

// Runs in a directory and comes back.
struct CwdGuard {
    std::string old;
    explicit CwdGuard(const std::string& dir) : old(std::filesystem::current_path().string()) {
        std::filesystem::current_path(dir);
    }
    ~CwdGuard() { std::filesystem::current_path(old); }
};

inline bool exists(const std::string& p) { return access(p.c_str(), F_OK) == 0; }

inline std::string slurp(const std::string& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// What the interface prints (to standard error before it is opened).
inline std::string capture_stderr(const std::function<void()>& fn) {
    std::fflush(stderr);
    char path[] = "/tmp/mdcapXXXXXX";
    int fd = mkstemp(path);
    int saved = dup(2);
    dup2(fd, 2);
    fn();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    close(fd);
    std::string s = slurp(path);
    unlink(path);
    return s;
}

// A stream over a string with nothing but read: no line or byte reader, no
// seek, no tell, like the least capable kind.
struct fake_stream {
    url_stream common;
    std::string* data;
    size_t pos;
};

inline long fake_read(mldn_struct*, url_stream* u, void* buf, long n) {
    auto* f = reinterpret_cast<fake_stream*>(u);
    size_t k = std::min(static_cast<size_t>(n), f->data->size() - f->pos);
    std::memcpy(buf, f->data->data() + f->pos, k);
    f->pos += k;
    return static_cast<long>(k);
}

inline void fake_close(mldn_struct*, url_stream* u) {
    auto* f = reinterpret_cast<fake_stream*>(u);
    delete f->data;
    std::free(f);
}

inline url_stream* open_fake(mldn_struct* c, const std::string& data) {
    auto* f = reinterpret_cast<fake_stream*>(alloc_url(c, sizeof(fake_stream)));
    f->common.type = 1000;
    f->common.url_read = fake_read;
    f->common.url_close = fake_close;
    f->data = new std::string(data);
    f->pos = 0;
    return &f->common;
}

inline std::string pattern(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) s[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return s;
}

inline std::string read_all(mldn_struct* c, url_stream* u) {
    std::string s;
    char buf[4096];
    long n;
    while ((n = url_read(c, u, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

}  // namespace url_test
