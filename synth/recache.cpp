/*
 * Keeps copies of samples already resampled to particular notes. resamp_cache_reset empties the
 * cache; the refer functions then record how long each sample and note pair sounds, and
 * resamp_cache_create ranks the pairs and renders as many as fit. Afterwards resamp_cache_fetch
 * looks a pair up. The calls must come in that order, because they share the hash table, the
 * sample block and the pool in the recache record, and the next reset invalidates the entries and
 * copies handed out.
 */
#include "synth/recache.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/player.h"
#include "synth/resample.h"
#include "core/tables.h"

namespace {

void mx_resamp_cache_reset(mldn_struct* c) { resamp_cache_reset(c); }
void mx_resamp_cache_refer_on(mldn_struct* c, int v, int32_t t) { resamp_cache_refer_on(c, v, t); }
void mx_resamp_cache_refer_off(mldn_struct* c, int ch, int note, int32_t t) { resamp_cache_refer_off(c, ch, note, t); }
void mx_resamp_cache_refer_alloff(mldn_struct* c, int ch, int32_t t) { resamp_cache_refer_alloff(c, ch, t); }
void mx_resamp_cache_create(mldn_struct* c) { resamp_cache_create(c); }
resample_cache_entry* mx_resamp_cache_fetch(mldn_struct* c, sample* sp, int note) {
    return resamp_cache_fetch(c, sp, note);
}

int output_rate(mldn_struct* c) { return c->output->play_mode->rate; }

// A sample that already sounds its fixed note at the output rate is played
// in place; copying it would gain nothing.
bool at_output_pitch(mldn_struct* c, const sample* sp) {
    // A fixed_note of 0 counts as having none. The other two tests hold after pre_resample, as
    // long as the output rate is still the one it used.
    return sp->fixed_note > 0 && sp->sample_rate == output_rate(c) && sp->root_freq == freq_table[sp->fixed_note & 0x7f];
}

// Vibrato changes the step all the time and a ping-pong loop runs backwards:
// neither can be played from a copy at one fixed pitch.
bool cacheable(mldn_struct* c, const sample* sp) {
    return sp->vibrato_control_ratio == 0 && !(sp->modes & smode_pingpong) && !at_output_pitch(c, sp);
}

// The sum is unsigned, so the remainder is a valid index from 0 to RESAMPLE_CACHE_HASH - 1 even
// when the addition wraps.
int hash_of(const sample* sp, int note) {
    uint32_t a = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(sp));
    return static_cast<int>((a + static_cast<uint32_t>(note)) % RESAMPLE_CACHE_HASH);
}

resample_cache_entry* find_entry(recache_module* m, const sample* sp, int note) {
    for (resample_cache_entry* p = m->cache_hash[hash_of(sp, note)]; p != nullptr; p = p->next)
        if (p->sample == sp && p->note == note) return p;
    return nullptr;
}

// Adds in 64 bits so the sum itself cannot overflow at these sizes. Only the upper end is clamped,
// so d must not take the result below INT32_MIN.
int32_t saturating_add(int32_t a, int64_t d) {
    int64_t s = static_cast<int64_t>(a) + d;
    return s > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s);
}

int16_t clamp16(int v) { return static_cast<int16_t>(std::clamp(v, -32768, 32767)); }

// Stable insertion sort by ascending cost.
void insort_cache_array(resample_cache_entry** a, long n) {
    for (long i = 1; i < n; i++) {
        resample_cache_entry* x = a[i];
        long j = i - 1;
        while (j >= 0 && x->cost < a[j]->cost) {
            a[j + 1] = a[j];
            j--;
        }
        a[j + 1] = x;
    }
}

