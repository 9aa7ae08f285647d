// The round every archive harness makes with its input: the member list read
// from a memory stream and from a plain file (each list checked by the
// harness), then every member opened through the archive member stream and
// read with its decoder.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"

namespace fuzz_archive {

// Reads a member to its end, at most 4 MiB of it.
inline void read_member(mldn_struct* c, const std::string& name) {
    url_stream* u = url_arc_open(c, name.c_str());
    if (u == nullptr) return;
    char buf[8192];
    long total = 0, n;
    while (total < (4L << 20) && (n = url_read(c, u, buf, sizeof buf)) > 0) total += n;
    url_close(c, u);
}

// check(list, in_memory) aborts on a broken promise of the reader.
template <typename Check>
void round(mldn_struct* c, const uint8_t* data, size_t size, const char* suffix, int type, Check check) {
    char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
    if (size != 0) std::memcpy(mem, data, size);
    entry_node* e = arc_parse_entry(c, url_mem_open(c, mem, static_cast<long>(size), 1), type);
    check(e, true);
    while (e != nullptr) {
        entry_node* next = e->next;
        free_entry_node(c, e);
        e = next;
    }

    std::string path = fuzz_support::write_input_file(suffix, data, size);
    if (path.empty()) return;
    if (arc_filelist_node* node = regist_archive(c, path.c_str())) {
        check(node->entry_list, false);
        int count = 0;
        for (entry_node* m = node->entry_list; m != nullptr && count < 64; m = m->next, count++)
            read_member(c, path + "#" + m->name);
    }
    free_archive_files(c);
    unlink(path.c_str());
}

}  // namespace fuzz_archive
