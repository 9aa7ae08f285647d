/*
 * Builds and frees the record through which the effects are called, works out shelving filter
 * coefficients and runs chains of effect nodes. new_reverb fills the record with small forwarders
 * and starting values. push_effect appends a node and has convert_effect choose its function,
 * which is called at once with count -1 to set itself up; do_effect_list later sends one buffer
 * through the nodes in order. Each chain owns its nodes and their parameter blocks, and
 * free_effect_list releases both.
 */
#include "synth/reverb.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "output/output.h"

// The GS insertion effect is one record for the whole process.
static insertion_effect_status gs_ieffect_record;

namespace {
// These forwarders pass their arguments on unchanged; their addresses fill the slots in
// new_reverb. A new slot needs both a forwarder here and an assignment there.
void mx_convert_effect(mldn_struct* c, effect_node* n) { convert_effect(c, n); }
effect_node* mx_push_effect(mldn_struct* c, effect_node* l, int t, void* i) { return push_effect(c, l, t, i); }
void mx_do_effect_list(mldn_struct* c, int32_t* b, int32_t n, effect_node* l) { do_effect_list(c, b, n, l); }
void mx_free_effect_list(mldn_struct* c, effect_node* l) { free_effect_list(c, l); }
void mx_set_dry_signal(mldn_struct* c, int32_t* b, int32_t n) { set_dry_signal(c, b, n); }
void mx_mix_dry_signal(mldn_struct* c, int32_t* b, int32_t n) { mix_dry_signal(c, b, n); }
void mx_do_reverb(mldn_struct* c, int32_t* b, int32_t n) { do_reverb(c, b, n); }
void mx_do_ch_reverb(mldn_struct* c, int32_t* b, int32_t n) { do_ch_reverb(c, b, n); }
void mx_set_ch_reverb(mldn_struct* c, int32_t* b, int32_t n, int32_t l) { set_ch_reverb(c, b, n, l); }
void mx_do_mono_reverb(mldn_struct* c, int32_t* b, int32_t n) { do_mono_reverb(c, b, n); }
void mx_init_reverb(mldn_struct* c, int32_t r) { init_reverb(c, r); }
void mx_reverb_rc_event(mldn_struct* c, int rc, int32_t v) { reverb_rc_event(c, rc, v); }
void mx_do_ch_delay(mldn_struct* c, int32_t* b, int32_t n) { do_ch_delay(c, b, n); }
void mx_set_ch_delay(mldn_struct* c, int32_t* b, int32_t n, int32_t l) { set_ch_delay(c, b, n, l); }
void mx_init_ch_delay(mldn_struct* c) { init_ch_delay(c); }
void mx_do_ch_chorus(mldn_struct* c, int32_t* b, int32_t n) { do_ch_chorus(c, b, n); }
void mx_set_ch_chorus(mldn_struct* c, int32_t* b, int32_t n, int32_t l) { set_ch_chorus(c, b, n, l); }
int32_t mx_whole_mix_reverb_level(mldn_struct* c) { return whole_mix_reverb_level(c); }
void mx_init_chorus_lfo(mldn_struct* c) { init_chorus_lfo(c); }
void mx_init_ch_chorus(mldn_struct* c) { init_ch_chorus(c); }
void mx_init_eq(mldn_struct* c) { init_eq(c); }
void mx_set_ch_eq(mldn_struct* c, int32_t* b, int32_t n) { set_ch_eq(c, b, n); }
void mx_do_ch_eq(mldn_struct* c, int32_t* b, int32_t n) { do_ch_eq(c, b, n); }
void mx_calc_lowshelf_coefs(mldn_struct* c, shelf_filter* f, int32_t fr, double g, int32_t r) {
    calc_lowshelf_coefs(c, f, fr, g, r);
}
void mx_calc_highshelf_coefs(mldn_struct* c, shelf_filter* f, int32_t fr, double g, int32_t r) {
    calc_highshelf_coefs(c, f, fr, g, r);
}
void mx_init_insertion_effect(mldn_struct* c) { init_insertion_effect(c); }
void mx_do_insertion_effect(mldn_struct* c, int32_t* b, int32_t n) { do_insertion_effect(c, b, n); }
void mx_do_lowpass_24db(mldn_struct* c, int32_t* b, int32_t n, int32_t* k, int32_t* h) { do_lowpass_24db(c, b, n, k, h); }
void mx_calc_lowpass_coefs_24db(mldn_struct* c, int32_t* k, int32_t f, int32_t res, int32_t r) {
    calc_lowpass_coefs_24db(c, k, f, res, r);
}
void mx_free_effect_buffers(mldn_struct* c) { free_effect_buffers(c); }
}  // namespace

