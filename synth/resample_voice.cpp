// Resampling loops: a voice's read position walked through its sample,
// once to the end, around a forward loop or back and forth, with a fixed
// step, with vibrato or with portamento. The interpolator and the loop kind
// are chosen once per call; the inner loops run on locals.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "instruments/instrument.h"
#include "output/output.h"
#include "synth/interpolate.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/resample.h"
#include "core/tables.h"
#include "synth/voice_filter.h"

namespace {

// Picked anew on each call of resample_voice_fed. MODE_PLAIN may return fewer outputs than asked
// and set the voice's timeout; the two loop modes fill the whole count.
enum { MODE_PLAIN = 0, MODE_LOOP = 1, MODE_BIDIR = 2 };

// Samples until position `to` with step d (both signed, 64-bit): the
// ceiling of the distance over the step.
inline int64_t steps_until(int64_t from, int64_t to, int64_t d) { return (to - from + d - 1) / d; }

// Interpolators with a batched path for positions away from the data's
// edges say so.
template <class I>
concept Batched = requires(const resample_module* m, const int16_t* d, int64_t& o, int16_t*& out) {
    I::run_interior(m, d, o, o, o, out, [](int16_t*) {});
};

// n outputs from ofs on with step d (forward). The positions whose window
// lies inside the data go the batched way; the few frames at the data's
// start and before its end take the single outputs with the edge formula.
// The sample's edge table, looked up when a call first meets an edge.
struct EdgeRef {
    edge_table_entry* entry = nullptr;
    // Kept apart from `entry` because nullptr is also a possible answer; without it a missing
    // table would be searched for again at each edge.
    bool looked = false;
    edge_table_entry* get(const resample_module* m, const int16_t* data, uint32_t data_length) {
        if (!looked) {
            entry = find_edge_table(m, data, data_length);
            looked = true;
        }
        return entry;
    }
};

// The filter, when there is one, is fed after every batch of outputs.
template <class I>
inline void run_forward(const resample_module* m, const int16_t* data, int64_t& ofs, int64_t d, int64_t n,
                        const resample_bounds& b, int16_t*& out, EdgeRef& edge, voice_filter_sink* sink) {
    // Decided at compile time: an interpolator without run_interior gets only the plain loop at
    // the bottom, which does not touch the sink.
    if constexpr (Batched<I>) {
        // Both are 12-bit fixed-point positions and hi is exclusive, hence the + 1. If the last
        // interior frame is 99, hi is 409600, so position 409599 (frame 99, fraction 4095) still
        // counts as inside.
        const int64_t lo = I::interior_first(m) << 12, hi = (I::interior_last(m, b.data_length) + 1) << 12;
        int64_t i = 0;
        // A sample shorter than the window has no interior. Then i stays 0 and the last loop makes
        // all n outputs with the edge formula.
        if (hi > lo) {
            // Outputs before the interior begins. With ofs 65536, lo 69632 and d 3000 this gives
            // (4096 + 2999) / 3000 = 2: positions 65536 and 68536, after which 71536 is already
            // inside.
            const int64_t head = ofs >= lo ? 0 : std::min(n, steps_until(ofs, lo, d));
            if (head > 0) {
                edge_table_entry* e = edge.get(m, data, b.data_length);
                for (; i < head; i++) {
                    *out++ = I::at_edge(m, data, static_cast<uint32_t>(ofs), b, e);
                    ofs += d;
                }
            }
            const int64_t mid = ofs >= hi ? 0 : std::min(n - i, steps_until(ofs, hi, d));
            // The filter is held 8 samples behind the position the callback is given, and is
            // skipped while that point has not passed sink->src. run8 is tried first; run does the
            // work when it returns false.
            I::run_interior(m, data, ofs, d, mid, out, [sink](int16_t* upto) {
                if (sink == nullptr) return;
                const int16_t* lag = upto - 8;
                if (lag > sink->src && !sink->run8(lag)) sink->run(lag);
            });
            // Only the count is moved on here. The loop below continues from ofs and out, so it
            // relies on run_interior having advanced both.
            i += mid;
        }
        if (i < n) {
            edge_table_entry* e = edge.get(m, data, b.data_length);
            for (; i < n; i++) {
                *out++ = I::at_edge(m, data, static_cast<uint32_t>(ofs), b, e);
                ofs += d;
            }
        }
    } else {
        for (int64_t i = 0; i < n; i++) {
            *out++ = I::at(m, data, static_cast<uint32_t>(ofs), b);
            ofs += d;
        }
    }
}

// What one call hands to the loops. The loops write from dest through a local pointer and do not
// advance it, so a caller that works in pieces must set dest before each piece.
struct Ctx {
    mldn_struct* c;
    resample_module* m;
    synth_voice* vp;
    const sample* sp;
    int16_t* dest;
    voice_filter_sink* sink;
};

// Copy loops for a note played from the pre-resampled cache at exactly one
// input sample per output sample: the copy already is at the output pitch,
// so its samples are taken as they stand. A copy's position has no
// fraction (it never ran at another step).
int32_t rs_plain_c(Ctx& x, int32_t count) {
    synth_voice& v = *x.vp;
    const sample& s = *x.sp;
    int64_t p = static_cast<uint32_t>(v.sample_offset) >> FRACTION_BITS;
    const int64_t e = s.data_length >> FRACTION_BITS;
    // A position already past the end gives 0 rather than a negative size. With 1000 frames, p =
    // 990 and count 64, n is 10: ten samples are copied, the voice times out and 10 is returned.
    const int64_t n = std::clamp<int64_t>(e - p, 0, count);
    if (n > 0) std::memcpy(x.dest, s.data + p, static_cast<size_t>(n) * sizeof(int16_t));
    p += n;
    if (p >= e) {
        v.timeout = 1;
        count = static_cast<int32_t>(n);
    }
    v.sample_offset = p << FRACTION_BITS;
    return count;
}

// The loop length in whole frames must be at least 1, or the wrap below would not end; rs_loop
// checks this first. With a loop of 100 to 150, p = 140 and count 64, the copies are 10, 50 and 4
// samples, and p ends at 104.
void rs_loop_c(Ctx& x, int32_t count) {
    synth_voice& v = *x.vp;
    const sample& s = *x.sp;
    const int64_t ls = s.loop_start >> FRACTION_BITS, le = s.loop_end >> FRACTION_BITS, ll = le - ls;
    int64_t p = static_cast<uint32_t>(v.sample_offset) >> FRACTION_BITS;
    int16_t* out = x.dest;
    while (count > 0) {
        while (p >= le) p -= ll;
        const int64_t n = std::min<int64_t>(count, le - p);
        std::memcpy(out, s.data + p, static_cast<size_t>(n) * sizeof(int16_t));
        out += n;
        p += n;
        count -= static_cast<int32_t>(n);
    }
    v.sample_offset = p << FRACTION_BITS;
}

// Plays forward to the data end, ignoring any loop, and returns the number of outputs made. The
// timeout is set as soon as the next position reaches the end, even when the full count was
// produced.
template <class I>
int32_t rs_plain(Ctx& x, int32_t count) {
    synth_voice& v = *x.vp;
    const sample& s = *x.sp;
    const resample_bounds b{0, s.data_length, s.data_length};
    int64_t ofs = static_cast<uint32_t>(v.sample_offset);
    // rs_bidir stores a negative step on its backward leg. If the voice then turns to plain
    // playing, the magnitude carries it on towards the data end.
    int64_t d = v.sample_increment < 0 ? -static_cast<int64_t>(v.sample_increment) : v.sample_increment;
    // A zero step would divide by zero in steps_until, so the smallest step, 1/4096 of a frame, is
    // used.
    if (d == 0) d = 1;
    if (v.cache != nullptr && d == 1 << FRACTION_BITS) return rs_plain_c(x, count);
    // With ofs 40960, data_length 49152 and d 3000, n is (8192 + 2999) / 3000 = 3: the outputs lie
    // at 40960, 43960 and 46960, and the next position, 49960, is past the end.
    int64_t n = ofs >= s.data_length ? 0 : steps_until(ofs, s.data_length, d);
    int32_t todo = static_cast<int32_t>(std::min<int64_t>(count, n));
    int16_t* out = x.dest;
    EdgeRef edge;
    run_forward<I>(x.m, s.data, ofs, d, todo, b, out, edge, x.sink);
    if (ofs >= s.data_length) {
        v.timeout = 1;
        count = todo;
    }
    v.sample_offset = ofs;
    return count;
}

template <class I>
void rs_loop(Ctx& x, int32_t count) {
    synth_voice& v = *x.vp;
    const sample& s = *x.sp;
    const resample_bounds b{s.loop_start, s.loop_end, s.data_length};
    // resample_voice_fed lets a loop mode through only when loop_end is above loop_start, so ll is
    // positive and the wrap below ends.
    const int64_t le = s.loop_end, ll = static_cast<int64_t>(s.loop_end) - s.loop_start;
    int64_t ofs = static_cast<uint32_t>(v.sample_offset);
    int64_t d = v.sample_increment;
    if (d <= 0) d = 1;
    // The length test guarantees at least one whole frame in the loop, which rs_loop_c needs to
    // make progress.
    if (v.cache != nullptr && d == 1 << FRACTION_BITS && ll >= 1 << FRACTION_BITS) {
        rs_loop_c(x, count);
        return;
    }
    int16_t* out = x.dest;
    const int16_t* data = s.data;
    // Declared outside the loop so that all passes share one edge table lookup.
    EdgeRef edge;
    while (count > 0) {
        while (ofs >= le) ofs -= ll;
        // After the wrap ofs is below le, so n is at least 1. The wrap keeps the overshoot: with
        // le 8192, ll 4096 and d 3000, position 7000 gives one output, moves to 10000 and wraps to
        // 5904, which is 1808 past the loop start.
        int64_t n = std::min<int64_t>(count, steps_until(ofs, le, d));
        run_forward<I>(x.m, data, ofs, d, n, b, out, edge, x.sink);
        count -= static_cast<int32_t>(n);
    }
    // May be at or past loop_end when the block ends there; the next call wraps it before reading.
    v.sample_offset = ofs;
}

template <class I>
void rs_bidir(Ctx& x, int32_t count) {
    synth_voice& v = *x.vp;
    const sample& s = *x.sp;
    const resample_bounds b{s.loop_start, s.loop_end, s.data_length};
    const int64_t ls = s.loop_start, le = s.loop_end;
    int64_t ofs = static_cast<int32_t>(static_cast<uint32_t>(v.sample_offset));
    if (v.sample_offset > 0xffffffffLL) ofs = static_cast<uint32_t>(v.sample_offset);
    int64_t d = v.sample_increment;
    if (d == 0) d = 1;
    int16_t* out = x.dest;
    const int16_t* data = s.data;
    // The run-in before the loop is played apart from the legs. The turn test further down fires
    // on ofs <= ls, so a block ending inside the run-in would otherwise be reflected there.
    if (d > 0 && ofs < ls) {
        int64_t n = std::min<int64_t>(count, steps_until(ofs, ls, d));
        for (int64_t i = 0; i < n; i++) {
            *out++ = I::at(x.m, data, static_cast<uint32_t>(ofs), b);
            ofs += d;
        }
        count -= static_cast<int32_t>(n);
    }
    int guard = 0;
    while (count > 0) {
        int64_t n = d > 0 ? steps_until(ofs, le, d) : steps_until(ofs, ls, d);
        // A reflection with a large step can land beyond the opposite bound, which makes the
        // distance negative. The leg is then empty and the position is reflected again.
        if (n < 0) n = 0;
        n = std::min<int64_t>(count, n);
        for (int64_t i = 0; i < n; i++) {
            // Only the position read from is limited; ofs keeps its true value so that the
            // reflection below is exact.
            int64_t p = std::clamp<int64_t>(ofs, 0, s.data_length);
            *out++ = I::at(x.m, data, static_cast<uint32_t>(p), b);
            ofs += d;
        }
        count -= static_cast<int32_t>(n);
        if (ofs < 1 || ofs <= ls) {
            ofs = 2 * ls - ofs;
            d = -d;
        } else if (ofs >= le) {
            // The overshoot is mirrored about the bound. With le 8192 and ofs 9000 the new
            // position is 7384: 808 past the end becomes 808 before it.
            ofs = 2 * le - ofs;
            d = -d;
        }
        // A loop too short for the step can reflect without producing; the
        // rest of the block then holds the last value rather than spinning.
        if (n == 0 && ++guard > 4) {
            // Reached at the fifth empty leg in a row. When this call has written nothing yet
            // there is no last value, so silence is used.
            int16_t last = out == x.dest ? 0 : out[-1];
            while (count-- > 0) *out++ = last;
            break;
        }
        if (n > 0) guard = 0;
    }
    // The sign of the stored step is the direction, and the next call resumes from it. rs_vib
    // reads it too, to keep a recomputed step pointing the same way.
    v.sample_increment = static_cast<int32_t>(d);
    v.sample_offset = ofs;
}

// Folds 64 phases onto 32 slots, so that mirrored phases share one stored step. Phases 10 and 21
// both give slot 5, and 40 and 55 both give 24.
int vib_phase_to_inc_ptr(int phase) {
    if (phase < 16) return 15 - phase;
    if (phase < 48) return phase - 16;
    return 79 - phase;
}

// Returns the step for the next control period, negative when the voice runs backwards. Until the
// delay has run out the current step is returned and the phase stands still.
int32_t update_vibrato(Ctx& x, int backwards) {
    synth_voice& v = *x.vp;
    const sample& s = *x.sp;
    if (v.vibrato_delay > 0) {
        v.vibrato_delay -= v.vibrato_control_ratio;
        if (v.vibrato_delay > 0) return v.sample_increment;
    }
    if (++v.vibrato_phase >= 64) v.vibrato_phase = 0;
    int slot = vib_phase_to_inc_ptr(v.vibrato_phase);
    // Zero marks a slot not worked out yet. Slots hold magnitudes, with the sign put on at return.
    // They include the voice's frequency and the depth, so they stay right only while those are
    // unchanged.
    if (v.vibrato_sample_increment[slot]) return backwards ? -v.vibrato_sample_increment[slot] : v.vibrato_sample_increment[slot];
    int64_t depth = std::max<int32_t>(v.vibrato_depth, v.modulation_wheel) * 128;
    // A raised modulation wheel bypasses the sweep. Otherwise the depth grows with the sweep
    // position out of 0x10000, for example a quarter of it at 0x4000, until the sweep is switched
    // off at full depth.
    bool sweeping = v.vibrato_sweep && !v.modulation_wheel;
    if (sweeping) {
        v.vibrato_sweep_position += v.vibrato_sweep;
        if (v.vibrato_sweep_position < 0x10000)
            depth = (depth * v.vibrato_sweep_position) >> 16;
        else
            v.vibrato_sweep = 0, sweeping = false;
    }
    double w = s.source_type == instrument_soundfont ? lookup_triangular(v.vibrato_phase << 4) : lookup_sine(v.vibrato_phase << 4);
    int32_t bnd = static_cast<int32_t>(w * static_cast<double>(depth));
    const int rate = x.c->output->play_mode->rate;
    // The unbent step with 12 fraction bits. A 22050 Hz sample played at its root pitch into 44100
    // Hz output gives 0.5 * 4096 = 2048.
    double a = static_cast<double>(s.sample_rate) * v.frequency / (static_cast<double>(s.root_freq) * rate) * 4096.0;
    int32_t ab = bnd < 0 ? -bnd : bnd;
    // Bits 5 to 12 of the bend pick the fine factor and bits 13 to 19 the coarse one: 8256 gives
    // fine 2 and coarse 1. Downward bends divide by the same factor, so the index is never
    // negative.
    double f = bend_fine[(ab >> 5) & 0xff] * bend_coarse[(ab >> 13) & 0x7f];
    a = bnd >= 0 ? a * f : a / f;
    a += 0.5;
    // The cap comes before the cast because converting a double beyond the int32 range is
    // undefined.
    int32_t inc = static_cast<int32_t>(std::min(a, 2147483647.0));
    // While the sweep runs, the same phase has a different depth each time round, so its step must
    // not be stored.
    if (!sweeping) v.vibrato_sample_increment[slot] = inc;
    return backwards ? -inc : inc;
}

// Vibrato: the step is recomputed every control period of the vibrato.
template <class I>
int32_t rs_vib(Ctx& x, int32_t count, int mode) {
    synth_voice& v = *x.vp;
    const int32_t total = count;
    int32_t produced = 0;
    int16_t* base = x.dest;
    while (produced < total) {
        if (v.vibrato_control_counter <= 0) {
            v.vibrato_control_counter = v.vibrato_control_ratio;
            v.sample_increment = update_vibrato(x, v.sample_increment < 0);
        }
        // A piece ends at the block end or at the next step change, whichever is first. With ratio
        // 40, an expired counter and 100 outputs, the pieces are 40, 40 and 20, and 20 stay on the
        // counter for the next call. The minimum of 1 keeps the loop moving.
        int32_t k = std::min(total - produced, std::max<int32_t>(v.vibrato_control_counter, 1));
        x.dest = base + produced;
        if (mode == MODE_PLAIN) {
            int32_t got = rs_plain<I>(x, k);
            produced += got;
            v.vibrato_control_counter -= got;
            if (v.timeout == 1) break;
        } else if (mode == MODE_LOOP) {
            rs_loop<I>(x, k);
            produced += k;
            v.vibrato_control_counter -= k;
        } else {
            rs_bidir<I>(x, k);
            produced += k;
            v.vibrato_control_counter -= k;
        }
    }
    x.dest = base;
    return produced;
}

template <class I>
int32_t run(Ctx& x, int32_t count, int mode, bool vib) {
    if (vib) return rs_vib<I>(x, count, mode);
    switch (mode) {
        case MODE_PLAIN: return rs_plain<I>(x, count);
        case MODE_LOOP: rs_loop<I>(x, count); return count;
        default: rs_bidir<I>(x, count); return count;
    }
}

// The interpolator becomes a template argument here, so the inner loops make no indirect call per
// output. Gauss and any unlisted number take the default case.
int32_t dispatch(Ctx& x, int type, int32_t count, int mode, bool vib) {
    switch (type) {
        case RESAMPLE_NONE: return run<interp::None>(x, count, mode, vib);
        case RESAMPLE_LINEAR: return run<interp::Linear>(x, count, mode, vib);
        case RESAMPLE_CSPLINE: return run<interp::CSpline>(x, count, mode, vib);
        case RESAMPLE_LAGRANGE: return run<interp::Lagrange>(x, count, mode, vib);
        case RESAMPLE_NEWTON: return run<interp::Newton>(x, count, mode, vib);
        default: return run<interp::Gauss>(x, count, mode, vib);
    }
}

// Moves the glide offset one step towards zero from either side without crossing it: -50 with a
// step of 20 goes to -30, -10, 0. At zero the control ratio is cleared, and the 0 returned tells
// the caller that the glide is over.
int32_t rs_update_porta(mldn_struct* c, int vi) {
    synth_voice& v = c->playmidi->voice[vi];
    if (v.porta_pb < 0)
        v.porta_pb = std::min(v.porta_pb + v.porta_dpb, 0);
    else
        v.porta_pb = std::max(v.porta_pb - v.porta_dpb, 0);
    if (v.porta_pb == 0) v.porta_control_ratio = 0;
    recompute_freq(c, vi);
    return v.porta_control_ratio;
}

}  // namespace

