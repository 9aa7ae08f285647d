// The member store: where the member readers keep the data of members read
// from a stream that cannot be read again (a gzip-compressed tar, a mail
// part, a pipe). The data go to one temporary file per context, made on
// first use with mkstemp in $TMPDIR (else /tmp) and unlinked at once, so
// that nothing is left behind however the run ends; memory holds only the
// members' places in it. When no such file can be made, members are kept
// in memory instead, as blocks that grow as the data arrive.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/url.h"

namespace {

// The store's file, made when first needed; -1 when it cannot be made.
int store_fd(mldn_struct* c) {
    arc_module* arc = c->arclib->arc;
    if (arc->store_fd >= 0 || arc->store_failed) return arc->store_fd;
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/melodune-members-XXXXXX";
    int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) {
        arc->store_failed = true;
        return -1;
    }
    unlink(path.c_str());
    arc->store_fd = fd;
    arc->store_size = 0;
    return fd;
}

bool write_all(int fd, const uint8_t* p, size_t n, int64_t at) {
    while (n > 0) {
        ssize_t w = pwrite(fd, p, n, static_cast<off_t>(at));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            if (w == 0) errno = ENOSPC;
            return false;
        }
        p += w;
        n -= static_cast<size_t>(w);
        at += w;
    }
    return true;
}

// A member's data in the store, read with pread: several may be open at
// once, each with its own position.
struct store_window {
    url_stream common;
    int fd;
    int64_t start;
    int64_t len;
    int64_t pos;
};

long store_window_read(mldn_struct*, url_stream* url, void* buff, long n) {
    auto* w = reinterpret_cast<store_window*>(url);
    int64_t left = w->len - w->pos;
    if (left <= 0 || n <= 0) return 0;
    if (n > left) n = static_cast<long>(left);
    for (;;) {
        ssize_t r = pread(w->fd, buff, static_cast<size_t>(n), static_cast<off_t>(w->start + w->pos));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;  // the kept data are gone: a damaged member
        w->pos += r;
        return static_cast<long>(r);
    }
}

long store_window_tell(mldn_struct*, url_stream* url) {
    return static_cast<long>(reinterpret_cast<store_window*>(url)->pos);
}

void store_window_close(mldn_struct*, url_stream* url) { std::free(url); }

}  // namespace

void arc_keep_start(mldn_struct* c, arc_keeper* k, entry_node* e) {
    arc_module* arc = c->arclib->arc;
    k->e = e;
    k->len = 0;
    k->mem = nullptr;
    k->cap = 0;
    k->error = 0;
    k->to_file = store_fd(c) >= 0;
    k->start = k->to_file ? arc->store_size : 0;
}

bool arc_keep_write(mldn_struct* c, arc_keeper* k, const void* data, long n) {
    if (k->error != 0) return false;
    if (n <= 0) return true;
    auto* p = static_cast<const uint8_t*>(data);
    if (k->to_file) {
        arc_module* arc = c->arclib->arc;
        if (!write_all(arc->store_fd, p, static_cast<size_t>(n), k->start + k->len)) {
            k->error = errno != 0 ? errno : EIO;
            return false;
        }
        k->len += n;
        arc->store_size = k->start + k->len;
        return true;
    }
    if (k->len + n > k->cap) {
        int64_t ncap = k->cap == 0 ? 65536 : k->cap;
        while (ncap < k->len + n) ncap *= 2;
        auto* nb = static_cast<uint8_t*>(safe_large_malloc(c, static_cast<size_t>(ncap)));
        if (k->len > 0) std::memcpy(nb, k->mem, static_cast<size_t>(k->len));
        std::free(k->mem);
        k->mem = nb;
        k->cap = ncap;
    }
    std::memcpy(k->mem + k->len, p, static_cast<size_t>(n));
    k->len += n;
    return true;
}

void arc_keep_finish(mldn_struct*, arc_keeper* k) {
    entry_node* e = k->e;
    e->compsize = k->len;
    if (k->to_file) {
        e->in_store = true;
        e->start = k->start;
        e->cache = nullptr;
    } else {
        e->in_store = false;
        e->start = 0;
        e->cache = k->mem;
        k->mem = nullptr;
    }
}

void arc_keep_abandon(mldn_struct* c, arc_keeper* k) {
    std::free(k->mem);
    k->mem = nullptr;
    // Nothing after it was kept yet: its place is taken by the next member.
    if (k->to_file) c->arclib->arc->store_size = k->start;
}

url_stream* arc_store_open(mldn_struct* c, const entry_node* e) {
    arc_module* arc = c->arclib->arc;
    if (!e->in_store || arc->store_fd < 0) return nullptr;
    auto* w = reinterpret_cast<store_window*>(alloc_url(c, sizeof(store_window)));
    w->common.type = url_type_mem;
    w->common.url_read = store_window_read;
    w->common.url_tell = store_window_tell;
    w->common.url_close = store_window_close;
    w->fd = arc->store_fd;
    w->start = e->start;
    w->len = e->compsize;
    w->pos = 0;
    return &w->common;
}

void arc_store_close(mldn_struct* c) {
    arc_module* arc = c->arclib->arc;
    if (arc->store_fd >= 0) close(arc->store_fd);
    arc->store_fd = -1;
    arc->store_size = 0;
    arc->store_failed = false;
}