reverb_module* new_reverb(mldn_struct* c) {
    auto* m = static_cast<reverb_module*>(safe_malloc(c, sizeof(reverb_module)));
    // Everything not assigned below starts as zero or null, so a slot left out of the list would
    // be a null function pointer.
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    m->convert_effect = mx_convert_effect;
    m->push_effect = mx_push_effect;
    m->do_effect_list = mx_do_effect_list;
    m->free_effect_list = mx_free_effect_list;
    m->set_dry_signal = mx_set_dry_signal;
    m->mix_dry_signal = mx_mix_dry_signal;
    m->do_reverb = mx_do_reverb;
    m->do_ch_reverb = mx_do_ch_reverb;
    m->set_ch_reverb = mx_set_ch_reverb;
    m->do_mono_reverb = mx_do_mono_reverb;
    m->init_reverb = mx_init_reverb;
    m->reverb_rc_event = mx_reverb_rc_event;
    m->do_ch_delay = mx_do_ch_delay;
    m->set_ch_delay = mx_set_ch_delay;
    m->init_ch_delay = mx_init_ch_delay;
    m->do_ch_chorus = mx_do_ch_chorus;
    m->set_ch_chorus = mx_set_ch_chorus;
    m->init_chorus_lfo = mx_init_chorus_lfo;
    m->init_ch_chorus = mx_init_ch_chorus;
    m->init_eq = mx_init_eq;
    m->set_ch_eq = mx_set_ch_eq;
    m->do_ch_eq = mx_do_ch_eq;
    m->calc_lowshelf_coefs = mx_calc_lowshelf_coefs;
    m->calc_highshelf_coefs = mx_calc_highshelf_coefs;
    m->init_insertion_effect = mx_init_insertion_effect;
    m->do_insertion_effect = mx_do_insertion_effect;
    m->do_lowpass_24db = mx_do_lowpass_24db;
    m->calc_lowpass_coefs_24db = mx_calc_lowpass_coefs_24db;
    m->free_effect_buffers = mx_free_effect_buffers;
    m->whole_mix_reverb_level = mx_whole_mix_reverb_level;
    m->reverb_rate = 44100;
    m->reverb_send_scale = 1.0;
    // Sizes in bytes, not samples, taken from the arrays inside the record.
    m->reverb_send_bytes = static_cast<int32_t>(sizeof m->reverb_send);
    m->dry_signal_bytes = static_cast<int32_t>(sizeof m->dry_signal);
    m->delay_buffer_length = DELAY_BUFFER_WORDS - 1;
    m->chorus_buffer_length = CHORUS_BUFFER_WORDS - 1;
    static const int32_t init_combtunings[8] = {1116, 1188, 1277, 1356, 1422, 1491, 1557, 1617};
    static const int32_t init_allpasstunings[4] = {225, 341, 441, 556};
    // The copy size comes from the module's arrays, so the lists above must hold at least as many
    // values. Each module gets its own copy.
    std::memcpy(m->combtunings, init_combtunings, sizeof m->combtunings);
    std::memcpy(m->allpasstunings, init_allpasstunings, sizeof m->allpasstunings);
    // Each module points at the same static record, so an effect list set through one is seen
    // through the others.
    m->gs_ieffect = &gs_ieffect_record;
    return m;
}

// Accepts null. The effect buffers and the list are released while the module still exists, and
// its memory goes last.
void destroy_reverb(mldn_struct* c, reverb_module* m) {
    if (m == nullptr) return;
    free_effect_buffers(c);
    if (m->gs_ieffect != nullptr) {
        free_effect_list(c, m->gs_ieffect->effect_list);
        // The record is static and outlives the module. Without this, the next module made would
        // find a pointer to freed nodes.
        m->gs_ieffect->effect_list = nullptr;
    }
    std::free(m);
}

// Fixed point with 24 fraction bits, cut towards zero: 0.5 becomes 8388608 and -1.5 becomes
// -25165824. The int32 result holds magnitudes below 128.
static int32_t to_coef(double v) { return static_cast<int32_t>(v * 16777216.0); }

// gain is in decibels. A is the square root of the amplitude factor, hence the 40: at 20 dB A is
// about 3.162 and the shelf settles at A * A = 10. rate must not be zero.
void calc_lowshelf_coefs(mldn_struct*, shelf_filter* f, int32_t freq, double gain, int32_t rate) {
    const double A = std::pow(10.0, gain / 40.0);
    const double w = 2.0 * M_PI * static_cast<double>(freq) / static_cast<double>(rate);
    const double cw = std::cos(w);
    const double beta = std::sqrt(A + A) * std::sin(w);
    const double a0 = (A + 1) + (A - 1) * cw + beta;
    // Terms are divided by a0 so that the filter needs no division. a1 and a2 carry the opposite
    // sign to the usual denominator, so feedback is added, not subtracted. At 0 dB A is 1, b0 is
    // 1.0, b1 is -a1 and b2 is -a2, which leaves the signal unchanged.
    f->a1 = to_coef(2 * ((A - 1) + (A + 1) * cw) / a0);
    f->a2 = to_coef(-((A + 1) + (A - 1) * cw - beta) / a0);
    f->b0 = to_coef(A * ((A + 1) - (A - 1) * cw + beta) / a0);
    f->b1 = to_coef(2 * A * ((A - 1) - (A + 1) * cw) / a0);
    f->b2 = to_coef(A * ((A + 1) - (A - 1) * cw - beta) / a0);
}

