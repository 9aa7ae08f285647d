// LHa archives: the member list read from a plain file and from a memory
// stream (members then held in memory), and every member opened through the
// archive member stream and read with its decoder.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"

namespace {

// Reads a member to its end, at most 4 MiB of it.
void read_lzh_member(mldn_struct* c, const std::string& name) {
    url_stream* u = url_arc_open(c, name.c_str());
    if (u == nullptr) return;
    char buf[8192];
    long total = 0, n;
    while (total < (4L << 20) && (n = url_read(c, u, buf, sizeof buf)) > 0) total += n;
    url_close(c, u);
}

void check_lzh_list(mldn_struct* c, entry_node* e, int64_t limit, bool in_memory) {
    for (; e != nullptr; e = e->next) {
        if (e->compsize < 0) std::abort();
        if (!in_memory && (e->start < 0 || e->start + e->compsize > limit)) std::abort();
        if (in_memory && e->compsize > 0 && e->cache == nullptr) std::abort();
        (void)c;
    }
}

void free_lzh_list(mldn_struct* c, entry_node* e) {
    while (e != nullptr) {
        entry_node* next = e->next;
        free_entry_node(c, e);
        e = next;
    }
}

}  // namespace

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    mldn_struct* c = fuzz_support::instrument_context();

    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);
    entry_node* listed = arc_parse_entry(c, url_mem_open(c, mem, static_cast<long>(size), 1), archive_lzh);
    check_lzh_list(c, listed, static_cast<int64_t>(size), true);
    free_lzh_list(c, listed);

    std::string path = fuzz_support::write_input_file(".lzh", data, size);
    if (path.empty()) return 0;
    arc_filelist_node* node = regist_archive(c, path.c_str());
    if (node != nullptr) {
        check_lzh_list(c, node->entry_list, static_cast<int64_t>(size), false);
        int count = 0;
        for (entry_node* e = node->entry_list; e != nullptr && count < 64; e = e->next, count++)
            read_lzh_member(c, path + "#" + e->name);
    }
    free_archive_files(c);
    unlink(path.c_str());
    return 0;
}
