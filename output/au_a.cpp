// Sun AU writer (play mode 'u'): a 24-byte header and an annotation, every
// field most significant byte first.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/controls.h"
#include "output/file_output.h"
#include "output/output.h"

namespace {

// One state serves all the callbacks, so only one file can be open through this play mode.
output_file_state st{};

// Rewrites the data length at offset 8, which counts sample bytes only and leaves out the header
// and annotation. An output that cannot be rewritten is left alone and 0 is returned.
int update_header(mldn_struct* c) {
    play_mode* pm = &au_play_mode;
    if (!header_rewritable(c, pm, &st)) return 0;
    uint8_t size[4];
    put_be32(size, header_u32(st.bytes_output));
    if (write_all_at(pm->fd, st.header_base + 8, size, 4) == -1) {
        cmsg(c, msg_error, level_essential, "%s: write: %s", pm->name, std::strerror(errno));
        file_output_give_up(c, pm, &st);
        return -1;
    }
    // The count is capped because the message prints it as an int.
    cmsg(c, msg_info, level_detail, "%s: Update au header (size=%d)", pm->name,
         static_cast<int>(std::min<uint64_t>(st.bytes_output, INT32_MAX)));
    return 0;
}

int au_output_open(mldn_struct* c, const char* name, const char* comment) {
    play_mode* pm = &au_play_mode;
    int fd = file_output_open(c, &st, name);
    if (fd == -1) return -1;
    file_state_reset(&st, fd);
    // Without an annotation from the caller the file's own name is used, or "(stdout)" for "-".
    if (comment == nullptr) comment = std::strcmp(name, "-") == 0 ? "(stdout)" : name;
    const size_t clen = std::strlen(comment);
    const int32_t enc = pm->encoding;
    std::vector<uint8_t> h(24 + clen);
    std::memcpy(h.data(), ".snd", 4);
    // The samples start right after the annotation, which is stored without a terminating zero. A
    // 5-character annotation gives an offset of 29.
    put_be32(h.data() + 4, header_u32(24 + clen));
    // In AU this value means an unknown length, so a stream whose header is never rewritten stays
    // readable.
    put_be32(h.data() + 8, 0xFFFFFFFF);
    // AU encoding codes: 1 is mu-law, 27 A-law, 3 16-bit linear and 2 8-bit linear. The companded
    // forms are tested first, so their flags win over the sample width.
    uint32_t code = (enc & enc_ulaw) ? 1 : (enc & enc_alaw) ? 27 : (enc & enc_16bit) ? 3 : 2;
    put_be32(h.data() + 12, code);
    put_be32(h.data() + 16, static_cast<uint32_t>(pm->rate));
    put_be32(h.data() + 20, (enc & enc_mono) ? 1 : 2);
    std::memcpy(h.data() + 24, comment, clen);
    if (write_all(fd, h.data(), h.size()) == -1) {
        cmsg(c, msg_error, level_essential, "%s: write: %s", name, std::strerror(errno));
        file_output_abandon(&st, fd);
        return -1;
    }
    // Set only once the header is written; the failure path above returns before it.
    pm->fd = fd;
    return 0;
}

int auto_au_output_open(mldn_struct* c, const char* song) {
    char* name = create_auto_output_name(c, song, "au", nullptr, 0);
    // The name is checked against the song before it is opened, and the song's name becomes the
    // annotation.
    if (output_is_song_file(c, name, song) || au_output_open(c, name, song) == -1) {
        std::free(name);
        return -1;
    }
    adopt_song_output_name(c, &au_play_mode, &st, name);
    return 0;
}

int open_output(mldn_struct* c) {
    play_mode* pm = &au_play_mode;
    int32_t enc = pm->encoding;
    int32_t include = 0, exclude = 0;
    // Linear samples must be signed, and 16-bit ones must also not be byte-swapped. Mu-law and
    // A-law without the 16-bit flag add no requirement.
    if (enc & enc_16bit) {
        include = enc_signed;
        exclude = enc_byteswap;
    } else if (!(enc & (enc_ulaw | enc_alaw))) {
        include = enc_signed;
    }
    pm->encoding = validate_encoding(c, enc, include, exclude);
    // Without a name the open is left to auto_au_output_open, which acntl passes on.
    if (pm->name == nullptr) {
        pm->flag |= mode_auto_split;
        return 0;
    }
    pm->flag &= ~mode_auto_split;
    return au_output_open(c, pm->name, nullptr);
}

void close_output(mldn_struct* c) { file_close_output(c, &au_play_mode, &st, update_header); }

int output_data(mldn_struct* c, char* buf, int32_t bytes) {
    return file_output_data(c, &au_play_mode, &st, buf, bytes, update_header);
}

int acntl(mldn_struct* c, int request, void*) {
    return file_acntl(c, &au_play_mode, &st, request, auto_au_output_open, close_output);
}

}  // namespace

play_mode au_play_mode = {8000, 0x09, 0x01, -1, {0, 0, 0, 0, 0}, "Sun audio file", 'u', nullptr,
                          open_output, close_output, output_data, acntl, nullptr};
