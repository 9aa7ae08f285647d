// PCM side files: a 16-bit WAV or AIFF recording beside the song, played in
// place of synthesis while the song's events still drive timing and the
// interface.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "output/output.h"
#include "synth/pcm_file.h"
#include "synth/player.h"
#include "synth/playmidi.h"

namespace {

enum { PCM_WAV = 1, PCM_AIFF = 2 };

constexpr int WAV_HEADER_BYTES = 44;

// The side file's name for the option, or null when the option does not
// name a file of this kind: "auto" appends ext to the song's name; any other
// value is taken when it ends in ext (in either case) after at least one
// more character.
char* side_file_name(mldn_struct* c, const char* opt, const char* ext) {
    const size_t el = std::strlen(ext);
    if (std::strcmp(opt, "auto") == 0) {
        const midi_file_info* fi = c->readmidi->current_file_info;
        if (fi == nullptr || fi->file_name == nullptr) return nullptr;
        const size_t fl = std::strlen(fi->file_name);
        auto* name = static_cast<char*>(safe_malloc(c, fl + el + 1));
        std::memcpy(name, fi->file_name, fl);
        std::memcpy(name + fl, ext, el + 1);
        return name;
    }
    const size_t ol = std::strlen(opt);
    if (ol > el && strcasecmp(opt + ol - el, ext) == 0) return safe_strdup(c, opt);
    return nullptr;
}

int load_pcm_file_kind(mldn_struct* c, const char* ext, const char* label, int mode,
                       int (*read_header)(mldn_struct*, tf_handle*)) {
    midi_file_info* fi = c->readmidi->current_file_info;
    const char* opt = c->playmidi->pcm_file_option;
    if (fi == nullptr || opt == nullptr) return -1;
    char* name = side_file_name(c, opt, ext);
    if (name == nullptr) return -1;
    cmsg(c, msg_info, level_verbose, "%s filename: %s", label, name);
    tf_handle* tf = open_file(c, name, 0, 0);
    if (tf == nullptr) {
        cmsg(c, msg_info, level_verbose, "open failed.");
        std::free(name);
        fi->pcm_file_name = nullptr;
        return -1;
    }
    cmsg(c, msg_info, level_verbose, "open successed.");
    read_header(c, tf);
    fi->pcm_file = tf;
    fi->pcm_file_name = name;
    fi->pcm_mode = mode;
    return 0;
}

// Renders count frames from the side file, whose samples are decoded with
// the file's own byte order whatever the machine's.
void do_compute_data_side_file(mldn_struct* c, int32_t count, bool big_endian) {
    playmidi_module* p = c->playmidi;
    const bool mono = c->output->play_mode->encoding & PE_MONO;
    int32_t n = mono ? count : count * 2;
    int32_t* out = p->buffer_pointer;
    std::memset(out, 0, sizeof(int32_t) * static_cast<size_t>(n));
    const midi_file_info* fi = c->readmidi->current_file_info;
    tf_handle* tf = fi != nullptr ? fi->pcm_file : nullptr;
    auto* bytes = reinterpret_cast<uint8_t*>(p->pcm_read_buffer);
    const int32_t chunk = static_cast<int32_t>(sizeof p->pcm_read_buffer / sizeof(int16_t));
    while (tf != nullptr && n > 0) {
        const int32_t want = n < chunk ? n : chunk;
        const long got = tf_read(c, bytes, 1, 2 * want, tf);
        // Whatever the file no longer holds stays silent.
        const int32_t samples = got > 0 ? static_cast<int32_t>(got / 2) : 0;
        for (int32_t i = 0; i < samples; i++) {
            const uint8_t* b = bytes + 2 * i;
            const int16_t v = big_endian ? static_cast<int16_t>((b[0] << 8) | b[1])
                                         : static_cast<int16_t>(b[0] | (b[1] << 8));
            out[i] = v * 16384;
        }
        if (samples < want) break;
        out += want;
        n -= want;
    }
    p->current_sample += count;
}

}  // namespace

int read_header_wav(mldn_struct* c, tf_handle* tf) {
    char header[WAV_HEADER_BYTES];
    tf_read(c, header, 1, WAV_HEADER_BYTES, tf);
    return 0;
}

namespace {

// Scans for the "SSND" chunk within the first 100 bytes and skips its offset
// and block size; 0 found, -1 not.
int skip_to_aiff_data(mldn_struct* c, tf_handle* tf, bool report) {
    char window[4] = {' ', ' ', ' ', ' '};
    for (int i = 0; i < 100; i++) {
        const int ch = tf_getc(c, tf);
        if (ch == -1) return -1;
        std::memmove(window, window + 1, 3);
        window[3] = static_cast<char>(ch);
        if (std::memcmp(window, "SSND", 4) == 0) {
            // The chunk's offset and block size.
            char skip8[8];
            tf_read(c, skip8, 1, 8, tf);
            if (report) cmsg(c, msg_info, level_verbose, "aiff header read OK.");
            return 0;
        }
    }
    return -1;
}

}  // namespace

int read_header_aiff(mldn_struct* c, tf_handle* tf) { return skip_to_aiff_data(c, tf, true); }

void pcm_file_seek(mldn_struct* c, int32_t sample) {
    const midi_file_info* fi = c->readmidi->current_file_info;
    if (fi == nullptr || fi->pcm_file == nullptr || fi->pcm_mode == 0 || sample < 0) return;
    tf_handle* tf = fi->pcm_file;
    if (tf_seek(c, tf, 0, SEEK_SET) == -1) return;
    if (fi->pcm_mode == PCM_AIFF) {
        skip_to_aiff_data(c, tf, false);
    } else {
        char header[WAV_HEADER_BYTES];
        tf_read(c, header, 1, WAV_HEADER_BYTES, tf);
    }
    const long start = tf_tell(c, tf);
    const long frame_bytes = (c->output->play_mode->encoding & PE_MONO) ? 2 : 4;
    if (start >= 0) tf_seek(c, tf, start + static_cast<long>(sample) * frame_bytes, SEEK_SET);
}

int load_pcm_file_wav(mldn_struct* c) { return load_pcm_file_kind(c, ".wav", "wav", PCM_WAV, read_header_wav); }

int load_pcm_file_aiff(mldn_struct* c) { return load_pcm_file_kind(c, ".aiff", "aiff", PCM_AIFF, read_header_aiff); }

void load_pcm_file(mldn_struct* c) {
    if (load_pcm_file_wav(c) == -1) load_pcm_file_aiff(c);
}

void do_compute_data_wav(mldn_struct* c, int32_t count) { do_compute_data_side_file(c, count, false); }

void do_compute_data_aiff(mldn_struct* c, int32_t count) { do_compute_data_side_file(c, count, true); }

void do_compute_data_pcm(mldn_struct* c, int32_t count) {
    if (current_pcm_mode(c) == PCM_AIFF)
        do_compute_data_aiff(c, count);
    else
        do_compute_data_wav(c, count);
}
