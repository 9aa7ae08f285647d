/*
 * Keeps the parameters of the reverb, delay, chorus, equalizer and insertion effects held under
 * c->reverb, and turns them into the ratios, sample counts and filter coefficients used for
 * rendering. The parameters are message-style numbers; the recompute functions derive the rest
 * from them and the output rate. For reverb, delay, chorus and equalizer, init writes defaults and
 * recomputes at once. The macro setters and the insertion default loader write parameters only, so
 * a recompute has to follow before the derived values match. A change of output rate needs a
 * recompute too.
 */
#include "input/effect_status.h"

#include <cstring>

#include "core/common.h"
#include "core/play_mode.h"

// Delay times in milliseconds for indices 0 to 115. Index 97 is 340.0, the same time that
// init_delay_status sets directly.
const double delay_time_center_table[116] = {
    0.1, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9,
    1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9,
    2.0, 2.2, 2.4, 2.6, 2.8, 3.0, 3.2, 3.4, 3.6, 3.8,
    4.0, 4.2, 4.4, 4.6, 4.8, 5.0, 5.5, 6.0, 6.5, 7.0,
    7.5, 8.0, 8.5, 9.0, 9.5, 10.0, 11.0, 12.0, 13.0, 14.0,
    15.0, 16.0, 17.0, 18.0, 19.0, 20.0, 22.0, 24.0, 26.0, 28.0,
    30.0, 32.0, 34.0, 36.0, 38.0, 40.0, 42.0, 44.0, 46.0, 48.0,
    50.0, 55.0, 60.0, 65.0, 70.0, 75.0, 80.0, 85.0, 90.0, 95.0,
    100.0, 110.0, 120.0, 130.0, 140.0, 150.0, 160.0, 170.0, 180.0, 190.0,
    200.0, 220.0, 240.0, 260.0, 280.0, 300.0, 320.0, 340.0, 360.0, 380.0,
    400.0, 420.0, 440.0, 460.0, 480.0, 500.0, 550.0, 600.0, 650.0, 700.0,
    750.0, 800.0, 850.0, 900.0, 950.0, 1000.0,
};

// Milliseconds by message value: steps of 0.1 up to 5.0, then 0.5, 1 and 2. The last three entries
// repeat 100.0 so that values up to 127 have an entry.
const double pre_delay_time_table[128] = {
    0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9,
    1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9,
    2.0, 2.1, 2.2, 2.3, 2.4, 2.5, 2.6, 2.7, 2.8, 2.9,
    3.0, 3.1, 3.2, 3.3, 3.4, 3.5, 3.6, 3.7, 3.8, 3.9,
    4.0, 4.1, 4.2, 4.3, 4.4, 4.5, 4.6, 4.7, 4.8, 4.9,
    5.0, 5.5, 6.0, 6.5, 7.0, 7.5, 8.0, 8.5, 9.0, 9.5,
    10.0, 11.0, 12.0, 13.0, 14.0, 15.0, 16.0, 17.0, 18.0, 19.0,
    20.0, 21.0, 22.0, 23.0, 24.0, 25.0, 26.0, 27.0, 28.0, 29.0,
    30.0, 31.0, 32.0, 33.0, 34.0, 35.0, 36.0, 37.0, 38.0, 39.0,
    40.0, 41.0, 42.0, 43.0, 44.0, 45.0, 46.0, 47.0, 48.0, 49.0,
    50.0, 52.0, 54.0, 56.0, 58.0, 60.0, 62.0, 64.0, 66.0, 68.0,
    70.0, 72.0, 74.0, 76.0, 78.0, 80.0, 82.0, 84.0, 86.0, 88.0,
    90.0, 92.0, 94.0, 96.0, 98.0, 100.0, 100.0, 100.0,
};

