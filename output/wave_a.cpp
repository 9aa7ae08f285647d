// RIFF WAVE writer (play mode 'w'): a 44-byte header, every field least
// significant byte first, then the sample data.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/controls.h"
#include "output/file_output.h"
#include "output/output.h"

namespace {

// Writes rendered sound to a RIFF WAVE file through the shared file-output helpers. Opening writes
// a header whose two size fields are still placeholders, sample data follows, and update_header
// later fills in the sizes from st.bytes_output. With a preset name the file is opened at once;
// without one, open_output only sets the auto-split flag, and auto_wav_output_open opens a file
// named after the song. The functions share st and wave_play_mode, so one file is written at a
// time.
output_file_state st{};

constexpr uint8_t orig_RIFFheader[44] = {'R', 'I', 'F', 'F', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E',
                                         'f', 'm', 't', ' ', 16,   0,    0,    0,    1,   0,   2,   0,
                                         0,   0,   0,   0,   0,    0,    0,    0,    0,   0,   0,   0,
                                         'd', 'a', 't', 'a', 0xFF, 0xFF, 0xFF, 0xFF};

int wav_output_open(mldn_struct* c, const char* name);

int update_header(mldn_struct* c) {
    play_mode* pm = &wave_play_mode;
    if (!header_rewritable(c, pm, &st)) return 0;
    uint8_t riff[4], data[4];
    // The RIFF size leaves out the first 8 of the 44 header bytes, hence 36: for 1000 bytes of
    // samples the two fields become 1036 and 1000.
    put_le32(riff, header_u32(st.bytes_output + 36));
    put_le32(data, header_u32(st.bytes_output));
    if (write_all_at(pm->fd, st.header_base + 4, riff, 4) == -1 ||
        write_all_at(pm->fd, st.header_base + 40, data, 4) == -1) {
        cmsg(c, msg_error, level_essential, "%s: write: %s", pm->name, std::strerror(errno));
        return -1;
    }
    cmsg(c, msg_info, level_detail, "%s: Update RIFF WAVE header (size=%d)", pm->name,
         static_cast<int>(std::min<uint64_t>(st.bytes_output, INT32_MAX)));
    return 0;
}

int wav_output_open(mldn_struct* c, const char* name) {
    play_mode* pm = &wave_play_mode;
    int fd = file_output_open(c, &st, name);
    if (fd == -1) return -1;
    file_state_reset(&st, fd);

    const int32_t enc = pm->encoding;
    const int ch = (enc & enc_mono) ? 1 : 2;
    const int width = (enc & enc_16bit) ? 2 : 1;
    uint8_t h[44];
    std::memcpy(h, orig_RIFFheader, sizeof h);
    put_le16(h + 20, (enc & enc_alaw) ? 6 : (enc & enc_ulaw) ? 7 : 1);
    put_le16(h + 22, static_cast<uint16_t>(ch));
    put_le32(h + 24, static_cast<uint32_t>(pm->rate));
    // Bytes per second: 16-bit stereo at 44100 gives 44100 * 2 * 2 = 176400, with 4 bytes per
    // frame below.
    put_le32(h + 28, static_cast<uint32_t>(pm->rate) * ch * width);
    put_le16(h + 32, static_cast<uint16_t>(ch * width));
    put_le16(h + 34, (enc & enc_16bit) ? 16 : 8);
    if (write_all(fd, h, sizeof h) == -1) {
        // Report before file_output_abandon, whose cleanup could overwrite errno.
        cmsg(c, msg_error, level_essential, "%s: write: %s", name, std::strerror(errno));
        file_output_abandon(&st, fd);
        return -1;
    }
    st.bytes_output = 0;
    st.next_bytes = header_update_interval;
    st.already_warning_lseek = 0;
    pm->fd = fd;
    return fd;
}

int auto_wav_output_open(mldn_struct* c, const char* song) {
    play_mode* pm = &wave_play_mode;
    char* name = create_auto_output_name(c, song, "wav", nullptr, 0);
    // The name is compared with the song's own first, so a match is refused before anything is
    // opened; on either failure this function frees it.
    if (output_is_song_file(c, name, song) || wav_output_open(c, name) == -1) {
        std::free(name);
        return -1;
    }
    adopt_song_output_name(c, pm, &st, name);
    return 0;
}

int open_output(mldn_struct* c) {
    play_mode* pm = &wave_play_mode;
    int32_t enc = pm->encoding;
    int32_t include = 0, exclude = 0;
    if (enc & enc_16bit)
        include = enc_signed | enc_byteswap;
    else if (!(enc & (enc_ulaw | enc_alaw)))
        exclude = enc_signed;
    // Settle the encoding before opening, since wav_output_open derives the header from it; 8-bit
    // linear WAVE samples are unsigned, so enc_signed is excluded for them.
    pm->encoding = validate_encoding(c, enc, include, exclude);
    if (pm->name == nullptr) {
        pm->flag |= mode_auto_split;
        return 0;
    }
    pm->flag &= ~mode_auto_split;
    return wav_output_open(c, pm->name) == -1 ? -1 : 0;
}

void close_output(mldn_struct* c) { file_close_output(c, &wave_play_mode, &st, update_header); }

int output_data(mldn_struct* c, char* buf, int32_t bytes) {
    return file_output_data(c, &wave_play_mode, &st, buf, bytes, update_header);
}

int acntl(mldn_struct* c, int request, void*) {
    return file_acntl(c, &wave_play_mode, &st, request, auto_wav_output_open, close_output);
}

}  // namespace

play_mode wave_play_mode = {44100, 0x26, 0x01, -1, {0, 0, 0, 0, 0}, "RIFF WAVE file", 'w', nullptr,
                            open_output, close_output, output_data, acntl, nullptr};