void calc_highshelf_coefs(mldn_struct*, shelf_filter* f, int32_t freq, double gain, int32_t rate) {
    const double A = std::pow(10.0, gain / 40.0);
    const double w = 2.0 * M_PI * static_cast<double>(freq) / static_cast<double>(rate);
    const double cw = std::cos(w);
    const double beta = std::sqrt(A + A) * std::sin(w);
    // The mirror of the low shelf: the cosine terms change sign, which moves the boost or cut to
    // the high end. The feedback signs follow the same convention.
    const double a0 = (A + 1) - (A - 1) * cw + beta;
    f->a1 = to_coef(-2 * ((A - 1) - (A + 1) * cw) / a0);
    f->a2 = to_coef(-((A + 1) - (A - 1) * cw - beta) / a0);
    f->b0 = to_coef(A * ((A + 1) + (A - 1) * cw + beta) / a0);
    f->b1 = to_coef(-2 * A * ((A - 1) + (A + 1) * cw) / a0);
    f->b2 = to_coef(A * ((A + 1) + (A - 1) * cw - beta) / a0);
}

// Falls back to 44100 when there is no output, no play mode or no positive rate, so the
// coefficient formulas do not divide by zero.
static int32_t effect_output_rate(mldn_struct* c) {
    const play_mode* pm = c->output != nullptr ? c->output->play_mode : nullptr;
    return pm != nullptr && pm->rate > 0 ? pm->rate : 44100;
}

void do_eq2(mldn_struct* c, int32_t* buf, int32_t count, effect_node* node) {
    auto* eq = static_cast<eq2_info*>(node->info);
    // The set-up call from convert_effect, made with a null buffer, so it must return before buf
    // is used. The output rate is read only here; a later change of rate or gain needs another
    // such call to reach the coefficients.
    if (count == -1) {
        const int32_t rate = effect_output_rate(c);
        calc_lowshelf_coefs(c, &eq->lsf, eq->low_freq, eq->low_gain, rate);
        calc_highshelf_coefs(c, &eq->hsf, eq->high_freq, eq->high_gain, rate);
        // Old filter state belongs to the previous coefficients, so both filters start again from
        // silence.
        std::memset(eq->lsf.history, 0, sizeof eq->lsf.history);
        std::memset(eq->hsf.history, 0, sizeof eq->hsf.history);
        return;
    }
    // A gain of 0 dB would leave the signal as it is, so that filter is skipped. When both run,
    // the high shelf works on the low shelf's output.
    if (eq->low_gain != 0) do_shelving_filter(buf, count, &eq->lsf);
    if (eq->high_gain != 0) do_shelving_filter(buf, count, &eq->hsf);
}

// Binds a node to its function by type and sets it up straight away. info must already be in
// place, since the set-up call reads it. Types other than effect_eq2 get a null function.
void convert_effect(mldn_struct* c, effect_node* node) {
    switch (node->effect_type) {
        case effect_eq2:
            node->effect_function = do_eq2;
            break;
        default:
            node->effect_function = nullptr;
            break;
    }
    if (node->effect_function != nullptr) node->effect_function(c, nullptr, -1, node);
}

// Appends at the tail, so effects run in the order they were pushed. The caller must keep the
// returned head, which is the new node when the list was empty. info passes to the list and is
// released with std::free, so it has to come from malloc or be null.
effect_node* push_effect(mldn_struct* c, effect_node* list, int type, void* info) {
    // Type 0 makes nothing: the list the caller holds is kept rather than
    // dropped, and the parameter block it would have owned is released.
    if (type == effect_none) {
        std::free(info);
        return list;
    }
    auto* node = static_cast<effect_node*>(safe_malloc(c, sizeof(effect_node)));
    node->effect_type = static_cast<uint8_t>(type);
    node->info = info;
    node->effect_function = nullptr;
    node->next = nullptr;
    convert_effect(c, node);
    if (list == nullptr) return node;
    effect_node* last = list;
    while (last->next != nullptr) last = last->next;
    last->next = node;
    return list;
}

void do_effect_list(mldn_struct* c, int32_t* buf, int32_t count, effect_node* list) {
    // Each node works in place on what the one before it left in buf. The walk ends at the first
    // node whose function is null.
    for (effect_node* n = list; n != nullptr && n->effect_function != nullptr; n = n->next)
        n->effect_function(c, buf, count, n);
}

void free_effect_list(mldn_struct*, effect_node* list) {
    while (list != nullptr) {
        // Read before the node is freed, since its next field is gone afterwards. A null list does
        // nothing.
        effect_node* next = list->next;
        list->effect_function = nullptr;
        std::free(list->info);
        std::free(list);
        list = next;
    }
}