// Quicksort around the middle element's cost; short ranges are finished by
// the insertion sort.
void qsort_cache_array(resample_cache_entry** a, long first, long last) {
    while (last - first + 1 >= 21) {
        const double pivot = a[first + (last - first) / 2]->cost;
        long i = first, j = last;
        // Neither scan needs a bounds check: the pivot stops both on the first round, and elements
        // already swapped stop them later. The loop ends with i == j on an element equal to the
        // pivot, which is in its place, or with i == j + 1.
        for (;;) {
            while (a[i]->cost < pivot) i++;
            while (pivot < a[j]->cost) j--;
            if (i >= j) break;
            std::swap(a[i], a[j]);
            i++;
            j--;
        }
        // Recurse into the smaller side, loop on the larger.
        if (i - first < last - j) {
            // Recursing only into the smaller side keeps the stack depth near log2 of the range
            // length, even when the pivots split badly.
            qsort_cache_array(a, first, i - 1);
            first = j + 1;
        } else {
            qsort_cache_array(a, j + 1, last);
            last = i - 1;
        }
    }
    if (last > first) insort_cache_array(a + first, last - first + 1);
}

// Resamples an entry's pair into the cache block; 0 made, 1 not made.
int cache_resampling(mldn_struct* c, resample_cache_entry* p) {
    recache_module* m = c->recache;
    const sample* sp = p->sample;
    uint32_t ls = 0, le = 0, len = 0;
    // The ratio is in source frames per output frame, while the loop points and length come back
    // in 12-bit fixed point. A pair that cannot be rendered yields length 0 and is refused below.
    const double a = sample_resamp_info(c, sp, p->note, &ls, &le, &len);
    const int32_t n = static_cast<int32_t>(len >> FRACTION_BITS);
    // One frame beyond n is reserved, for the closing zero of a one-shot or the guard sample of a
    // loop. The sum is widened to 64 bits so a nearly full block cannot overflow the test.
    if (n == 0 || m->cache_data == nullptr || static_cast<int64_t>(m->cache_data_used) + n + 1 > m->cache_data_capacity)
        return 1;

    auto* copy = static_cast<sample*>(new_segment(c, &m->cache_pool, sizeof(sample)));
    *copy = *sp;
    int16_t* dest = m->cache_data + m->cache_data_used;

    resample_module* rm = c->resample;
    // The Gauss resampler needs its coefficient table before the first run.
    if (rm->current_resampler == resample_gauss && rm->gauss_block == nullptr) initialize_resampler_coeffs(c);
    // sample_resamp_info has already cut the ratio to multiples of 1/4096, so this recovers the
    // exact integer step: 1.5 becomes 6144. The copy's length and loop points were derived from
    // the same step.
    const uint64_t step = static_cast<uint64_t>(a * 4096.0 + 0.5);
    const resample_bounds b{sp->loop_start, sp->loop_end, sp->data_length};
    const int16_t* src = sp->data;
    const bool looping = (sp->modes & smode_looping) != 0;
    uint64_t ofs = 0;
    if (step == 0) {
        // Every output at the first position (a degenerate ratio).
        const int16_t v = sp->data_length > 0 ? clamp16(do_resamplation(c, src, 0, &b)) : 0;
        std::fill(dest, dest + n, v);
        if (!looping) dest[n] = 0;
    } else if (!looping) {
        // Positions past the data give silence.
        const uint64_t inside = (static_cast<uint64_t>(sp->data_length) + step - 1) / step;
        const int32_t k = static_cast<int32_t>(std::min<uint64_t>(inside, static_cast<uint64_t>(n)));
        do_resamplation_run(c, src, 0, step, k, &b, dest);
        std::fill(dest + k, dest + n, int16_t{0});
        // The copy ends in a zero frame, as every sample's data does.
        dest[n] = 0;
    } else {
        // Straight runs between the passes over the loop end.
        const uint64_t loop_len = sp->loop_end - sp->loop_start;
        for (int32_t i = 0; i < n;) {
            while (ofs >= sp->loop_end) ofs -= loop_len;
            // Outputs left before the position reaches the loop end, at least 1 because ofs is
            // below it. With loop end 40960, ofs 36864 and step 6144 the result is 1; ofs then
            // becomes 43008, and a loop of 32768 brings it back to 10240, keeping the fraction.
            const uint64_t before_end = (sp->loop_end - ofs + step - 1) / step;
            const int32_t k = static_cast<int32_t>(std::min<uint64_t>(before_end, static_cast<uint64_t>(n - i)));
            do_resamplation_run(c, src, static_cast<uint32_t>(ofs), step, k, &b, dest + i);
            ofs += static_cast<uint64_t>(k) * step;
            i += k;
        }
    }

    copy->data = dest;
    // The frames belong to the shared cache block and must not be freed through the copy.
    copy->data_owned = 0;
    copy->loop_start = ls;
    copy->loop_end = le;
    copy->data_length = static_cast<uint32_t>(n) << FRACTION_BITS;
    // The loop end is at most n frames, so the guard sample falls within the n + 1 frames reserved
    // above.
    if (looping) {
        loop_connect(dest, static_cast<int32_t>(ls >> FRACTION_BITS), static_cast<int32_t>(le >> FRACTION_BITS));
        // One guard sample: the loop's first sample again after its end.
        dest[le >> FRACTION_BITS] = dest[ls >> FRACTION_BITS];
    }
    // Root and rate now describe the copy, which sounds the note at the output rate without
    // further transposition.
    copy->root_freq = freq_table[p->note & 0x7f];
    copy->sample_rate = output_rate(c);
    // A non-null resampled pointer is the mark of success that resamp_cache_create and
    // resamp_cache_fetch test.
    p->resampled = copy;
    m->cache_data_used += n + 1;
    return 0;
}

