// Shared set-up of the fuzz harnesses: one context for the whole process, a
// play mode that renders to nothing and cannot trace, and an interface that
// formats every message (so that bad format arguments still show) and drops
// it. Set MELODUNE_FUZZ_VERBOSE=1 to see the messages on stderr.
//
// A harness defines its entry point as FUZZ_ENTRY_POINT; the regression test
// renames it before including the harness source.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "app/context.h"
#include "core/context.h"
#include "core/controls.h"
#include "core/url.h"
#include "input/readmidi.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/playmidi.h"
#include "core/tables.h"

#ifndef FUZZ_ENTRY_POINT
#define FUZZ_ENTRY_POINT LLVMFuzzerTestOneInput
#endif

namespace fuzz_support {

inline bool verbose() {
    static const bool v = [] {
        const char* e = std::getenv("MELODUNE_FUZZ_VERBOSE");
        return e != nullptr && e[0] == '1';
    }();
    return v;
}

__attribute__((format(printf, 4, 5))) inline int quiet_cmsg(mldn_struct*, int type, int level, const char* fmt,
                                                            ...) {
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (verbose()) std::fprintf(stderr, "[%d/%d] %s\n", type, level, buf);
    return 0;
}

// No control request while instruments load.
inline int quiet_read(mldn_struct*, int32_t*) { return 0; }

inline int null_output_data(mldn_struct*, char*, int32_t) { return 0; }
inline int null_acntl(mldn_struct*, int, void*) { return -1; }
inline int null_open_output(mldn_struct*) { return 0; }
inline void null_close_output(mldn_struct*) {}

inline control_mode& quiet_interface() {
    static control_mode mode{};
    return mode;
}

inline play_mode& null_play_mode() {
    static play_mode pm = [] {
        play_mode p{};
        p.rate = 44100;
        p.encoding = 0x06;  // signed 16-bit stereo
        p.flag = 0x01;      // PCM, cannot trace
        p.fd = -1;
        p.id_name = "fuzz output";
        p.id_character = 'z';
        p.open_output = null_open_output;
        p.close_output = null_close_output;
        p.output_data = null_output_data;
        p.acntl = null_acntl;
        return p;
    }();
    return pm;
}

// Puts the quiet interface and the null play mode back in place: options
// read from fuzzed text may have chosen others.
inline void settle(mldn_struct* c) {
    control_mode& q = quiet_interface();
    if (c->controls->ctl != &q) {
        q = *c->controls->ctl;
        q.verbosity = -1;
        q.cmsg = quiet_cmsg;
        q.read = quiet_read;
        c->controls->ctl = &q;
    }
    q.verbosity = -1;
    c->output->play_mode = &null_play_mode();
}

// The process's one context, built on first use.
inline mldn_struct* context() {
    static mldn_struct* c = [] {
        if (mldn_struct_list == nullptr) mldn_base_init();
        mldn_struct* n = new_mldn_struct();
        settle(n);
        return n;
    }();
    settle(c);
    return c;
}

// The context for the instrument loaders: the tables they read, file
// streams, and the control ratio of 44100 Hz output.
inline mldn_struct* instrument_context() {
    static bool ready = false;
    mldn_struct* c = context();
    if (!ready) {
        init_freq_table(c);
        init_bend_fine(c);
        init_bend_coarse(c);
        url_add_module(c, &URL_module_file);
        ready = true;
    }
    c->playmidi->control_ratio = 44;
    return c;
}

// Writes the input to a file of this process under TMPDIR (or /tmp) whose
// name ends with the suffix; returns the name, or an empty text when it
// could not be written. The harness removes it after each input: libFuzzer
// ends its processes without running exit handlers.
inline std::string write_input_file(const std::string& suffix, const uint8_t* data, size_t size) {
    const char* dir = std::getenv("TMPDIR");
    std::string path = std::string(dir != nullptr && dir[0] != '\0' ? dir : "/tmp") + "/melodune-fuzz-" +
                       std::to_string(getpid()) + suffix;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return std::string();
    bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        unlink(path.c_str());
        return std::string();
    }
    return path;
}

// Reads an opened song as the player would and checks what the player
// relies on: an array in time order that ends with ME_EOT.
inline void read_song_checked(mldn_struct* c, tf_handle* tf, const char* name) {
    int32_t count = 0, samples = 0;
    midi_event* ev = c->readmidi->read_midi_file(c, tf, &count, &samples, name);
    if (ev == nullptr) return;
    if (count < 1 || ev[count - 1].type != ME_EOT) std::abort();
    for (int32_t i = 1; i < count; i++)
        if (ev[i].time < ev[i - 1].time) std::abort();
    std::free(ev);
}

// What every loader promises the player about a loaded sample: ordered loop
// points within the data and the guard frames after it that the
// interpolators may read. A broken promise aborts.
inline void check_sample(const sample& s) {
    if (s.loop_start > s.loop_end || s.loop_end > s.data_length) std::abort();
    if (s.data != nullptr) {
        uint32_t frames = ((s.data_length + 0xFFFu) >> 12) + SAMPLE_GUARD_FRAMES;
        volatile int16_t last = s.data[frames - 1];
        (void)last;
    } else if (s.data_length != 0) {
        std::abort();
    }
}

}  // namespace fuzz_support
