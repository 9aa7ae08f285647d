// Shared part of the tar and zip harnesses: the input becomes an archive
// read from a plain file (members keep offsets) or from a stream (members
// held in memory), every member is listed and opened, and read whole in
// pieces of a size the input chose.
#pragma once
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"

namespace archive_fuzz {

inline void read_member(mldn_struct* c, const std::string& name, long step) {
    url_stream* u = url_arc_open(c, name.c_str());
    if (u == nullptr) return;
    std::vector<char> buf(static_cast<size_t>(step));
    long total = 0, n;
    while ((n = url_read(c, u, buf.data(), step)) > 0) {
        if (n > step) std::abort();
        total += n;
        if (total > (64L << 20)) break;
    }
    url_close(c, u);
}

// ctl bit 0: from a stream; the rest: the read size.
inline void run(const uint8_t* data, size_t size, const char* suffix, int type) {
    static const std::string file = [&] {
        const char* tmp = std::getenv("TMPDIR");
        return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/melodune-fuzz-" +
               std::to_string(getpid()) + suffix;
    }();
    const char* file_name = file.c_str();
    mldn_struct* c = fuzz_support::context();
    url_add_module(c, &URL_module_file);
    url_add_module(c, &URL_module_dir);
    if (size < 1) return;
    uint8_t ctl = data[0];
    data++;
    size--;
    long step = 1 + (ctl >> 1) * 131;
    std::string archive;
    if ((ctl & 1) == 0) {
        FILE* f = std::fopen(file_name, "wb");
        if (f == nullptr) return;
        if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
        archive = file_name;
        arc_filelist_node* node = add_arc_filelist(c, file_name, type);
        if (node == nullptr) std::abort();
    } else {
        // A stream that is no plain file: the members are held in memory.
        char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
        if (size > 0) std::memcpy(mem, data, size);
        url_stream* u = url_mem_open(c, mem, static_cast<long>(size), 1);
        entry_node* list = arc_parse_entry(c, u, type);
        auto* node = static_cast<arc_filelist_node*>(safe_malloc(c, sizeof(arc_filelist_node)));
        node->name = safe_strdup(c, "fuzz-memory-archive");
        node->entry_list = list;
        node->next = c->arclib->arc->arc_filelist;
        c->arclib->arc->arc_filelist = node;
        archive = node->name;
    }
    arc_filelist_node* node = find_arc_filelist(c, archive.c_str());
    for (entry_node* e = node->entry_list; e != nullptr; e = e->next) {
        if (e->compsize < 0 || (e->cache != nullptr && e->start + e->compsize < 0)) std::abort();
        read_member(c, archive + "#" + e->name, step);
    }
    free_archive_files(c);
    if ((ctl & 1) == 0) std::remove(file_name);
}

}  // namespace archive_fuzz