void show_size(double v, double* shown, char* unit) {
    if (v < 0x100000) {
        *shown = v / 1024.0;
        *unit = 'K';
    } else {
        *shown = v / static_cast<double>(1 << 20);
        *unit = 'M';
    }
}

}  // namespace

recache_module* new_recache(mldn_struct* c) {
    auto* m = static_cast<recache_module*>(safe_malloc(c, sizeof(recache_module)));
    *m = recache_module{};
    // In bytes: 0x200000 is 2,097,152, room for 1,048,576 16-bit samples. The block itself is not
    // allocated until the first reset.
    m->cache_size = 0x200000;
    m->resamp_cache_reset = mx_resamp_cache_reset;
    m->resamp_cache_refer_on = mx_resamp_cache_refer_on;
    m->resamp_cache_refer_off = mx_resamp_cache_refer_off;
    m->resamp_cache_refer_alloff = mx_resamp_cache_refer_alloff;
    m->resamp_cache_create = mx_resamp_cache_create;
    m->resamp_cache_fetch = mx_resamp_cache_fetch;
    init_mblock(c, &m->cache_pool);
    return m;
}

void destroy_recache(mldn_struct* c, recache_module* m) {
    // The copies in the pool point into cache_data, so neither may still be in use when both are
    // released.
    reuse_mblock(c, &m->cache_pool);
    std::free(m->cache_data);
    std::free(m);
}

void resamp_cache_reset(mldn_struct* c) {
    recache_module* m = c->recache;
    // The block is allocated once and reused by later resets, so its capacity stays that of the
    // cache_size found at the first allocation.
    if (m->cache_data == nullptr && m->cache_size > 0) {
        const int32_t capacity = m->cache_size / 2;
        // One sample more than the copies may fill, and a zero tail for the
        // interpolators that read ahead of the last copy's end.
        const size_t count = static_cast<size_t>(capacity) + 1 + SAMPLE_GUARD_FRAMES;
        m->cache_data = static_cast<int16_t*>(safe_large_malloc(c, count * sizeof(int16_t)));
        std::memset(m->cache_data, 0, count * sizeof(int16_t));
        m->cache_data_capacity = capacity;
    }
    m->cache_data_used = 0;
    m->entry_count = 0;
    // The hash table and the open notes point to entries in the pool, so they must be cleared
    // whenever the pool is given back.
    std::memset(m->cache_hash, 0, sizeof m->cache_hash);
    std::memset(m->channel_note_table, 0, sizeof m->channel_note_table);
    reuse_mblock(c, &m->cache_pool);
}