// Cycles per second by message value. No entry is zero, because recompute_chorus_status divides
// the rate by it; index 0 at 44100 Hz gives a cycle of 882000 samples.
const double rate1_table[128] = {
    0.05, 0.1, 0.15, 0.2, 0.25, 0.3, 0.35, 0.4, 0.45, 0.5,
    0.55, 0.6, 0.65, 0.7, 0.75, 0.8, 0.85, 0.9, 0.95, 1.0,
    1.05, 1.1, 1.15, 1.2, 1.25, 1.3, 1.35, 1.4, 1.45, 1.5,
    1.55, 1.6, 1.65, 1.7, 1.75, 1.8, 1.85, 1.9, 1.95, 2.0,
    2.05, 2.1, 2.15, 2.2, 2.25, 2.3, 2.35, 2.4, 2.45, 2.5,
    2.55, 2.6, 2.65, 2.7, 2.75, 2.8, 2.85, 2.9, 2.95, 3.0,
    3.05, 3.1, 3.15, 3.2, 3.25, 3.3, 3.35, 3.4, 3.45, 3.5,
    3.55, 3.6, 3.65, 3.7, 3.75, 3.8, 3.85, 3.9, 3.95, 4.0,
    4.05, 4.1, 4.15, 4.2, 4.25, 4.3, 4.35, 4.4, 4.45, 4.5,
    4.55, 4.6, 4.65, 4.7, 4.75, 4.8, 4.85, 4.9, 4.95, 5.0,
    5.1, 5.2, 5.3, 5.4, 5.5, 5.6, 5.7, 5.8, 5.9, 6.0,
    6.1, 6.2, 6.3, 6.4, 6.5, 6.6, 6.7, 6.8, 6.9, 7.0,
    7.5, 8.0, 8.5, 9.0, 9.5, 10.0, 10.0, 10.0,
};

// Gain by pre-LPF step. apply_pre_lpf returns before the lookup for step 0, so it reads entries 1
// to 7 only.
const double gs_system_effect_hsf_gain_table[8] = {0.0, -1.9, -4.0, -6.5, -9.0, -12.0, -16.5, -24.0};

// character, pre_lpf, level, time, delay_feedback, pre_delay_time
const uint8_t reverb_macro_presets[8][6] = {
    {0, 3, 64, 80, 0, 0}, {1, 4, 64, 56, 0, 0}, {2, 0, 64, 64, 0, 0},  {3, 4, 64, 72, 0, 0},
    {4, 0, 64, 64, 0, 0}, {5, 0, 64, 88, 0, 0}, {6, 0, 64, 32, 40, 0}, {7, 0, 64, 64, 32, 0},
};

// pre_lpf, level, feedback, chorus_delay, chorus_rate, chorus_depth,
// send_reverb, send_delay
const uint8_t chorus_macro_presets[8][8] = {
    {0, 64, 0, 112, 3, 5, 0, 0},   {0, 64, 5, 80, 9, 19, 0, 0},    {0, 64, 8, 80, 3, 19, 0, 0},
    {0, 64, 16, 64, 9, 16, 0, 0},  {0, 64, 64, 127, 2, 24, 0, 0},  {0, 64, 112, 127, 1, 5, 0, 0},
    {0, 64, 0, 127, 0, 127, 0, 0}, {0, 64, 80, 127, 0, 127, 0, 0},
};

// unused, time index, left and right ratio (24ths), level center, left,
// right, level, feedback, unused
const uint8_t delay_macro_presets[10][10] = {
    {0, 97, 1, 1, 127, 0, 0, 64, 79, 0},     {0, 106, 1, 1, 127, 0, 0, 64, 79, 0},
    {0, 115, 1, 1, 127, 0, 0, 64, 63, 0},    {0, 83, 1, 1, 127, 0, 0, 64, 71, 0},
    {0, 90, 12, 24, 0, 125, 60, 64, 73, 0},  {0, 109, 12, 24, 0, 125, 60, 64, 70, 0},
    {0, 115, 12, 24, 0, 120, 64, 64, 72, 0}, {0, 93, 12, 24, 0, 120, 64, 64, 63, 0},
    {0, 109, 12, 24, 0, 114, 60, 64, 60, 36}, {0, 110, 21, 31, 97, 127, 67, 64, 39, 0},
};

// The result is above zero even with no output or play mode set, so callers may divide by it and
// compare against it without a check.
int32_t effect_status_rate(mldn_struct* c) {
    const play_mode* pm = c->output != nullptr ? c->output->play_mode : nullptr;
    return pm != nullptr && pm->rate > 0 ? pm->rate : 44100;
}

// The pre-LPF of the reverb, delay and chorus sends. Steps above the table
// are taken as its last step.
static void apply_pre_lpf(mldn_struct* c, shelf_filter* lpf, uint8_t pre_lpf, int32_t rate) {
    // Step 0 computes nothing and leaves the coefficients in lpf as they were. A step of 9 is read
    // as 7, a gain of -24.0.
    if (pre_lpf == 0) return;
    const int step = pre_lpf > 7 ? 7 : pre_lpf;
    c->reverb->calc_highshelf_coefs(c, lpf, 110, gs_system_effect_hsf_gain_table[step], rate);
}

