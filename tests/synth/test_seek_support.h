// A fixture for rendering songs in-process: a capture play mode that keeps
// every 16-bit sample written, the scripted interface, and a looping sine
// sample installed as program 0 of tone bank 0 (440 Hz at note 69).
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/controls.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "synth/resample.h"
#include "core/tables.h"
#include "tests/support/scripted_interface.h"
#include "tests/support/sine_sample.h"
#include "tests/support/test_context.h"

namespace seek_support {
inline std::vector<int16_t> captured;
inline int cap_open(mldn_struct*) { return 0; }
inline void cap_close(mldn_struct*) {}
inline int cap_output(mldn_struct*, char* buf, int32_t bytes) {
    // 16-bit samples least significant byte first (the encoding's byte-swap bit).
    auto* b = reinterpret_cast<const uint8_t*>(buf);
    for (int32_t i = 0; i + 1 < bytes; i += 2) captured.push_back(static_cast<int16_t>(b[i] | (b[i + 1] << 8)));
    return bytes;
}
inline int cap_acntl(mldn_struct*, int, void*) { return -1; }
}  // namespace seek_support

class CaptureTest : public ContextTest {
protected:
    play_mode pm{};
    scripted_interface* ui = nullptr;
    std::vector<int16_t> wave;
    sample smp{};
    instrument inst{};
    std::vector<int16_t>& out = seek_support::captured;

    void SetUp() override {
        ContextTest::SetUp();
        init_synthesis_tables(c);
        pm = play_mode{44100, PE_SIGNED | PE_16BIT | PE_BYTESWAP, PF_PCM_STREAM, -1, {0, 0, 0, 0, 0}, "capture", 'c', nullptr,
                       seek_support::cap_open, seek_support::cap_close, seek_support::cap_output,
                       seek_support::cap_acntl, nullptr};
        c->output->play_mode = &pm;
        c->playmidi->control_ratio = 44;
        c->playmidi->opt_reverb_control = 0;
        c->playmidi->opt_chorus_control = 0;
        ui = install_scripted_interface(c);
        out.clear();

        make_sine_instrument(wave, smp, inst);
        c->instrum->tonebank[0]->tone[0].instrument = &inst;
        reset_midi(c, 0);
    }
    void TearDown() override {
        c->instrum->tonebank[0]->tone[0].instrument = nullptr;
        restore_interface(c);
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
    size_t frames() const { return out.size() / 2; }
    // Left-channel zero crossings per second over [from, to) frames.
    double frequency(size_t from, size_t to) const {
        int crossings = 0;
        for (size_t i = from + 1; i < to; i++)
            if ((out[2 * (i - 1)] < 0) != (out[2 * i] < 0)) crossings++;
        return crossings / 2.0 / ((to - from) / 44100.0);
    }
    // The first frame at or after from whose left sample exceeds level.
    size_t first_loud(size_t from, int level = 200) const {
        for (size_t i = from; i < frames(); i++)
            if (std::abs(out[2 * i]) > level) return i;
        return frames();
    }
    bool said(const std::string& m) const {
        for (const auto& s : ui->messages)
            if (s == m) return true;
        return false;
    }
};
