// Combining zones: every preset zone, with the zones of the instrument it
// names, becomes one sample description per key range (per key for drum
// presets), with envelopes, LFOs, filter and pitch in the synthesizer's units.
//
// The file's numbers are checked here: instrument and sample indexes against
// the header arrays, sample positions against the "smpl" chunk, loop points
// against the sample. A zone that fails is left out with a message; the
// preset keeps its other zones.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/instrum.h"
#include "instruments/sf_build.h"
#include "core/player_record.h"
#include "core/tables.h"

namespace {

// 2^(-i/160) to six significant digits: 0.5 at 160 cB, 0.015625 at 960.
const std::array<double, 961>& amp_table() {
    // Built once, on the first call. Printing and reading back rounds each entry, so a[1] holds
    // 0.995677 and not the full double.
    static const std::array<double, 961> t = [] {
        std::array<double, 961> a{};
        for (int i = 0; i <= 960; i++) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%.6g", std::pow(2.0, -i / 160.0));
            a[static_cast<size_t>(i)] = std::strtod(buf, nullptr);
        }
        return a;
    }();
    return t;
}

// PARSE_STOP travels up through parse_layer and ends load_font's walk over the preset. A zone that
// is merely skipped returns PARSE_OK, so its neighbours are still read.
enum parse_result { PARSE_OK, PARSE_STOP };

// A zone that names neither an instrument nor a sample holds defaults for its neighbours; an empty
// zone counts as one too. The callers ask this of the first zone of a list and then start their
// loop at the second.
bool is_global(const sf_layer* layer) {
    if (layer->generator_count == 0) return true;
    for (int i = 0; i < layer->generator_count; i++) {
        int op = layer->generators[i].oper;
        if (op == SF_instrument || op == SF_sampleId) return false;
    }
    return true;
}

void clear_table(layer_table* t) { std::memset(t, 0, sizeof *t); }

// Generator numbers the table does not hold are ignored.
void set_to_table(layer_table* t, const sf_layer* layer, uint8_t marker) {
    // The marker tells where a value came from: 1 for the global zone, 2 for the zone itself. The
    // global zone is written first, so the zone's own amounts replace it; a generator repeated
    // within one zone keeps its last amount.
    for (int i = 0; i < layer->generator_count; i++) {
        int op = layer->generators[i].oper;
        if (op < 0 || op >= SF_GENERATOR_COUNT) continue;
        t->val[op] = layer->generators[i].amount;
        t->set[op] = marker;
    }
}

// Fills in default amounts but leaves their set marks at 0, so make_info can still tell a default
// from an amount given in the file.
void set_rest(layer_table* t, bool sbk) {
    for (int i = 0; i < SF_GENERATOR_COUNT; i++)
        if (!t->set[i]) t->val[i] = sbk ? layer_items[i].sbk_defv : layer_items[i].defv;
}

// A range packs its low end in the low byte and its high end in the high byte: keys 36..60 are
// stored as 60 * 256 + 36 = 15396.
int range_low(int16_t v) { return static_cast<uint16_t>(v) & 0xFF; }
int range_high(int16_t v) { return (static_cast<uint16_t>(v) >> 8) & 0xFF; }

// Rejects the empty ranges that merge_table can produce, and ends above 127, which would not fit
// the int8_t keys or index freq_table in make_info.
bool sane_range(const layer_table* t, int g) {
    int lo = range_low(t->val[g]), hi = range_high(t->val[g]);
    return lo < 128 && hi < 128 && lo <= hi;
}

bool is_sbk(const SFInsts* entry) { return entry->version == 1; }

const char* preset_name(const soundfont_data* sf, int pridx) { return sf->presets[pridx].name; }

parse_result parse_layer(mldn_struct* c, SFInsts* entry, soundfont_data* sf, int pridx, layer_table* tbl,
                         int level);

void make_patch(mldn_struct* c, SFInsts* entry, soundfont_data* sf, int pridx, const layer_table* tbl);

}  // namespace

// extern gives the constant external linkage. The pointer is set during this file's dynamic
// initialization, so static initializers elsewhere must not rely on it.
extern const double* const cb_to_amp_table = amp_table().data();

