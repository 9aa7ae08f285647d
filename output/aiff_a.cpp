// AIFF writer (play mode 'a'): FORM/AIFF with a COMM and an SSND chunk, every
// field most significant byte first. AIFF holds signed big-endian linear
// samples only, so the encoding is forced to that.
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/controls.h"
#include "output/aiff_a.h"
#include "output/file_output.h"
#include "output/output.h"

namespace {

// The callbacks below share this one state, so the play mode can have a single file open at a
// time.
output_file_state st{};

// Closes the file after a failed header write; nothing writes to it again.
void fail_write(mldn_struct* c, play_mode* pm, const char* name) {
    // errno is read before the give-up call, whose own system calls could overwrite it.
    cmsg(c, msg_error, level_essential, "%s: write: %s", name, std::strerror(errno));
    file_output_give_up(c, pm, &st);
}

// Fills in the three lengths that aiff_output_open could not know. With 400 bytes of 16-bit stereo
// written, FORM gets 446, COMM gets 100 frames and SSND gets 408. An output that cannot be
// rewritten keeps its placeholders, and that counts as success.
int update_header(mldn_struct* c) {
    play_mode* pm = &aiff_play_mode;
    if (!header_rewritable(c, pm, &st)) return 0;
    const int32_t enc = pm->encoding;
    uint64_t frames = st.bytes_output;
    if (!(enc & enc_mono)) frames /= 2;
    if (enc & enc_16bit) frames /= 2;
    uint8_t form[4], nframes[4], ssnd[4];
    // 46 is the 54-byte header less the 8 bytes of the FORM id and length, which the length does
    // not count.
    put_be32(form, header_u32(st.bytes_output + 46));
    put_be32(nframes, header_u32(frames));
    put_be32(ssnd, header_u32(st.bytes_output + 8));
    // The offsets 4, 22 and 42 are where aiff_output_open puts the placeholders, so a change to
    // the header layout must be made in both places.
    if (write_all_at(pm->fd, st.header_base + 4, form, 4) == -1 ||
        write_all_at(pm->fd, st.header_base + 22, nframes, 4) == -1 ||
        write_all_at(pm->fd, st.header_base + 42, ssnd, 4) == -1) {
        fail_write(c, pm, pm->name);
        return -1;
    }
    cmsg(c, msg_info, level_detail, "%s: Update AIFF header", pm->name);
    return 0;
}

// Writes the 54-byte header and stores the descriptor in the play mode only once the whole header
// is out. A failed write abandons the file and returns -1.
int aiff_output_open(mldn_struct* c, const char* name) {
    play_mode* pm = &aiff_play_mode;
    int fd = file_output_open(c, &st, name);
    if (fd == -1) return -1;
    file_state_reset(&st, fd);
    const int32_t enc = pm->encoding;
    uint8_t h[54];
    std::memcpy(h, "FORM", 4);
    put_be32(h + 4, 0xFFFFFFFF);
    std::memcpy(h + 8, "AIFF", 4);
    std::memcpy(h + 12, "COMM", 4);
    // The COMM body is 18 bytes: channels (2), frames (4), sample size (2) and the 80-bit rate
    // (10).
    put_be32(h + 16, 18);
    put_be16(h + 20, (enc & enc_mono) ? 1 : 2);
    put_be32(h + 22, 0xFFFFFFFF);
    put_be16(h + 26, (enc & enc_16bit) ? 16 : 8);
    write_ieee_80bitfloat(h + 28, pm->rate);
    std::memcpy(h + 38, "SSND", 4);
    put_be32(h + 42, 0xFFFFFFFF);
    // The SSND offset and block size are both zero; these 8 bytes are why the chunk length is the
    // sample bytes plus 8.
    put_be32(h + 46, 0);
    put_be32(h + 50, 0);
    if (write_all(fd, h, sizeof h) == -1) {
        cmsg(c, msg_error, level_essential, "%s: write: %s", name, std::strerror(errno));
        file_output_abandon(&st, fd);
        return -1;
    }
    pm->fd = fd;
    return 0;
}

int auto_aiff_output_open(mldn_struct* c, const char* song) {
    char* name = create_auto_output_name(c, song, "aiff", nullptr, 0);
    // The name is compared with the song before the open, so a name that is rejected is never
    // opened for writing.
    if (output_is_song_file(c, name, song) || aiff_output_open(c, name) == -1) {
        std::free(name);
        return -1;
    }
    adopt_song_output_name(c, &aiff_play_mode, &st, name);
    return 0;
}

int open_output(mldn_struct* c) {
    play_mode* pm = &aiff_play_mode;
    pm->encoding = validate_encoding(c, pm->encoding, enc_signed, enc_ulaw | enc_alaw | enc_byteswap);
    // Without a name no file is opened here; auto_aiff_output_open, passed on by acntl, opens one
    // per song.
    if (pm->name == nullptr) {
        pm->flag |= mode_auto_split;
        return 0;
    }
    pm->flag &= ~mode_auto_split;
    return aiff_output_open(c, pm->name);
}

void close_output(mldn_struct* c) { file_close_output(c, &aiff_play_mode, &st, update_header); }

int output_data(mldn_struct* c, char* buf, int32_t bytes) {
    return file_output_data(c, &aiff_play_mode, &st, buf, bytes, update_header);
}

int acntl(mldn_struct* c, int request, void*) {
    return file_acntl(c, &aiff_play_mode, &st, request, auto_aiff_output_open, close_output);
}

}  // namespace

// Splits the number into a 15-bit biased exponent with sign and a 64-bit mantissa whose top bit is
// explicit. For 44100, frexp gives exponent 16, so the exponent field is 16398 (0x400E) and hi is
// 0xAC440000, with lo zero.
void write_ieee_80bitfloat(uint8_t* bytes, double num) {
    int sign = 0;
    if (num < 0) {
        sign = 0x8000;
        num = -num;
    }
    int expon = 0;
    uint32_t hi = 0, lo = 0;
    if (num == 0) {
        std::memset(bytes, 0, 10);
        return;
    }
    double fmant = std::frexp(num, &expon);
    // The second test catches infinity and NaN, for which frexp returns no fraction below 1; they
    // get the top exponent and a zero mantissa.
    if (expon > 16384 || !(fmant < 1)) {
        expon = sign | 0x7FFF;
    } else {
        // The format's bias is 16383, less one because frexp returns a fraction from 0.5 up to 1
        // and not from 1 up to 2.
        expon += 16382;
        if (expon < 0) {
            fmant = std::ldexp(fmant, expon);
            expon = 0;
        }
        expon |= sign;
        // The mantissa is taken 32 bits at a time. A double has 53 significant bits, so for normal
        // values the second floor drops nothing.
        fmant = std::ldexp(fmant, 32);
        double fs = std::floor(fmant);
        hi = static_cast<uint32_t>(fs);
        fmant = std::ldexp(fmant - fs, 32);
        fs = std::floor(fmant);
        lo = static_cast<uint32_t>(fs);
    }
    put_be16(bytes, static_cast<uint16_t>(expon));
    put_be32(bytes + 2, hi);
    put_be32(bytes + 6, lo);
}

play_mode aiff_play_mode = {44100, 0x06, 0x01, -1, {0, 0, 0, 0, 0}, "AIFF file", 'a', nullptr,
                            open_output, close_output, output_data, acntl, nullptr};