// ---- reverb

void init_reverb_status(mldn_struct* c) {
    reverb_status& r = c->reverb->reverb_status;
    r.character = 4;
    r.pre_lpf = 0;
    r.level = 64;
    r.time = 64;
    r.delay_feedback = 0;
    r.pre_delay_time = 0;
    recompute_reverb_status(c);
    // Runs last, once the parameters and their ratios are in place.
    c->reverb->init_reverb(c, effect_status_rate(c));
}

void recompute_reverb_status(mldn_struct* c) {
    reverb_status& r = c->reverb->reverb_status;
    r.level_ratio = r.level / 127.0;
    // The factor is 1/128, so time 64 gives a ratio of exactly 1.0, 0 gives 0.5 and 127 about
    // 1.49.
    r.time_ratio = r.time * 0.0078125 + 0.5;
    apply_pre_lpf(c, &r.lpf, r.pre_lpf, effect_status_rate(c));
}

// Macro numbers outside the preset table are ignored.
void set_reverb_macro(mldn_struct* c, int macro) {
    if (macro < 0 || macro >= 8) return;
    reverb_status& r = c->reverb->reverb_status;
    // Macro 6, for example, sets time 32 and delay_feedback 40; the next recompute then makes
    // time_ratio 0.75.
    const uint8_t* p = reverb_macro_presets[macro];
    r.character = p[0];
    r.pre_lpf = p[1];
    r.level = p[2];
    r.time = p[3];
    r.delay_feedback = p[4];
    r.pre_delay_time = p[5];
}

// ---- delay

void init_delay_status(mldn_struct* c) {
    delay_status& d = c->reverb->delay_status;
    // send_reverb is only set by the player and survives from song to song.
    d.delay_type = 0;
    d.level = 64;
    d.level_center = 127;
    d.level_left = 0;
    d.level_right = 0;
    d.time_center = 340.0;
    d.time_ratio_left = 1.0 / 24.0;
    d.time_ratio_right = 1.0 / 24.0;
    d.feedback = 80;
    d.pre_lpf = 0;
    recompute_delay_status(c);
}

void recompute_delay_status(mldn_struct* c) {
    delay_status& d = c->reverb->delay_status;
    const int32_t rate = effect_status_rate(c);
    // Both side delays are fractions of the centre delay after its truncation to whole samples.
    // The defaults at 44100 Hz give 14994 for the centre and 624 (from 624.75) for each side.
    d.delay_sample[0] = static_cast<int32_t>(d.time_center * rate / 1000.0);
    d.delay_sample[1] = static_cast<int32_t>(d.delay_sample[0] * d.time_ratio_left);
    d.delay_sample[2] = static_cast<int32_t>(d.delay_sample[0] * d.time_ratio_right);
    // No delay may exceed one second of samples. The cap comes after the side delays are derived,
    // since a side ratio can be above 1: a centre of 44100 with ratio 31/24 gives 56962, cut to
    // 44100.
    for (int32_t& s : d.delay_sample)
        if (s > rate) s = rate;
    // 16129 is 127 * 127, so two full levels give 1.0. The default 64 and 127 give about 0.504.
    d.level_ratio[0] = d.level * d.level_center / 16129.0;
    d.level_ratio[1] = d.level * d.level_left / 16129.0;
    d.level_ratio[2] = d.level * d.level_right / 16129.0;
    // Feedback is signed around 64: 80 gives 0.245 and 0 gives -0.98. For 0 to 127 the magnitude
    // stays below 1, so repeats die away.
    d.feedback_ratio = (d.feedback - 64) * 0.0153125;
    d.send_reverb_ratio = d.send_reverb / 127.0;
    // Type 0 becomes 1 as soon as a side has a level. A type that is already nonzero is kept, and
    // nothing here returns it to 0; init_delay_status does that.
    if (d.delay_type == 0 && (d.level_left != 0 || d.level_right != 0)) d.delay_type = 1;
    apply_pre_lpf(c, &d.lpf, d.pre_lpf, rate);
}

