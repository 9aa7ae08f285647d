/*
 * Converts a sample in place to its fixed note at the output rate. pre_resample derives a length
 * factor from the rates and frequencies, computes source positions in pieces, and has the player's
 * resampler or linear_at turn them into frames. It then swaps the data and rewrites the sample's
 * fields to match.
 */
#include "synth/pre_resample.h"

#include <cmath>
#include <cstdlib>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/instrument.h"
#include "synth/resample.h"
#include "core/tables.h"

namespace {

// Linear interpolation, for a player whose interpolation is not set up yet.
inline int32_t linear_at(const int16_t* src, uint32_t frames, uint32_t ofs) {
    // The offset has 12 fraction bits: 6144 is frame 1 plus 2048/4096, so neighbours 100 and 200
    // give 100 + (100 * 2048 >> 12) = 150.
    const uint32_t i = ofs >> FRACTION_BITS;
    if (i >= frames) return 0;
    const int32_t frac = static_cast<int32_t>(ofs & ((1u << FRACTION_BITS) - 1));
    const int32_t a = src[i];
    // The last frame has no right neighbour, so it fades towards zero instead of reading beyond
    // the data.
    const int32_t b = (i + 1 < frames) ? src[i + 1] : 0;
    return a + (((b - a) * frac) >> FRACTION_BITS);
}

// The player's current interpolation when it is ready to run.
bool current_interpolation_ready(mldn_struct* c) {
    const resample_module* r = c->resample;
    if (r == nullptr || r->current_resampler == nullptr) return false;
    // The Gauss interpolation reads a coefficient table, so being selected is not enough until
    // gauss_block exists.
    return r->current_type != RESAMPLE_GAUSS || r->gauss_block != nullptr;
}

}  // namespace

void pre_resample(mldn_struct* c, sample* sp) {
    if (sp == nullptr || sp->data == nullptr) return;
    const int note = sp->fixed_note & 0x7F;
    const char* const* names = c->common->note_name;
    cmsg(c, msg_info, level_detail, " * pre-resampling for note %d (%s%d)", note, names[note % 12], note / 12);

    const int32_t out_rate = loader_output_rate(c);
    if (sp->sample_rate <= 0 || freq_table[note] <= 0 || sp->root_freq <= 0 || out_rate <= 0) return;
    // Output frames per source frame. A 22050 Hz sample whose root is already the note gives 2 at
    // a 44100 Hz output, so its length and loop points double.
    const double factor = (static_cast<double>(sp->root_freq) * out_rate) /
                          (static_cast<double>(sp->sample_rate) * freq_table[note]);
    const double new_length = sp->data_length * factor;
    const uint32_t old_frames = sp->data_length >> FRACTION_BITS;
    // Tested while still a double: converting a value too large for uint32_t would be undefined.
    if (!(new_length < static_cast<double>(MAX_SAMPLE_FRAMES) * (1 << FRACTION_BITS)) || old_frames == 0) {
        cmsg(c, msg_info, level_detail, " *** Can't pre-resampling for note %d", note);
        return;
    }
    const auto new_frames = static_cast<uint32_t>(new_length) >> FRACTION_BITS;
    int16_t* dest = alloc_sample_data(c, new_frames);
    const double step = 1.0 / factor;
    const bool use_current = current_interpolation_ready(c);
    const resample_bounds bounds{0, sp->data_length, sp->data_length};
    // The positions a piece at a time, interpolated together.
    constexpr uint32_t PIECE = 1024;
    uint32_t ofs[PIECE];
    for (uint32_t j0 = 0; j0 < new_frames; j0 += PIECE) {
        const uint32_t k = new_frames - j0 < PIECE ? new_frames - j0 : PIECE;
        for (uint32_t i = 0; i < k; i++) {
            // Computed from the frame index instead of by repeated addition, so rounding errors do
            // not pile up over a long sample. With factor 2, output frame 3 reads at 1.5 frames,
            // offset 6144.
            const double pos = (j0 + i) * step * (1 << FRACTION_BITS);
            ofs[i] = pos < static_cast<double>(sp->data_length) ? static_cast<uint32_t>(pos) : sp->data_length - 1;
        }
        if (use_current) {
            do_resamplation_at(c, sp->data, ofs, static_cast<int32_t>(k), &bounds, dest + j0);
            continue;
        }
        for (uint32_t i = 0; i < k; i++) {
            int32_t v = linear_at(sp->data, old_frames, ofs[i]);
            if (v > 32767) v = 32767;
            if (v < -32768) v = -32768;
            dest[j0 + i] = static_cast<int16_t>(v);
        }
    }
    // The old data are the source of the loop above, so they go only now, and only if the sample
    // owns them.
    if (sp->data_owned) std::free(sp->data);
    sp->data = dest;
    sp->data_owned = 1;
    sp->data_length = static_cast<uint32_t>(new_length);
    sp->loop_start = static_cast<uint32_t>(sp->loop_start * factor);
    sp->loop_end = static_cast<uint32_t>(sp->loop_end * factor);
    // With root and rate set to the note and the output, a later pitch ratio comes out as 1;
    // leaving the old values would transpose the sample a second time.
    sp->root_freq = freq_table[note];
    sp->sample_rate = out_rate;
    sp->low_freq = freq_table[0];
    sp->high_freq = freq_table[127];
    clamp_sample_positions(c, sp, new_frames, "pre-resampled sample");
}
