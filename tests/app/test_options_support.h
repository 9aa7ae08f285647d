// A context set up as start-up leaves it before the options, and a way to
// apply option words to it as the command line does. The process-wide
// records that options change (interfaces, play modes, the block size) are
// restored after each test.
#pragma once
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "app/interfaces.h"
#include "core/controls.h"
#include "app/melodune.h"
#include "app/options.h"
#include "input/wrd.h"
#include "output/aq.h"
#include "output/output.h"
#include "tests/support/test_context.h"

class OptionsTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        saved_dumb = dumb_control_mode;
        saved_dummy = dummy_control_mode;
        for (play_mode** p = c->output->play_mode_list; *p != nullptr; p++) saved_modes.push_back(**p);
        saved_bits = audio_buffer_bits;
        saved_ns = c->aq->noise_shaping_type;
        melodune_start_initialize(c);
    }
    void TearDown() override {
        dumb_control_mode = saved_dumb;
        dummy_control_mode = saved_dummy;
        size_t i = 0;
        for (play_mode** p = c->output->play_mode_list; *p != nullptr; p++) **p = saved_modes[i++];
        audio_buffer_bits = saved_bits;
        c->aq->noise_shaping_type = saved_ns;
        ContextTest::TearDown();
    }

    // Scans and applies the words as the main loop does; returns the first
    // non-zero parser result, or 0. (Words the scanner rejects would end
    // the process, so tests do not pass them here.)
    int apply(std::initializer_list<const char*> words) {
        std::vector<std::string> store{"melodune"};
        for (const char* w : words) store.emplace_back(w);
        std::vector<char*> argv;
        for (auto& s : store) argv.push_back(s.data());
        argv.push_back(nullptr);
        scan_state st;
        scan_state_reset(&st);
        for (;;) {
            int longind = -1;
            int code = scan_option(&st, static_cast<int>(store.size()), argv.data(), melodune_optcommands,
                                   melodune_longopts, &longind);
            if (code <= 0) return 0;
            EXPECT_NE(code, '?');
            int r = set_kel_opt_long(c, code, st.optarg, longind);
            if (r != 0) return r;
        }
    }

    control_mode saved_dumb{}, saved_dummy{};
    std::vector<play_mode> saved_modes;
    int32_t saved_bits = 11;
    int32_t saved_ns = 4;
};