void set_delay_macro(mldn_struct* c, int macro) {
    if (macro < 0 || macro >= 10) return;
    // pre_lpf and send_reverb are not part of a macro and keep their values.
    delay_status& d = c->reverb->delay_status;
    const uint8_t* p = delay_macro_presets[macro];
    if (macro > 3) d.delay_type = 2;
    // Macro 4 has index 90, which is 200 ms, with ratios 12/24 and 24/24: the left side sounds
    // after 100 ms and the right after 200 ms.
    d.time_center = delay_time_center_table[p[1] > 115 ? 115 : p[1]];
    d.time_ratio_left = p[2] / 24.0;
    d.time_ratio_right = p[3] / 24.0;
    d.level_center = p[4];
    d.level_left = p[5];
    d.level_right = p[6];
    d.level = p[7];
    d.feedback = p[8];
}

// ---- chorus

void init_chorus_status(mldn_struct* c) {
    chorus_status& ch = c->reverb->chorus_status;
    ch.chorus_macro = 0;
    ch.pre_lpf = 0;
    ch.level = 64;
    ch.feedback = 8;
    ch.chorus_delay = 80;
    ch.chorus_rate = 3;
    ch.chorus_depth = 19;
    ch.send_reverb = 0;
    ch.send_delay = 0;
    recompute_chorus_status(c);
    // The LFO is set up after the recompute, when the depth and cycle in samples match the new
    // parameters.
    c->reverb->init_chorus_lfo(c);
}

void recompute_chorus_status(mldn_struct* c) {
    chorus_status& ch = c->reverb->chorus_status;
    const int32_t rate = effect_status_rate(c);
    // Message values above the tables are taken as their last entry.
    const int delay_index = ch.chorus_delay > 127 ? 127 : ch.chorus_delay;
    const int rate_index = ch.chorus_rate > 127 ? 127 : ch.chorus_rate;
    // With the defaults at 44100 Hz, delay 80 is 30.0 ms or 1323 samples, depth 19 gives 1323 * 19
    // / 127 = 197 samples, and rate 3 is 0.2 Hz or 220500 samples a cycle.
    ch.delay_in_sample = static_cast<int32_t>(pre_delay_time_table[delay_index] * rate / 1000.0);
    // Integer arithmetic: multiplying first keeps the precision that dividing first would lose. A
    // chorus_depth of up to 127 keeps the depth within the delay.
    ch.depth_in_sample = ch.delay_in_sample * ch.chorus_depth / 127;
    ch.cycle_in_sample = static_cast<int32_t>(rate / rate1_table[rate_index]);
    // Unlike the delay feedback this is not signed: 0 is none, 8 gives about 0.06 and 127 about
    // 0.98.
    ch.feedback_ratio = ch.feedback * 0.0077165;
    ch.level_ratio = ch.level / 127.0;
    ch.send_reverb_ratio = ch.send_reverb / 127.0;
    ch.send_delay_ratio = ch.send_delay / 127.0;
    apply_pre_lpf(c, &ch.lpf, ch.pre_lpf, rate);
}

void set_chorus_macro(mldn_struct* c, int macro) {
    if (macro < 0 || macro >= 8) return;
    chorus_status& ch = c->reverb->chorus_status;
    const uint8_t* p = chorus_macro_presets[macro];
    ch.pre_lpf = p[0];
    ch.level = p[1];
    ch.feedback = p[2];
    ch.chorus_delay = p[3];
    ch.chorus_rate = p[4];
    ch.chorus_depth = p[5];
    ch.send_reverb = p[6];
    ch.send_delay = p[7];
}

// ---- equalizer

void init_eq_status(mldn_struct* c) {
    eq_status& eq = c->reverb->eq_status;
    eq.low_freq = 0;
    eq.high_freq = 0;
    // 64 is the neutral gain, since recompute_eq_status subtracts 64 before it computes the
    // shelves.
    eq.low_gain = 64;
    eq.high_gain = 64;
    recompute_eq_status(c);
}

// A shelf at or above half the rate cannot be computed; it keeps its
// previous coefficients.
void recompute_eq_status(mldn_struct* c) {
    eq_status& eq = c->reverb->eq_status;
    const int32_t rate = effect_status_rate(c);
    // low_freq and high_freq are switches between two fixed corner frequencies, not frequencies
    // themselves.
    const int32_t low = eq.low_freq != 0 ? 400 : 200;
    if (low < rate / 2) c->reverb->calc_lowshelf_coefs(c, &eq.lsf, low, eq.low_gain - 64, rate);
    const int32_t high = eq.high_freq != 0 ? 6000 : 3000;
    // At 11025 Hz half the rate is 5512, so the 3000 Hz shelf is computed and the 6000 Hz one is
    // skipped.
    if (high < rate / 2) c->reverb->calc_highshelf_coefs(c, &eq.hsf, high, eq.high_gain - 64, rate);
}