// Lays the upper level's amounts (src, the preset side) over the lower level's (dst, the
// instrument side). Generators that src does not set leave dst as it was, defaults included.
void merge_table(const SFInsts* entry, layer_table* dst, const layer_table* src) {
    for (int i = 0; i < SF_GENERATOR_COUNT; i++) {
        if (!src->set[i]) continue;
        if (is_sbk(entry)) {
            // In version 1 fonts the instrument's own amount wins, except for the two ranges,
            // where the preset's range replaces it outright.
            if (!dst->set[i] || i == SF_keyRange || i == SF_velRange) dst->val[i] = src->val[i];
        } else {
            switch (layer_items[i].copy) {
            case L_INHRT:
                // The preset amount is an offset. Where the instrument gave nothing, it is added
                // to the default that set_rest left in val. The sum is cut back to 16 bits.
                dst->val[i] = static_cast<int16_t>(dst->val[i] + src->val[i]);
                break;
            case L_OVWRT:
                dst->val[i] = src->val[i];
                break;
            case L_RANGE:
                if (!dst->set[i]) {
                    dst->val[i] = src->val[i];
                } else {
                    // Two ranges are intersected: 0..60 with 48..127 gives 48..60. Ranges that do
                    // not meet, such as 0..40 and 50..127, give 50..40, which sane_range then
                    // turns down.
                    int lo = std::max(range_low(dst->val[i]), range_low(src->val[i]));
                    int hi = std::min(range_high(dst->val[i]), range_high(src->val[i]));
                    dst->val[i] = static_cast<int16_t>(lo | (hi << 8));
                }
                break;
            case L_PRSET:
            case L_INSTR:
                if (!dst->set[i]) dst->val[i] = src->val[i];
                break;
            }
        }
        // An amount that came from the preset alone now counts as set for make_info; an existing
        // mark of 1 or 2 is kept.
        if (!dst->set[i]) dst->set[i] = 1;
    }
}

// Walks the zones of one preset and hands each, completed with the global zone, to parse_layer. A
// preset without zones adds nothing.
void load_font(mldn_struct* c, SFInsts* entry, soundfont_data* sf, int pridx) {
    sf_preset_header* ph = &sf->presets[pridx];
    if (ph->layer_count <= 0 || ph->layers == nullptr) return;
    const sf_layer* global = is_global(&ph->layers[0]) ? &ph->layers[0] : nullptr;
    for (int j = global != nullptr ? 1 : 0; j < ph->layer_count; j++) {
        layer_table tbl;
        // The table starts empty for each zone, so that amounts of the previous zone do not leak
        // into this one.
        clear_table(&tbl);
        if (global != nullptr) set_to_table(&tbl, global, 1);
        set_to_table(&tbl, &ph->layers[j], 2);
        if (parse_layer(c, entry, sf, pridx, &tbl, 0) == PARSE_STOP) return;
    }
}

