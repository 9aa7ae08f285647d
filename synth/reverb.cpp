#include "synth/reverb.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "output/output.h"

// The GS insertion effect is one record for the whole process.
static insertion_effect_status gs_ieffect_record;

reverb_module* new_reverb(mldn_struct* c) {
    auto* m = static_cast<reverb_module*>(safe_malloc(c, sizeof(reverb_module)));
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    m->gs_ieffect = &gs_ieffect_record;
    return m;
}

void destroy_reverb(mldn_struct* c, reverb_module* m) {
    if (m == nullptr) return;
    free_effect_buffers(c);
    if (m->gs_ieffect != nullptr) {
        free_effect_list(c, m->gs_ieffect->effect_list);
        m->gs_ieffect->effect_list = nullptr;
    }
    std::free(m);
}

static int32_t to_coef(double v) { return static_cast<int32_t>(v * 16777216.0); }

void calc_lowshelf_coefs(mldn_struct*, shelf_filter* f, int32_t freq, double gain, int32_t rate) {
    const double A = std::pow(10.0, gain / 40.0);
    const double w = 2.0 * M_PI * static_cast<double>(freq) / static_cast<double>(rate);
    const double cw = std::cos(w);
    const double beta = std::sqrt(A + A) * std::sin(w);
    const double a0 = (A + 1) + (A - 1) * cw + beta;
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
    const double a0 = (A + 1) - (A - 1) * cw + beta;
    f->a1 = to_coef(-2 * ((A - 1) - (A + 1) * cw) / a0);
    f->a2 = to_coef(-((A + 1) - (A - 1) * cw - beta) / a0);
    f->b0 = to_coef(A * ((A + 1) + (A - 1) * cw + beta) / a0);
    f->b1 = to_coef(-2 * A * ((A - 1) + (A + 1) * cw) / a0);
    f->b2 = to_coef(A * ((A + 1) + (A - 1) * cw - beta) / a0);
}

static int32_t effect_output_rate(mldn_struct* c) {
    const play_mode* pm = c->output != nullptr ? c->output->play_mode : nullptr;
    return pm != nullptr && pm->rate > 0 ? pm->rate : 44100;
}

void do_eq2(mldn_struct* c, int32_t*, int32_t count, effect_node* node) {
    auto* eq = static_cast<eq2_info*>(node->info);
    if (count == -1) {
        const int32_t rate = effect_output_rate(c);
        calc_lowshelf_coefs(c, &eq->lsf, eq->low_freq, eq->low_gain, rate);
        calc_highshelf_coefs(c, &eq->hsf, eq->high_freq, eq->high_gain, rate);
        std::memset(eq->lsf.history, 0, sizeof eq->lsf.history);
        std::memset(eq->hsf.history, 0, sizeof eq->hsf.history);
        return;
    }
    // Filtering the block arrives with the shelving filter of the
    // equalizer; until then the insertion bus passes unchanged.
}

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

effect_node* push_effect(mldn_struct* c, effect_node* list, int type, void* info) {
    // Type 0 makes nothing; the list the caller holds is kept rather than
    // dropped.
    if (type == effect_none) return list;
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
    for (effect_node* n = list; n != nullptr && n->effect_function != nullptr; n = n->next)
        n->effect_function(c, buf, count, n);
}

void free_effect_list(mldn_struct*, effect_node* list) {
    while (list != nullptr) {
        effect_node* next = list->next;
        list->effect_function = nullptr;
        std::free(list->info);
        std::free(list);
        list = next;
    }
}