// ---- insertion effect

void init_insertion_effect_status(mldn_struct* c) {
    insertion_effect_status* ie = c->reverb->gs_ieffect;
    // The old list is freed before its pointer is cleared; a pointer left in place would be freed
    // again by the next init or recompute.
    c->reverb->free_effect_list(c, ie->effect_list);
    ie->effect_list = nullptr;
    ie->ieffect_type = 0;
    ie->type_lsb = 0;
    ie->type_msb = 0;
    std::memset(ie->ieffect_parameter, 0, sizeof ie->ieffect_parameter);
    ie->send_reverb = 40;
    ie->send_chorus = 0;
    ie->send_delay = 0;
    ie->control_source1 = 0;
    ie->control_depth1 = 64;
    ie->control_source2 = 0;
    ie->control_depth2 = 64;
    ie->send_eq_switch = 1;
}

void set_insertion_effect_default_parameter(mldn_struct* c) {
    // Lays the defaults of the current ieffect_type over the parameters, so the type must be set
    // first. A type without a preset changes nothing.
    insertion_effect_status* ie = c->reverb->gs_ieffect;
    struct preset {
        int32_t type;
        uint8_t values[20];  // 0xFF = left as it is
    };
    // Usable as a marker because the real values in the presets do not go above 127. Type 0x0110
    // writes parameters 0 to 2 and 16 to 19 and leaves 3 to 15 alone.
    constexpr uint8_t K = 0xFF;
    static const preset presets[] = {
        {0x0110, {48, 1, 1, K, K, K, K, K, K, K, K, K, K, K, K, K, 64, 64, 64, 96}},
        {0x0111, {76, 3, 1, K, K, K, K, K, K, K, K, K, K, K, K, K, 64, 56, 64, 84}},
        {0x1103, {0, 48, 1, 1, K, 1, 76, 3, 1, K, K, K, K, K, K, 64, 96, 64, 84, 127}},
    };
    for (const preset& p : presets) {
        if (p.type != ie->ieffect_type) continue;
        for (int i = 0; i < 20; i++)
            if (p.values[i] != K) ie->ieffect_parameter[i] = p.values[i];
    }
}

// Returns a newly allocated block, which recompute_insertion_effect hands on to push_effect. It is
// zeroed first so that the fields not set here start at 0.
eq2_info* conv_gs_ie_to_eq2(mldn_struct* c, const insertion_effect_status* ie) {
    auto* eq = static_cast<eq2_info*>(safe_malloc(c, sizeof(eq2_info)));
    std::memset(static_cast<void*>(eq), 0, sizeof(*eq));
    eq->low_freq = 400;
    eq->high_freq = 4000;
    // Parameter 16 is the high gain and 17 the low, both neutral at 64. The 0x0111 defaults of 64
    // and 56 give 0 and -8. A zeroed parameter would give -64, so the defaults have to be loaded
    // before this.
    eq->high_gain = static_cast<int16_t>(ie->ieffect_parameter[16] - 64);
    eq->low_gain = static_cast<int16_t>(ie->ieffect_parameter[17] - 64);
    return eq;
}

void recompute_insertion_effect(mldn_struct* c) {
    insertion_effect_status* ie = c->reverb->gs_ieffect;
    // The list is rebuilt from nothing on each call, so repeated calls do not pile up effects. A
    // type other than the two below ends with a null list.
    c->reverb->free_effect_list(c, ie->effect_list);
    ie->effect_list = nullptr;
    if (ie->ieffect_type == 0x0110 || ie->ieffect_type == 0x0111)
        ie->effect_list = c->reverb->push_effect(c, nullptr, effect_eq2, conv_gs_ie_to_eq2(c, ie));
}

void clear_chorus_text_state(mldn_struct* c) {
    // Clears the text state alone; the parameters and derived values in chorus_status stay as they
    // are.
    std::memset(&c->reverb->chorus_text_state, 0, sizeof c->reverb->chorus_text_state);
}
