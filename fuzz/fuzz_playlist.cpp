// Playlists: the input is written as fuzz.m3u in the working directory and
// expanded as a name on the command line; its lines may name further
// playlists (itself included) up to the nesting limit.
//
// Texts naming devices or /proc are passed over (a line naming /dev/zero as
// a playlist reads for ever, as it would from the command line), and so are
// texts with "|": names from playlists must never run commands, which the
// unit tests check without a fuzzer choosing the command.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "core/common.h"
#include "app/playlist.h"
#include "core/url.h"
#include "fuzz/fuzz_support.h"

namespace fuzz_playlist {

mldn_struct* ready_context() {
    static bool kinds = false;
    mldn_struct* c = fuzz_support::context();
    if (!kinds) {
        url_add_module(c, &URL_module_file);
        url_add_module(c, &URL_module_dir);
        kinds = true;
    }
    return c;
}

}  // namespace fuzz_playlist

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > (1u << 16)) return 0;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (std::string_view bad : {"/dev", "/proc", "/sys", "|"})
        if (text.find(bad) != std::string_view::npos) return 0;
    mldn_struct* c = fuzz_playlist::ready_context();
    FILE* f = std::fopen("fuzz.m3u", "wb");
    if (f == nullptr) return 0;
    if (size != 0) std::fwrite(data, 1, size, f);
    std::fclose(f);

    char name[] = "fuzz.m3u";
    char* files[] = {name};
    int n = 1;
    char** list = expand_file_lists(c, files, &n);
    if (list != nullptr) {
        for (int i = 0; i < n; i++)
            if (list[i] == nullptr) std::abort();
        std::free(list[0]);
        std::free(list);
    }
    unlink("fuzz.m3u");
    return 0;
}