// Returns the step in source frames per output frame and the size of the copy it leads to. The
// output pointers may be null; on failure those given receive 0 and the result is 0.0. A 10-frame
// sample at 22050 Hz, played at its root with a 44100 Hz output, has step 0.5 and a copy of 20
// frames.
double sample_resamp_info(mldn_struct* c, const sample* sp, int note, uint32_t* loop_start, uint32_t* loop_end,
                          uint32_t* data_length) {
    constexpr double LIMIT = 4294967295.0;
    const int rate = output_rate(c);
    auto fail = [&]() {
        if (loop_start) *loop_start = 0;
        if (loop_end) *loop_end = 0;
        if (data_length) *data_length = 0;
        return 0.0;
    };
    if (sp->root_freq <= 0 || rate <= 0 || sp->sample_rate <= 0) return fail();
    const double ratio =
        static_cast<double>(sp->sample_rate) * freq_table[note & 0x7f] / (static_cast<double>(sp->root_freq) * rate);
    // Written as a negated comparison so that a value that is not a number fails too; what passes
    // fits the int32_t cast below.
    if (!(ratio * 4096.0 < 2147483647.0)) return fail();
    // Cuts the ratio to the 12-bit steps the resampler uses, so the lengths below agree with the
    // positions actually read. A ratio under 1/4096 becomes 0 and is refused before it can be a
    // divisor.
    const double a = static_cast<int32_t>(ratio * 4096.0) / 4096.0;
    if (a <= 0.0) return fail();

    const double xlen = sp->data_length / a;
    const double xls = sp->loop_start / a + 0.5;
    const double xle = sp->loop_end / a + 0.5;
    // Larger values would not fit the uint32_t casts that follow.
    if (xlen >= LIMIT || xls >= LIMIT || xle >= LIMIT) return fail();
    int64_t n = static_cast<int64_t>(xlen / 4096.0 + 0.5);
    uint32_t ls = static_cast<uint32_t>(xls);
    uint32_t le = static_cast<uint32_t>(xle);

    if (sp->modes & smode_looping) {
        // A loop that is empty or leaves the data cannot be played from a
        // copy (and would divide by its zero length below).
        if (sp->loop_end <= sp->loop_start || sp->loop_end > sp->data_length) return fail();
        if (((le - ls) >> FRACTION_BITS) < 1024) {
            // Short loops are repeated, so that the copied loop is at least
            // about 1024 output samples long.
            const double l = (static_cast<double>(sp->loop_end) - sp->loop_start) / a;
            if (!(l > 0.0)) return fail();
            // For a loop of 100 output frames k is 10, and the end moves k + 1 = 11 passes
            // further, giving 12 passes or 1200 frames. The small addend keeps a quotient just
            // short of a whole number from being cut to the one below.
            const uint32_t k = static_cast<uint32_t>(1024.0 / (l / 4096.0) + 0.0001);
            const double xle2 = (k + 1.0) * l + sp->loop_end / a + 0.5;
            if (xle2 >= LIMIT) return fail();
            const uint32_t le2 = static_cast<uint32_t>(xle2);
            // The copy grows by as many frames as the loop end moved; in that example, 1100.
            n += (le2 - le) >> FRACTION_BITS;
            le = le2;
        }
        // Loop points are moved down to whole frames, because the crossfade and the guard sample
        // address the copy by frame.
        ls &= ~0xfffu;
        le &= ~0xfffu;
        if (le <= ls) return fail();
        // The guard sample after the loop end must stay inside the copy.
        n = std::max<int64_t>(n, le >> FRACTION_BITS);
    } else {
        ls &= ~0xfffu;
        le &= ~0xfffu;
    }
    if (n <= 0 || n > static_cast<int64_t>(MAX_SAMPLE_FRAMES)) return fail();
    if (loop_start) *loop_start = ls;
    if (loop_end) *loop_end = le;
    if (data_length) *data_length = static_cast<uint32_t>(n) << FRACTION_BITS;
    return a;
}