namespace {

// Expands one table that names an instrument: every zone of that instrument is merged with tbl and
// either becomes a sample description or is followed one level further down.
parse_result parse_layer(mldn_struct* c, SFInsts* entry, soundfont_data* sf, int pridx, layer_table* tbl,
                         int level) {
    // Levels 0 and 1 are allowed. The limit ends the recursion when instruments lead back to each
    // other.
    if (level >= 2) {
        std::fprintf(stderr, "parse_layer: too deep instrument level\n");
        return PARSE_STOP;
    }
    if (!tbl->set[SF_instrument]) return PARSE_OK;
    // Amounts are stored signed, but an index is unsigned: 40000 is held as -25536 and needs the
    // cast to come back.
    int inst = static_cast<uint16_t>(tbl->val[SF_instrument]);
    if (inst >= sf->instrument_count) {
        cmsg(c, msg_warning, level_verbose, "%s: preset %d (%s): no instrument %d, zone skipped", entry->file_name,
             pridx, preset_name(sf, pridx), inst);
        return PARSE_OK;
    }
    const sf_instrument_header* ih = &sf->instruments[inst];
    if (ih->layer_count <= 0 || ih->layers == nullptr) return PARSE_OK;
    const sf_layer* global = is_global(&ih->layers[0]) ? &ih->layers[0] : nullptr;
    for (int j = global != nullptr ? 1 : 0; j < ih->layer_count; j++) {
        layer_table ctbl;
        clear_table(&ctbl);
        if (global != nullptr) set_to_table(&ctbl, global, 1);
        set_to_table(&ctbl, &ih->layers[j], 2);
        if (ctbl.set[SF_sampleId]) {
            // Defaults must go in before the merge, since additive preset amounts are offsets to
            // them.
            set_rest(&ctbl, is_sbk(entry));
            merge_table(entry, &ctbl, tbl);
            // The conversion to SF2 units follows the merge, so both levels are combined in the
            // font's own units. Defaults, not being marked as set, are left as they stand.
            if (is_sbk(entry))
                for (int g = 0; g < SF_GENERATOR_COUNT; g++)
                    if (ctbl.set[g]) ctbl.val[g] = static_cast<int16_t>(sbk_to_sf2(g, ctbl.val[g]));
            if (sane_range(&ctbl, SF_keyRange) && sane_range(&ctbl, SF_velRange)) make_patch(c, entry, sf, pridx, &ctbl);
        } else {
            // No defaults are filled in here: this table becomes the upper level of the next call,
            // and a default added now would be counted a second time there.
            merge_table(entry, &ctbl, tbl);
            if (sane_range(&ctbl, SF_keyRange) && sane_range(&ctbl, SF_velRange))
                if (parse_layer(c, entry, sf, pridx, &ctbl, level + 1) == PARSE_STOP) return PARSE_STOP;
        }
    }
    return PARSE_OK;
}

// Returns the entry for the bank, preset and key, adding one at the head of its hash chain if
// there is none. An existing entry keeps the order and name of the zone that first created it.
// Melodic presets use keynote -1.
sf_preset_entry* find_or_add_preset(mldn_struct* c, SFInsts* entry, int bank, int preset, int keynote, int order,
                                    int name_index) {
    unsigned h = sf_preset_hash(bank, preset, keynote);
    for (sf_preset_entry* p = entry->preset_hash[h]; p != nullptr; p = p->next)
        if (p->bank == bank && p->preset == preset && (keynote == -1 || p->keynote == keynote)) return p;
    auto* p = static_cast<sf_preset_entry*>(new_segment(c, &entry->pool, sizeof(sf_preset_entry)));
    std::memset(p, 0, sizeof *p);
    p->bank = bank;
    p->preset = preset;
    p->keynote = keynote;
    p->order = order;
    p->name_index = name_index;
    p->next = entry->preset_hash[h];
    entry->preset_hash[h] = p;
    return p;
}

// Before the first sample that starts later, after those of the same start.
// Zones mostly come in file order, so the tail is the usual place.
void insert_sample(sf_preset_entry* p, sf_sample_entry* s) {
    // The list stays sorted by data_start; load_from_file depends on that to find samples that
    // share data by looking back over one run of equal starts.
    p->sample_count++;
    if (p->sample_tail == nullptr || p->sample_tail->data_start <= s->data_start) {
        s->next = nullptr;
        if (p->sample_tail != nullptr)
            p->sample_tail->next = s;
        else
            p->sample_list = s;
        p->sample_tail = s;
        return;
    }
    // The tail starts later than s here, so the search stops at the tail at the latest and needs
    // no null test. Since s goes in before it, sample_tail stays valid.
    sf_sample_entry** link = &p->sample_list;
    while ((*link)->data_start <= s->data_start) link = &(*link)->next;
    s->next = *link;
    *link = s;
}

// Turns one merged zone into sample entries in the font's pool. The caller has checked both
// ranges; the sample index is checked here, before make_info uses it.
void make_patch(mldn_struct* c, SFInsts* entry, soundfont_data* sf, int pridx, const layer_table* tbl) {
    int sidx = static_cast<uint16_t>(tbl->val[SF_sampleId]);
    if (sidx >= sf->sample_count) {
        cmsg(c, msg_warning, level_verbose, "%s: preset %d (%s): no sample %d, zone skipped", entry->file_name,
             pridx, preset_name(sf, pridx), sidx);
        return;
    }
    const sf_sample_header* sh = &sf->samples[sidx];
    // The data of a ROM sample lie in the sound hardware and not in the file, so there is nothing
    // to load.
    if (sh->sample_type & SF_SAMPLE_ROM) {
        cmsg(c, msg_info, level_detail, "preset %d is ROM sample: 0x%x", pridx, sh->sample_type);
        return;
    }
    int bank = sf->presets[pridx].bank;
    int preset = sf->presets[pridx].preset;
    bool drum = bank == SF_DRUM_BANK;
    // A drum zone on keys 35..36 makes two entries, with keynotes 35 and 36. A melodic zone passes
    // through the loop once, with k = -1.
    int k_first = drum ? range_low(tbl->val[SF_keyRange]) : -1;
    int k_last = drum ? range_high(tbl->val[SF_keyRange]) : -1;
    for (int k = k_first; k <= k_last; k++) {
        cmsg(c, msg_info, level_debug, "SF make inst pridx=%d bank=%d preset=%d keynote=%d", pridx, bank, preset, k);
        if (is_excluded(entry, bank, preset, k)) {
            cmsg(c, msg_info, level_debug, " * Excluded");
            continue;
        }
        if (entry->sample_entry_count >= SF_MAX_SAMPLE_ENTRIES) {
            // The counter goes on rising past the limit, so the equality holds a single time and
            // the message is not repeated for later zones.
            if (entry->sample_entry_count++ == SF_MAX_SAMPLE_ENTRIES)
                cmsg(c, msg_warning, level_essential, "%s: more than %d zones, the rest are left out",
                     entry->file_name, SF_MAX_SAMPLE_ENTRIES);
            return;
        }
        // The description is built on the stack first: a zone that make_info refuses then leaves
        // neither an empty preset entry nor unused pool memory behind.
        sf_sample_entry info;
        std::memset(static_cast<void*>(&info), 0, sizeof info);
        if (drum) info.v.fixed_note = static_cast<int8_t>(k);
        if (!make_info(c, entry, sf, &info, tbl)) return;  // the same for every key
        int order = is_ordered(entry, bank, preset, k);
        if (order == -1) order = entry->def_order;
        sf_preset_entry* p = find_or_add_preset(c, entry, bank, preset, k, order, pridx);
        auto* s = static_cast<sf_sample_entry*>(new_segment(c, &entry->pool, sizeof(sf_sample_entry)));
        std::memcpy(static_cast<void*>(s), &info, sizeof info);
        insert_sample(p, s);
        entry->sample_entry_count++;
    }
}

// ---- unit conversions ------------------------------------------------------

int32_t clamp_to_int32(double v) {
    // Casting a double outside the int32_t range is undefined behaviour, so both ends are cut off
    // before the cast.
    if (!(v > -2147483648.0)) return INT32_MIN;  // also NaN
    if (v >= 2147483647.0) return INT32_MAX;
    return static_cast<int32_t>(v);
}

// Timecents to milliseconds: 0 gives 1000, 1200 gives 2000 and -1200 gives 500. The value -12000
// stands for no time at all, not for the 0.98 ms the formula would give.
double to_msec(int timecent) { return timecent == -12000 ? 0.0 : std::pow(2.0, timecent / 1200.0) * 1000.0; }

// The upper limit stays one below 0x40000000, the value used for instantaneous stages. The lower
// limit of 1 keeps a very slow stage moving instead of rounding its rate to zero.
int32_t finish_rate(mldn_struct* c, double rate) {
    if (c->instrum->fast_decay) rate *= 2;
    if (rate > 0x3FFFFFFF) return 0x3FFFFFFF;
    if (rate < 1) return 1;
    return static_cast<int32_t>(rate);
}

// Envelope change per control step for covering diff in the given time. The shift by 14 matches
// the scale of the offsets in copy_envelopes. With 44100 Hz output, a control ratio of 44 and
// timecent 0 (one second), a diff of 0xFFFF gives 1071290 per step.
int32_t to_rate(mldn_struct* c, int32_t diff, int timecent) {
    if (timecent == -12000) return 0x40000000;  // instantaneous
    if (diff <= 0) diff = 1;
    double rate = static_cast<double>(static_cast<int64_t>(diff) << 14) * loader_control_ratio(c) /
                  loader_output_rate(c) / std::pow(2.0, timecent / 1200.0);
    return finish_rate(c, rate);
}

// The same rate as to_rate, from a time in milliseconds. It serves the release override and the
// modulation stages whose times are added together first.
int32_t calc_rate(mldn_struct* c, int32_t diff, double msec) {
    if (msec == 0) return 0x40000000;
    if (diff <= 0) diff = 1;
    double rate = static_cast<double>(static_cast<int64_t>(diff) << 14) / loader_output_rate(c) *
                  loader_control_ratio(c) * 1000.0 / msec;
    return finish_rate(c, rate);
}

// Maps 0..1000 below full level to 0xFFFD..0: 500 gives 32766. The top stays under the 0xFFFF and
// 0xFFFE that copy_envelopes uses for attack and hold, so the levels keep descending.
int32_t calc_sustain(int v) {
    if (v <= 0) return 0xFFFD;
    if (v >= 1000) return 0;
    return (1000 - v) * 0xFFFD / 1000;
}

// At 44100 Hz, 10 ms are 441 samples. The largest timecent amounts give more samples than an
// int32_t can hold, hence the clamp.
int32_t delay_samples(mldn_struct* c, double msec) { return clamp_to_int32(loader_output_rate(c) * msec * 0.001); }

// Fills both envelopes, the volume one from the Env2 generators and the modulation one from Env1.
void convert_volume_envelope(mldn_struct* c, sf_sample_entry* vp, const layer_table* t) {
    const int32_t modify_release = c->instrum->modify_release;
    vp->vol_attack = to_rate(c, 0xFFFF, t->val[SF_attackEnv2]);
    // Holding is a fall of one unit, from 0xFFFF to 0xFFFE, stretched over the hold time.
    vp->vol_hold = to_rate(c, 1, t->val[SF_holdEnv2]);
    vp->vol_sustain = calc_sustain(t->val[SF_sustainEnv2]);
    // The decay time is that of a fall over the whole range: a sustain
    // level part of the way down is reached in that part of the time.
    vp->vol_decay = to_rate(c, 0xFFFD, t->val[SF_decayEnv2]);
    // A nonzero modify_release is a time in milliseconds that replaces the font's release time,
    // here and in the modulation envelope below.
    vp->vol_release = modify_release ? calc_rate(c, 0xFFFF, modify_release) : to_rate(c, 0xFFFF, t->val[SF_releaseEnv2]);
    vp->v.envelope_delay = delay_samples(c, to_msec(t->val[SF_delayEnv2]));

    double attack = to_msec(t->val[SF_attackEnv1]);
    double hold = to_msec(t->val[SF_holdEnv1]);
    double delay = to_msec(t->val[SF_delayEnv1]);
    int to_fc = t->val[SF_env1ToFilterFc];
    // A strong cutoff sweep with a short attack sounds better as a hold.
    if (attack != 0 && to_fc / attack > 300) {
        // With a sweep of 6000 and an attack of 10 ms the quotient is 600, so the attack becomes 0
        // and its 10 ms lengthen the hold. The later stages still begin at the same time.
        hold += attack;
        attack = 0;
    }
    if (delay != 0 && to_fc > 1200) {
        hold += delay;
        delay = 0;
    }
    vp->mod_attack = calc_rate(c, 0xFFFF, attack);
    vp->mod_hold = calc_rate(c, 1, hold);
    vp->mod_sustain = calc_sustain(t->val[SF_sustainEnv1]);
    vp->mod_decay = to_rate(c, 0xFFFD, t->val[SF_decayEnv1]);
    vp->mod_release = modify_release ? calc_rate(c, 0xFFFF, modify_release) : to_rate(c, 0xFFFF, t->val[SF_releaseEnv1]);
    vp->v.modenv_delay = delay_samples(c, delay);
}

// The result is in thousandths of a hertz: 0 cents gives 8176, that is 8.176 Hz. Very low amounts
// round down to 0; -16000 does.
int32_t lfo_freq(int cents) { return clamp_to_int32(std::pow(2.0, cents / 1200.0) * 8176.0); }

}  // namespace