void do_resamplation_run(mldn_struct* c, const int16_t* data, uint32_t ofs, uint64_t step, int32_t n,
                         const resample_bounds* rec, int16_t* out) {
    resample_module* m = c->resample;
    // The batched path needs the Gauss rows. Without them, or with another interpolator, each
    // output goes through do_resamplation.
    if (m->current_resampler == resample_gauss && m->gauss_block != nullptr) {
        int64_t o = ofs;
        EdgeRef edge;
        run_forward<interp::Gauss>(m, data, o, static_cast<int64_t>(step), n, *rec, out, edge, nullptr);
        return;
    }
    uint64_t o = ofs;
    for (int32_t i = 0; i < n; i++, o += step) out[i] = interp::clamp16(do_resamplation(c, data, static_cast<uint32_t>(o), rec));
}

void do_resamplation_at(mldn_struct* c, const int16_t* data, const uint32_t* pos, int32_t n,
                        const resample_bounds* rec, int16_t* out) {
    resample_module* m = c->resample;
    int32_t i = 0;
#if defined(__x86_64__) || defined(__i386__)
    // Because pos ascends, the positions split into a start edge, an interior run and an end edge.
    // Only the interior goes to the vector routine.
    if (m->current_resampler == resample_gauss && m->gauss_block != nullptr && m->gauss_vector_level >= 2) {
        // The positions whose window lies inside the data form one run.
        const int64_t lo = interp::Gauss::interior_first(m), hi = interp::Gauss::interior_last(m, rec->data_length);
        for (; i < n && static_cast<int64_t>(pos[i] >> 12) < lo; i++)
            out[i] = interp::clamp16(do_resamplation(c, data, pos[i], rec));
        int32_t e = i;
        while (e < n && static_cast<int64_t>(pos[e] >> 12) <= hi) e++;
        interp::gauss_positions16(m, data, pos + i, e - i, out + i);
        i = e;
    }
#endif
    // Takes the end edge, or all n positions when the vector path was not entered and i is still
    // 0.
    for (; i < n; i++) out[i] = interp::clamp16(do_resamplation(c, data, pos[i], rec));
}