// Fades the last m frames of the loop into the m frames before its start, so the jump back from
// end to start continues the waveform. With m = 256, frame 128 of the fade is half of each.
void loop_connect(int16_t* data, int32_t start, int32_t end) {
    // Limiting m by start keeps the reads inside the data, and limiting it by the loop length
    // keeps the writes from reaching the frames being read. A loop starting at frame 0 has no
    // lead-in and is left as it is.
    const int32_t m = std::min({256, start, end - start});
    if (m <= 0) return;
    for (int32_t i = 0; i < m; i++) {
        const double t = static_cast<double>(i) / m;
        const double v = t * data[start - m + i] + (1.0 - t) * data[end - m + i];
        data[end - m + i] = static_cast<int16_t>(std::clamp(v, -32768.0, 32767.0));
    }
}

void resamp_cache_refer_on(mldn_struct* c, int vi, int32_t sample_start) {
    recache_module* m = c->recache;
    playmidi_module* p = c->playmidi;
    const synth_voice& v = p->voice[vi];
    sample* sp = v.sample;
    if (sp == nullptr || v.channel >= MAX_CHANNELS) return;
    const int ch = v.channel, note = v.note & 0x7f;
    // A copy has one fixed pitch, so a note that glides, has vibrato or is already off its
    // original frequency is not counted.
    if (v.vibrato_control_ratio || p->channel[ch].portamento || v.orig_frequency != v.frequency || !cacheable(c, sp))
        return;
    channel_note_on& t = m->channel_note_table[ch];
    // A channel has one open entry per key. A key struck again before its release is closed first,
    // so the time it has sounded is still credited.
    if (t.on_entry[note] != nullptr) resamp_cache_refer_off(c, ch, note, sample_start);
    resample_cache_entry* e = find_entry(m, sp, note);
    // The first time a pair is met it gets an entry with a rising serial number, which
    // resamp_cache_create later uses for a repeatable order. Further notes of the pair add to the
    // same entry.
    if (e == nullptr) {
        e = static_cast<resample_cache_entry*>(new_segment(c, &m->cache_pool, sizeof(resample_cache_entry)));
        *e = resample_cache_entry{note, sp, 0, 0.0, nullptr, nullptr, m->entry_count++};
        int h = hash_of(sp, note);
        e->next = m->cache_hash[h];
        m->cache_hash[h] = e;
    }
    t.on_entry[note] = e;
    t.on_time[note] = sample_start;
}

void resamp_cache_refer_off(mldn_struct* c, int ch, int note, int32_t sample_end) {
    recache_module* m = c->recache;
    if (ch < 0 || ch >= MAX_CHANNELS || note < 0 || note > 127) return;
    channel_note_on& t = m->channel_note_table[ch];
    resample_cache_entry* e = t.on_entry[note];
    if (e == nullptr) return;
    const sample* sp = e->sample;
    if (at_output_pitch(c, sp)) return;
    int64_t d = static_cast<int64_t>(sample_end) - t.on_time[note];
    // An end before the start credits nothing, but the note is still closed below.
    if (d >= 0) {
        if (!(sp->modes & smode_looping)) {
            // A one-shot sample sounds no longer than its data, however long
            // the key is held.
            const double den = static_cast<double>(sp->sample_rate) * freq_table[note];
            // Output samples the data last at this pitch. With 22050 frames at 22050 Hz, played at
            // the root into 44100 Hz, that is 44100, so a key held for 100000 samples is credited
            // with 44100.
            const double len = den > 0 ? static_cast<double>(sp->data_length >> FRACTION_BITS) * sp->root_freq *
                                             output_rate(c) / den
                                       : 0.0;
            const int64_t limit = len < 2147483647.0 ? static_cast<int64_t>(len) : INT32_MAX;
            d = std::min(d, limit);
        }
        e->played = saturating_add(e->played, d);
    }
    t.on_entry[note] = nullptr;
}

void resamp_cache_refer_alloff(mldn_struct* c, int ch, int32_t sample_end) {
    // Keys with no open entry are skipped by resamp_cache_refer_off, so this may be called on a
    // silent channel.
    for (int note = 0; note < 128; note++) resamp_cache_refer_off(c, ch, note, sample_end);
}

