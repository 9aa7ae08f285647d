// MIME mail: the member list read from a memory stream and from a plain
// file, and every member opened through the archive member stream and read.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"

namespace {

void read_mime_member(mldn_struct* c, const std::string& name) {
    url_stream* u = url_arc_open(c, name.c_str());
    if (u == nullptr) return;
    char buf[8192];
    long total = 0, n;
    while (total < (4L << 20) && (n = url_read(c, u, buf, sizeof buf)) > 0) total += n;
    url_close(c, u);
}

void check_mime_list(entry_node* e) {
    for (; e != nullptr; e = e->next) {
        // Every member of a mail is held in memory.
        if ((e->cache == nullptr && e->compsize > 0) || e->compsize < 0 || e->start < 0) std::abort();
        if (e->name == nullptr) std::abort();
    }
}

}  // namespace

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > 65536) return 0;
    mldn_struct* c = fuzz_support::instrument_context();

    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);
    entry_node* e = arc_parse_entry(c, url_mem_open(c, mem, static_cast<long>(size), 1), archive_mime);
    check_mime_list(e);
    while (e != nullptr) {
        entry_node* next = e->next;
        free_entry_node(c, e);
        e = next;
    }

    std::string path = fuzz_support::write_input_file(".mime", data, size);
    if (path.empty()) return 0;
    arc_filelist_node* node = regist_archive(c, path.c_str());
    if (node != nullptr) {
        check_mime_list(node->entry_list);
        int count = 0;
        for (entry_node* m = node->entry_list; m != nullptr && count < 64; m = m->next, count++)
            read_mime_member(c, path + "#" + m->name);
    }
    free_archive_files(c);
    unlink(path.c_str());
    return 0;
}