int16_t* resample_voice(mldn_struct* c, int vi, int32_t* countptr) { return resample_voice_fed(c, vi, countptr, nullptr); }

// Returns a pointer into the sample's own data or to the module's buffer, which the next call
// overwrites, and puts the number of outputs in *countptr. Neither belongs to the caller.
int16_t* resample_voice_fed(mldn_struct* c, int vi, int32_t* countptr, voice_filter_sink* sink) {
    playmidi_module* p = c->playmidi;
    resample_module* m = c->resample;
    synth_voice& v = p->voice[vi];
    const sample* sp = v.sample;
    int32_t count = std::min<int32_t>(*countptr, RESAMPLE_BUFFER_SIZE);
    const int rate = c->output->play_mode->rate;

    // A sample already at the output rate and pitch is handed out in place.
    // Only one that plays straight through: the in-place path knows no loop,
    // and a looping one (a cached copy of a fixed-note sample, for one) would
    // stop at its data end while the key is still held.
    if (sp->sample_rate == rate && sp->fixed_note > 0 && sp->root_freq == freq_table[sp->fixed_note & 0x7f] &&
        v.frequency == v.orig_frequency && !(sp->modes & smode_looping)) {
        // Nothing is written and the sink is not fed on this path. With 30 frames left and 64
        // asked for, the count becomes 30 and the voice times out; the same happens when exactly
        // the remaining frames are asked for.
        int64_t pos = v.sample_offset >> FRACTION_BITS;
        int64_t left = static_cast<int64_t>(sp->data_length >> FRACTION_BITS) - pos;
        if (left < 0) left = 0;
        if (count < left) {
            v.sample_offset += static_cast<int64_t>(count) << FRACTION_BITS;
        } else {
            v.timeout = 1;
            count = static_cast<int32_t>(left);
        }
        *countptr = count;
        return sp->data + pos;
    }

    int mode;
    // A looping sample without an envelope leaves its loop once the voice is neither on nor
    // sustained, and plays out to the data end.
    if (!(sp->modes & smode_looping) ||
        (!(sp->modes & smode_envelope) && !(v.status & (VOICE_ON | VOICE_SUSTAINED)))) {
        mode = MODE_PLAIN;
    } else if (sp->modes & smode_pingpong) {
        mode = MODE_BIDIR;
        // The copy loops assume positions without a fraction, which a reflected position need not
        // be. Clearing the cache stops a later plain call from using them; vibrato and portamento
        // clear it for the same reason.
        v.cache = nullptr;
    } else {
        mode = MODE_LOOP;
    }
    // Loops that do not make sense for the data play once instead.
    if (mode != MODE_PLAIN && (sp->loop_end <= sp->loop_start || sp->loop_end > sp->data_length)) mode = MODE_PLAIN;

    int type = m->current_type;
    if (p->reduce_quality && type != RESAMPLE_NONE) type = RESAMPLE_LINEAR;
    if (type == RESAMPLE_GAUSS && m->gauss_block == nullptr) initialize_resampler_coeffs(c);

    Ctx x{c, m, &v, sp, m->resampled_buffer, sink};
    const bool vib = v.vibrato_control_ratio != 0;
    if (vib) v.cache = nullptr;

    if (!v.porta_control_ratio) {
        *countptr = dispatch(x, type, count, mode, vib);
        return m->resampled_buffer;
    }

    v.cache = nullptr;
    int32_t done = 0;
    // Outputs left before the next glide step, carried from block to block in
    // porta_control_counter.
    int32_t r = v.porta_control_counter;
    while (done < count) {
        if (r == 0) {
            r = rs_update_porta(c, vi);
            // The glide has ended, so the pitch no longer changes in steps and the rest of the
            // block is made in one piece.
            if (r == 0) {
                x.dest = m->resampled_buffer + done;
                done += dispatch(x, type, count - done, mode, v.vibrato_control_ratio != 0);
                break;
            }
        }
        int32_t k = std::min(count - done, r);
        x.dest = m->resampled_buffer + done;
        int32_t got = dispatch(x, type, k, mode, v.vibrato_control_ratio != 0);
        done += got;
        // Only plain playing can stop short. The loop modes return all of k, so for them the count
        // alone ends the loop.
        if (mode == MODE_PLAIN && (got == 0 || v.status == VOICE_FREE || v.timeout == 1)) break;
        r -= got;
    }
    *countptr = done;
    v.porta_control_counter = r;
    return m->resampled_buffer;
}