void resamp_cache_create(mldn_struct* c) {
    recache_module* m = c->recache;
    double total = 0.0, kept_played = 0.0;
    long kept = 0;
    for (auto& head : m->cache_hash) {
        // Points at the pointer leading to the current entry, so an entry can be unlinked without
        // tracking its predecessor. The entry's memory stays in the pool until the next reset.
        resample_cache_entry** link = &head;
        while (*link != nullptr) {
            resample_cache_entry* e = *link;
            total += e->played;
            // Stays 0 for a pair that did not sound, cannot be cached or has no valid copy size;
            // such pairs are dropped from the table.
            uint32_t len = 0;
            if (e->played > 0 && cacheable(c, e->sample)) sample_resamp_info(c, e->sample, e->note, nullptr, nullptr, &len);
            if (len != 0) {
                // Cache space per sample played, so lower is better. A copy of 1000 frames
                // (4096000 in fixed point) costs 1024 when played for 4000 samples and 4096 when
                // played for 1000.
                e->cost = static_cast<double>(len) / e->played;
                kept_played += e->played;
                kept++;
                link = &e->next;
            } else {
                *link = e->next;
            }
        }
    }
    // Leaving here also keeps the percentage in the report below from dividing by zero.
    if (kept == 0) {
        cmsg(c, msg_info, level_normal, "No pre-resampling cache hit");
        return;
    }

    auto** array = static_cast<resample_cache_entry**>(
        new_segment(c, &m->cache_pool, sizeof(resample_cache_entry*) * static_cast<size_t>(kept)));
    long n = 0;
    for (auto* head : m->cache_hash)
        for (resample_cache_entry* e = head; e != nullptr; e = e->next) array[n++] = e;
    // The hash table's order follows the samples' addresses, which differ
    // from run to run; the order the prescan met the pairs does not. Which
    // pairs fit into the cache depends on the order, and so do the bits of
    // the render.
    std::sort(array, array + n, [](const resample_cache_entry* a, const resample_cache_entry* b) {
        return a->serial < b->serial;
    });
    // When everything cannot fit, the pairs that save most per sample of
    // cache go first.
    if (kept_played > m->cache_size / 2) qsort_cache_array(array, 0, n - 1);

    long made = 0, failed = 0;
    double saved = 0.0;
    for (long i = 0; i < n; i++) {
        if (array[i]->cost == 0.0) continue;
        // A pair that does not fit does not end the loop, since a shorter one further on may still
        // find room.
        if (cache_resampling(c, array[i]) == 0) {
            made++;
            saved += array[i]->played;
        } else {
            failed++;
        }
    }

    double s_shown, t_shown;
    char s_unit, t_unit;
    show_size(saved, &s_shown, &s_unit);
    show_size(total, &t_shown, &t_unit);
    cmsg(c, msg_info, level_verbose, "Resample cache: Key %d/%d(%.1f%%) Sample %.1f%c/%.1f%c(%.1f%%)",
         static_cast<int>(made), static_cast<int>(kept), made * 100.0 / kept, s_shown, s_unit, t_shown, t_unit,
         total > 0 ? saved * 100.0 / total : 0.0);

    // Removes the pairs left without a copy, so the table holds finished entries only.
    if (failed > 0) {
        for (auto& head : m->cache_hash) {
            resample_cache_entry** link = &head;
            while (*link != nullptr) {
                if ((*link)->resampled == nullptr)
                    *link = (*link)->next;
                else
                    link = &(*link)->next;
            }
        }
    }
}

resample_cache_entry* resamp_cache_fetch(mldn_struct* c, sample* sp, int note) {
    // Tests cacheable again because its answer depends on the current output rate and the sample's
    // present fields, which may differ from those seen during the scan.
    if (sp == nullptr || note < 0 || note > 127 || !cacheable(c, sp)) return nullptr;
    resample_cache_entry* e = find_entry(c->recache, sp, note);
    // The entry and its copy stay valid until the next reset; null means no copy is available for
    // the pair.
    return e != nullptr && e->resampled != nullptr ? e : nullptr;
}
