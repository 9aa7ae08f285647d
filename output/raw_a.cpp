// Raw writer (play mode 'r'): the converted samples and nothing else.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/controls.h"
#include "output/file_output.h"
#include "output/output.h"

namespace {

// Writes converted sample bytes to a file with no header, keeping the descriptor in the play-mode
// record and the byte count in this shared state. With a preset name, open_output opens the file
// at once; without one it only sets the auto-split flag, and auto_raw_output_open, handed to
// file_acntl, opens a file named after a song. Until a file is open, output_data refuses data.
output_file_state st{};

int raw_output_open(mldn_struct* c, const char* name) {
    int fd = file_output_open(c, &st, name);
    if (fd == -1) return -1;
    st.bytes_output = 0;
    raw_play_mode.fd = fd;
    return fd;
}

// The file extension of an encoding, without the dot.
const char* encoding_ext(int32_t enc) {
    // The companded encodings are tested first, so their bits override the signed and 16-bit ones.
    if (enc & enc_ulaw) return "ul";
    if (enc & enc_alaw) return "raw";
    if (enc & enc_signed) return (enc & enc_16bit) ? "sw" : "sb";
    return (enc & enc_16bit) ? "uw" : "ub";
}

int auto_raw_output_open(mldn_struct* c, const char* song) {
    char* name = create_auto_output_name(c, song, encoding_ext(raw_play_mode.encoding), nullptr, 0);
    // The song-file test must come first: its short circuit keeps the song itself from being
    // opened as output.
    if (output_is_song_file(c, name, song) || raw_output_open(c, name) == -1) {
        std::free(name);
        return -1;
    }
    // The name is not freed on this path, unlike on failure.
    adopt_song_output_name(c, &raw_play_mode, &st, name);
    return 0;
}

int open_output(mldn_struct* c) {
    play_mode* pm = &raw_play_mode;
    // Runs before any open because the per-song extension is derived from the resulting encoding.
    pm->encoding = validate_encoding(c, pm->encoding, 0, 0);
    if (pm->name == nullptr) {
        pm->flag |= mode_auto_split;
        return 0;
    }
    // The record outlives a single open, so a flag left by an earlier nameless one is cleared.
    pm->flag &= ~mode_auto_split;
    return raw_output_open(c, pm->name) == -1 ? -1 : 0;
}

void close_output(mldn_struct* c) { file_output_finish(c, &raw_play_mode, &st); }

int output_data(mldn_struct* c, char* buf, int32_t bytes) {
    play_mode* pm = &raw_play_mode;
    if (pm->fd == -1 || bytes < 0) return -1;
    if (write_all(pm->fd, buf, static_cast<size_t>(bytes)) == -1) {
        output_write_failed(c, pm, &st);
        return -1;
    }
    // Counted only after the write succeeds, so a failed block adds nothing.
    st.bytes_output += static_cast<uint64_t>(bytes);
    return bytes;
}

int acntl(mldn_struct* c, int request, void*) {
    return file_acntl(c, &raw_play_mode, &st, request, auto_raw_output_open, close_output);
}

}  // namespace

play_mode raw_play_mode = {44100, 0x06, 0x01, -1, {0, 0, 0, 0, 0}, "Raw waveform data", 'r', nullptr,
                           open_output, close_output, output_data, acntl, nullptr};