// Fills vp from a merged table whose sample index and ranges the caller has checked. Returns
// false, after a message, when the data position is unusable.
bool make_info(mldn_struct* c, SFInsts* entry, const soundfont_data* sf, sf_sample_entry* vp, const layer_table* t) {
    const auto Z = [t](int g) { return static_cast<int64_t>(t->val[g]); };
    const auto set = [t](int g) { return t->set[g] != 0; };
    const sf_sample_header* sh = &sf->samples[static_cast<uint16_t>(t->val[SF_sampleId])];
    sample* sp = &vp->v;
    // make_patch has already stored the drum key here, and init_sample_neutral resets the sample,
    // so the key is carried across the call.
    const int8_t fixed_note = sp->fixed_note;
    init_sample_neutral(sp);
    sp->fixed_note = fixed_note;
    const int32_t out_rate = loader_output_rate(c);
    const int32_t ctl_ratio = loader_control_ratio(c);

    // 1. Positions in frames from the start of the sample data, checked
    // against the chunk the data must come from.
    int64_t start = static_cast<int64_t>(sh->start) + Z(SF_startAddrs) + 32768 * Z(SF_startAddrsHi);
    // The Hi generators count in steps of 32768 frames: a coarse 2 with a fine 100 moves the
    // position by 65636. The sums are made in 64 bits, so they cannot overflow.
    int64_t end = static_cast<int64_t>(sh->end) + Z(SF_endAddrs) + 32768 * Z(SF_endAddrsHi);
    const int64_t smpl_frames = sf->sample_size / 2;
    if (start < 0 || start > smpl_frames || end < start) {
        cmsg(c, msg_warning, level_verbose, "%s: sample %s: data %lld..%lld outside the sample chunk, zone skipped",
             entry->file_name, sh->name, static_cast<long long>(start), static_cast<long long>(end));
        return false;
    }
    // An end beyond the chunk is shortened rather than refused. It stays at or after start,
    // because start was checked against the same limit.
    if (end > smpl_frames) {
        cmsg(c, msg_warning, level_verbose, "%s: sample %s: end %lld past the sample chunk, cut", entry->file_name,
             sh->name, static_cast<long long>(end));
        end = smpl_frames;
    }
    int64_t len = end - start;
    if (len + 1 > MAX_SAMPLE_FRAMES) {
        cmsg(c, msg_warning, level_normal, "%s: sample %s of %lld frames cut to %u frames", entry->file_name,
             sh->name, static_cast<long long>(len), MAX_SAMPLE_FRAMES - 1);
        len = MAX_SAMPLE_FRAMES - 1;
    }
    int64_t loop_start = static_cast<int64_t>(sh->loop_start) + Z(SF_startloopAddrs) + 32768 * Z(SF_startloopAddrsHi) - start;
    int64_t loop_end = static_cast<int64_t>(sh->loop_end) + Z(SF_endloopAddrs) + 32768 * Z(SF_endloopAddrsHi) - start;
    // One frame more than the file supplies; load_from_file allocates the extra frame.
    int64_t data_length = len + 1;
    // With len = 1000, a loop end of 5000 or of -3 becomes 1001. loop_end is then at least 0,
    // which the clamp of loop_start needs for its bounds.
    if (loop_end < 0 || loop_end > len + 1) loop_end = len + 1;  // compared unsigned
    loop_start = std::clamp<int64_t>(loop_start, 0, loop_end);
    // From here on positions are bytes in the file: two per frame, counted from where the sample
    // data begin.
    vp->data_start = static_cast<int32_t>(start * 2 + entry->sample_position);
    vp->data_bytes = static_cast<int32_t>(len * 2);

    // 2.
    sp->sample_rate = static_cast<int32_t>(std::clamp<uint32_t>(sh->sample_rate, 400, 50000));
    sp->modes = smode_16bit;

    // 3. Volume.
    double amp = 1.0;
    // An attenuation of 160 halves the volume. Negative amounts count as 0, and those above 960 as
    // 960.
    if (set(SF_initAtten) && Z(SF_initAtten) != 0)
        amp = cb_to_amp_table[std::clamp<int64_t>(Z(SF_initAtten), 0, 960)];
    sp->volume = amp * entry->amp_tune;

    // 4. Envelopes.
    convert_volume_envelope(c, vp, t);
    sp->modes |= smode_envelope;

    // 5. Loop mode.
    int mode = static_cast<int>(Z(SF_sampleFlags));
    // Modes 1 and 3 both loop; mode 3 also drops the data behind the loop end. In other modes the
    // loop is parked on the extra last frame.
    if (mode == 1 || mode == 3) {
        sp->modes |= smode_looping | smode_sustain;
        if (mode == 3) data_length = loop_end;
    } else {
        loop_start = len;
        loop_end = len + 1;
    }
    sp->loop_start = static_cast<uint32_t>(loop_start) << FRACTION_BITS;
    sp->loop_end = static_cast<uint32_t>(loop_end) << FRACTION_BITS;
    sp->data_length = static_cast<uint32_t>(data_length) << FRACTION_BITS;
    clamp_sample_positions(c, sp, static_cast<uint32_t>(len + 1), sh->name);

    // 6. Neutral values of what SoundFonts do not describe.
    sp->vel_to_fc = -2400;
    sp->key_to_fc = 0;
    sp->vel_to_resonance = 0;
    sp->envelope_velf_base = 64;
    sp->modenv_velf_base = 64;
    sp->key_to_fc_base = 60;
    sp->vel_to_fc_threshold = 64;
    sp->source_type = instrument_soundfont;

    // 7. Key and velocity ranges.
    if (set(SF_keyRange)) {
        vp->low_key = static_cast<int8_t>(range_low(t->val[SF_keyRange]));
        vp->high_key = static_cast<int8_t>(range_high(t->val[SF_keyRange]));
    } else {
        vp->low_key = 0;
        vp->high_key = 127;
    }
    sp->low_freq = freq_table[vp->low_key];
    sp->high_freq = freq_table[vp->high_key];
    if (set(SF_velRange)) {
        sp->low_velocity = static_cast<uint8_t>(range_low(t->val[SF_velRange]));
        sp->high_velocity = static_cast<uint8_t>(range_high(t->val[SF_velRange]));
    }
    // Applied after the drum key was restored, so a keynum in the font takes precedence over it.
    // An amount of -1 has the low byte 255 and is ignored.
    if (set(SF_keynum) && range_low(t->val[SF_keynum]) < 128)
        sp->fixed_note = static_cast<int8_t>(range_low(t->val[SF_keynum]));
    if (set(SF_velocity) && Z(SF_velocity) != 0)
        cmsg(c, msg_info, level_detail, "error: fixed-velocity is not supported.");

    // 8. Panning.
    int64_t pan = Z(SF_pan);
    // An explicit pan wins over the stereo side of the sample: -500 gives 0, 500 gives 127, and a
    // mono sample with pan 0 gives 63. A right or left sample with pan 0 goes fully to its side.
    if (sh->sample_type == SF_SAMPLE_MONO || pan != 0) {
        sp->panning = static_cast<int8_t>(pan < -500 ? 0 : pan > 500 ? 127 : (pan + 500) * 127 / 1000);
    } else if (sh->sample_type == SF_SAMPLE_RIGHT) {
        sp->panning = 127;
    } else if (sh->sample_type == SF_SAMPLE_LEFT) {
        sp->panning = 0;
    } else if (sh->sample_type == SF_SAMPLE_LINKED) {
        cmsg(c, msg_error, level_verbose, "error: linkedSample is not supported.");
    }

    // 9. Key follow of the envelope stages.
    if (set(SF_autoHoldEnv2)) sp->envelope_keyf[1] = t->val[SF_autoHoldEnv2];
    if (set(SF_autoDecayEnv2)) sp->envelope_keyf[2] = t->val[SF_autoDecayEnv2];
    if (set(SF_autoHoldEnv1)) sp->modenv_keyf[1] = t->val[SF_autoHoldEnv1];
    if (set(SF_autoDecayEnv1)) sp->modenv_keyf[2] = t->val[SF_autoDecayEnv1];

    // 10. Filter.
    if (c->playmidi->opt_voice_lpf) {
        // This changes the font entry itself, so the permission stays on for the zones that
        // follow.
        entry->def_cutoff_allowed = 1;
        entry->def_resonance_allowed = 1;
    }
    int64_t fc = Z(SF_initialFilterFc);
    bool fc_set = set(SF_initialFilterFc);
    if (fc < 0) {
        fc = 0;
        fc_set = false;
    }
    vp->cutoff_freq = 0;
    // The accepted amounts run from about 19 Hz (1500) to 19912 Hz (13500). Outside them
    // cutoff_freq stays 0.
    if (entry->def_cutoff_allowed && fc_set && fc >= 1500 && fc <= 13500) {
        double cutoff = static_cast<int32_t>(std::pow(2.0, fc / 1200.0) * 8.176);
        // Without a modulation envelope at play time, its full upward sweep is built into the
        // fixed cutoff: 6000 gives 261 Hz, and a sweep of 1200 raises that to 522.
        if (!c->playmidi->opt_mod_envelope && set(SF_env1ToFilterFc) && Z(SF_env1ToFilterFc) > 0) {
            // Capped before the conversion: a large amount would not fit.
            double boosted = cutoff * std::pow(2.0, Z(SF_env1ToFilterFc) / 1200.0);
            cutoff = boosted > 20000 ? 20000 : static_cast<int32_t>(boosted);
        }
        vp->cutoff_freq = static_cast<int32_t>(cutoff);
    }
    if (entry->def_resonance_allowed && set(SF_initialFilterQ)) vp->resonance = t->val[SF_initialFilterQ];

    // 11. Root key and tuning.
    sp->scale_tuning = t->val[SF_scaleTuning];
    int64_t root, tune;
    // The pitch is in cents: 6075 first gives root 60 and tune -75, then root 61 and tune 25, so
    // the root is the nearest key.
    if (is_sbk(entry) && set(SF_samplePitch)) {
        root = Z(SF_samplePitch) / 100;
        tune = (-Z(SF_samplePitch)) % 100;
        if (tune <= -50) {
            tune += 100;
            root++;
        }
        if (sp->scale_tuning == 50) tune /= 2;
    } else {
        root = sh->original_key;
        tune = sh->pitch_correction;
    }
    // With the header's key as root this simply yields the rootKey amount. With a root from
    // samplePitch it shifts that root by the difference between the two keys.
    if (set(SF_rootKey)) root += Z(SF_rootKey) - sh->original_key;
    tune += Z(SF_fineTune) + 100 * Z(SF_coarseTune);
    if (root >= vp->high_key + 60) root -= 60;
    // The key the scale tuning pivots on: the root key the sample plays at,
    // before the tuning moves its pitch.
    sp->scale_root = static_cast<int8_t>(std::clamp<int64_t>(root, 0, 127));
    // Without a modulation envelope the pitch is fixed at its sustain level: 200 cents with a
    // sustain amount of 250 add 150.
    if (!c->playmidi->opt_mod_envelope) tune += Z(SF_env1ToPitch) * (1000 - Z(SF_sustainEnv1)) / 1000;
    sp->tremolo_to_pitch = set(SF_lfo1ToPitch) ? t->val[SF_lfo1ToPitch] : 0;
    sp->tremolo_to_fc = set(SF_lfo1ToFilterFc) ? t->val[SF_lfo1ToFilterFc] : 0;
    sp->modenv_to_pitch = set(SF_env1ToPitch) ? t->val[SF_env1ToPitch] : 0;
    sp->modenv_to_fc = set(SF_env1ToFilterFc) ? t->val[SF_env1ToFilterFc] : 0;

    // 12. Root frequency: whole semitones into the key, the rest (-99..0
    // cents) through the fine bend table.
    root -= tune / 100;
    // A root of 60 with tune 130 becomes 59 and 30, then 58 and -70. The rest must not be
    // positive, since c_index below is its negative: -70 gives 179.
    tune %= 100;
    if (tune > 0) {
        tune -= 100;
        root--;
    }
    // Beyond this the tables have no entry; such a tuning is nonsense anyway.
    root = std::clamp<int64_t>(root, -127, 254);
    int c_index = static_cast<int>((-256 * tune) / 100);
    double f;
    if (root < 0)
        f = freq_table[0] / bend_coarse[-root];
    else if (root > 127)
        f = freq_table[127] * bend_coarse[root - 127];
    else
        f = freq_table[root];
    sp->root_freq = clamp_to_int32(f * bend_fine[c_index]);
    vp->root_key = static_cast<int16_t>(root);
    vp->tune = static_cast<int16_t>(tune);

    // 13. Tremolo.
    if (set(SF_lfo1ToVolume)) {
        int64_t depth = Z(SF_lfo1ToVolume);
        // An amount of 60 gives 127 of 256, and the sign is put back afterwards.
        int16_t d = static_cast<int16_t>((1.0 - std::pow(10.0, -std::fabs(static_cast<double>(depth)) / 200.0)) * 256);
        sp->tremolo_depth = static_cast<int16_t>(depth < 0 ? -d : d);
        int64_t freq = set(SF_freqLfo1) ? lfo_freq(t->val[SF_freqLfo1]) : 0;
        // At 44100 Hz, a control ratio of 44 and 8176 thousandths of a hertz, this is (44 * 8176
        // >> 5) / 44 = 255. Without a frequency the increment is 0.
        sp->tremolo_phase_increment = static_cast<int32_t>(
            std::min<int64_t>(((out_rate / 1000) * freq >> 5) / ctl_ratio, INT32_MAX));
        sp->tremolo_delay = delay_samples(c, to_msec(t->val[SF_delayLfo1]));
    }

    // 14. Vibrato.
    if (set(SF_lfo2ToPitch)) {
        sp->vibrato_depth = static_cast<int16_t>(std::clamp<int64_t>((Z(SF_lfo2ToPitch) * 256) / 400, -255, 255));
        if (set(SF_freqLfo2)) {
            int64_t freq = lfo_freq(t->val[SF_freqLfo2]);
            // lfo_freq can round down to 0, which would divide by zero in the next line.
            if (freq == 0) freq = 1;
            // Output samples per 64th of a vibrato cycle: 44100 Hz and 8.176 Hz give 84.
            sp->vibrato_control_ratio = static_cast<int32_t>((static_cast<int64_t>(out_rate) * 1000) / (freq * 64));
        }
        sp->vibrato_delay = delay_samples(c, to_msec(t->val[SF_delayLfo2]));
    } else {
        sp->vibrato_control_ratio = 0;
    }
    return true;
}
