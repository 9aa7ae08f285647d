/*
 * Turns a GUS patch file into an instrument record and converts the format's envelope, tremolo,
 * vibrato and balance bytes to the units that record holds. The loader asks the instrument cache
 * first, then opens the file, checks its header and handles the samples in file order. Each sample
 * passes from header fields through the mode rules to 16-bit data, loop positions and volume, and
 * the later steps rely on the earlier ones. Rate and sweep conversions depend on the loader's
 * output rate and control ratio. A failed load frees the partial instrument and closes the file,
 * so only complete instruments reach the cache.
 */
#include "instruments/gus_patch.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/filter.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "core/player_record.h"

namespace {

// Covers all bytes before the first sample header, including the counts tested later at offsets
// 82, 151 and 198.
constexpr int HEADER_SIZE = 239;
constexpr int SAMPLE_HEADER_SIZE = 96;
constexpr int MACBINARY_SIZE = 128;
constexpr char MAGIC_110[] = "GF1PATCH110\0ID#000002";  // both with their NULs: 22 bytes
constexpr char MAGIC_100[] = "GF1PATCH100\0ID#000002";

// The top byte is made unsigned before its shift, because 0x80 or more shifted left by 24 does not
// fit a signed int.
inline uint32_t le32(const uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// A short read counts as failure, while a length of zero succeeds without touching the file.
bool read_exact(mldn_struct* c, tf_handle* tf, void* buf, long n) {
    return n == 0 || tf_read(c, buf, 1, static_cast<int32_t>(n), tf) == n;
}

// Reads and drops n bytes; returns the number actually there.
uint64_t discard(mldn_struct* c, tf_handle* tf, uint64_t n) {
    char buf[4096];
    uint64_t done = 0;
    // A short read ends the loop, so the result falls below n when the file is truncated; the
    // loader compares the two to notice missing data.
    while (done < n) {
        long want = static_cast<long>(std::min<uint64_t>(sizeof buf, n - done));
        long got = tf_read(c, buf, 1, static_cast<int32_t>(want), tf);
        if (got <= 0) break;
        done += static_cast<uint64_t>(got);
        if (got < want) break;
    }
    return done;
}

// Tries the name as given, then with each suffix in table order, and returns the first file that
// opens, or null. "piano" leads to "piano.pat", then "piano.shn"; a suffix the name already ends
// with is not added again.
tf_handle* open_patch(mldn_struct* c, const char* name) {
    tf_handle* tf = open_file(c, name, 2, 1);
    if (tf != nullptr) return tf;
    static const char* const patch_ext[] = {".pat", ".shn", ".pat.shn", ".gz", ".pat.gz", ".bz2", ".pat.bz2"};
    const size_t len = std::strlen(name);
    for (const char* ext : patch_ext) {
        const size_t l = std::strlen(ext);
        if (len >= l && std::strcmp(name + len - l, ext) == 0) continue;
        // A combination longer than 1023 characters is skipped, but shorter suffixes later in the
        // table still get their turn.
        if (len + l > 1023) continue;
        std::string tried = std::string(name) + ext;
        tf = open_file(c, tried.c_str(), 1, 1);
        if (tf != nullptr) return tf;
    }
    return nullptr;
}

// For instruments that have not been stored in the cache. The pointer is dead afterwards, so
// callers just close the file and return null.
void free_partial(instrument* ip) {
    free_instrument_samples(ip);
    std::free(ip);
}

}  // namespace

// The top two bits pick a range and the low six are shifted left by 9, 6, 3 or 0 to match. For
// 0x41 that is 1 << 6 = 64; at 44100 Hz, control ratio 1 and no fast decay the result is 64 << 9 =
// 32768.
int32_t gus_convert_envelope_rate(mldn_struct* c, uint8_t rate) {
    int64_t r = static_cast<int64_t>(rate & 63) << (3 * (3 - (rate >> 6)));
    r = r * 44100 / loader_output_rate(c);
    r *= loader_control_ratio(c);
    r <<= c->instrum->fast_decay ? 1 : 0;
    // Capping before the final shift keeps the result positive in 32 bits: 0x1FFFFF << 9 is
    // 0x3FFFFE00.
    if (r > 0x1FFFFF) r = 0x1FFFFF;
    return static_cast<int32_t>(r << 9);
}

// Even the highest level fits a signed 32-bit value: 255 << 22 = 1069547520.
int32_t gus_convert_envelope_offset(uint8_t offset) { return static_cast<int32_t>(offset) << 22; }

// Zero returns early because the sweep is a divisor. With control ratio 44, 44100 Hz and sweep 10,
// (44 * 38) << 16 = 109576192 divided by 441000 gives 248; a longer sweep gives a smaller step.
int32_t gus_convert_tremolo_sweep(mldn_struct* c, uint8_t sweep) {
    if (sweep == 0) return 0;
    int64_t num = static_cast<int64_t>(loader_control_ratio(c)) * 38 << 16;
    return static_cast<int32_t>(num / (static_cast<int64_t>(loader_output_rate(c)) * sweep));
}

// The division truncates, so low rates come out coarse: with control ratio 44, 44100 Hz and rate
// 10 it is 14417920 / 1675800 = 8.
int32_t gus_convert_tremolo_rate(mldn_struct* c, uint8_t rate) {
    int64_t num = (static_cast<int64_t>(loader_control_ratio(c)) * (static_cast<int64_t>(rate) << 10)) << 5;
    return static_cast<int32_t>(num / (static_cast<int64_t>(loader_output_rate(c)) * 38));
}

// The result shrinks as the rate grows, and rate 0 must not reach the division. At 44100 Hz, rate
// 10 gives 1675800 / 640 = 2618.
int32_t gus_convert_vibrato_rate(mldn_struct* c, uint8_t rate) {
    if (rate == 0) return 0;
    return static_cast<int32_t>(static_cast<int64_t>(loader_output_rate(c)) * 38 / (static_cast<int64_t>(rate) * 64));
}

// Takes the result of gus_convert_vibrato_rate, so that must be computed first. The product is
// formed in double since it outgrows 32 bits: 2618 * 38 * 65536 / (44100 * 10) gives 14784.
int32_t gus_convert_vibrato_sweep(mldn_struct* c, uint8_t sweep, int32_t vib_control_ratio) {
    if (sweep == 0) return 0;
    return static_cast<int32_t>(static_cast<double>(vib_control_ratio) * 38.0 * 65536.0 /
                                static_cast<double>(static_cast<int64_t>(loader_output_rate(c)) * sweep));
}

// Gives the envelope step per control period that covers diff levels in msec milliseconds. A diff
// of 0 counts as the full 255 and times below 6 ms count as 6. For 255 levels in 100 ms at 44100
// Hz and control ratio 44 the step is 10671222, before any doubling for fast decay.
int32_t gus_calc_rate(mldn_struct* c, int diff, double msec) {
    if (diff == 0) diff = 255;
    if (msec < 6.0) msec = 6.0;
    double x = static_cast<double>(static_cast<int64_t>(diff) << 22) / loader_output_rate(c) *
               loader_control_ratio(c) * 1000.0 / msec;
    if (c->instrum->fast_decay) x *= 2.0;
    // A double beyond the int32_t range must not be cast, so the value is capped first.
    if (x > 2147483647.0) x = 2147483647.0;
    return static_cast<int32_t>(x);
}

// Balances 7 and 8 both map to the centre, 64; 0 gives 1 and 15 gives 127. The clamp holds bytes
// above 15 at 127.
int gus_balance_to_panning(int b) {
    int p = (b <= 7) ? 64 + 9 * (b - 7) : 64 + 9 * (b - 8);
    return std::clamp(p, 0, 127);
}

instrument* load_gus_instrument(mldn_struct* c, const char* name, tone_bank* bank, int dr, int prog,
                                const char* infomsg) {
    if (name == nullptr) return nullptr;
    instrum_module* im = c->instrum;
    if (infomsg != nullptr)
        cmsg(c, msg_info, level_verbose, "%s: %s", infomsg, name);
    else
        cmsg(c, msg_info, level_verbose, "Loading instrument %s", name);

    // These values stand when no bank is given: -1 leaves volume, panning and note to the file or
    // to none, and 0 keeps loop and envelope as stored.
    int amp = -1, panning = -1, note_to_use = -1, strip_loop = 0, strip_envelope = 0, strip_tail = 0;
    bool overrides = false;
    if (bank != nullptr) {
        const tone_bank_element& e = bank->tone[prog & 0x7F];
        note_to_use = (e.note != -1) ? e.note : (dr ? prog : -1);
        amp = e.amp;
        panning = e.pan;
        // An option of -1 is unset. Drums then get 1, which strips, while other programs keep -1:
        // no loop stripping, but the envelope clean-up further down. An explicit 0 prevents both.
        strip_loop = (e.strip_loop != -1) ? e.strip_loop : (dr ? 1 : -1);
        strip_envelope = (e.strip_envelope != -1) ? e.strip_envelope : (dr ? 1 : -1);
        strip_tail = e.strip_tail;
        overrides = e.tune_count != 0 || e.envelope_rate_count != 0 || e.envelope_offset_count != 0 ||
                    e.tremolo_count != 0 || e.vibrato_count != 0;
        // The cache search is not given the override values, so a hit could stem from an entry
        // with different ones. Such entries skip the search and are stored with the flag set.
        if (!overrides) {
            instrument* hit = search_instrument_cache(c, name, panning, amp, note_to_use, strip_loop,
                                                      strip_envelope, strip_tail);
            if (hit != nullptr) {
                cmsg(c, msg_info, level_detail, " * Cached");
                return hit;
            }
        }
    }

    tf_handle* tf = open_patch(c, name);
    if (tf == nullptr) {
        cmsg(c, msg_error, level_essential, "Instrument `%s' can't be found.", name);
        return nullptr;
    }

    uint8_t head[HEADER_SIZE];
    // The first byte is read alone to tell whether a MacBinary header precedes the patch. If so,
    // its other 127 bytes are dropped and head[0] is read again from the patch itself.
    bool ok = read_exact(c, tf, head, 1);
    if (ok && head[0] == 0) {
        // A MacBinary header comes first.
        ok = discard(c, tf, MACBINARY_SIZE - 1) == MACBINARY_SIZE - 1 && read_exact(c, tf, head, 1);
    }
    ok = ok && read_exact(c, tf, head + 1, HEADER_SIZE - 1);
    if (!ok || (std::memcmp(head, MAGIC_110, 22) != 0 && std::memcmp(head, MAGIC_100, 22) != 0)) {
        cmsg(c, msg_error, level_essential, "%s: not an instrument", name);
        close_file(c, tf);
        return nullptr;
    }
    // A count of 0 passes here and in the layer test; only more than one is refused, since the
    // code below reads a single run of samples.
    if (head[82] > 1) {
        cmsg(c, msg_error, level_essential, "Can't handle patches with %d instruments", head[82]);
        close_file(c, tf);
        return nullptr;
    }
    if (head[151] > 1) {
        cmsg(c, msg_error, level_essential, "Can't handle instruments with %d layers", head[151]);
        close_file(c, tf);
        return nullptr;
    }

    auto* ip = static_cast<instrument*>(safe_malloc(c, sizeof(instrument)));
    ip->type = instrument_gus;
    // With a count of 0 the sample pointer stays null, the loop is skipped and the empty
    // instrument is still cached and returned.
    ip->sample_count = head[198];
    ip->name = nullptr;
    ip->samples = nullptr;
    if (ip->sample_count > 0) {
        ip->samples = static_cast<sample*>(safe_malloc(c, sizeof(sample) * ip->sample_count));
        // After a failure partway, the samples not yet reached must hold null data pointers when
        // free_partial runs.
        std::memset(static_cast<void*>(ip->samples), 0, sizeof(sample) * ip->sample_count);
    }

    const int32_t out_rate = loader_output_rate(c);
    for (int i = 0; i < ip->sample_count; i++) {
        sample* sp = &ip->samples[i];
        init_sample_neutral(sp);
        sp->source_type = instrument_gus;

        uint8_t sh[SAMPLE_HEADER_SIZE];
        if (!read_exact(c, tf, sh, SAMPLE_HEADER_SIZE)) {
            cmsg(c, msg_error, level_essential, "Error reading sample %d", i);
            free_partial(ip);
            close_file(c, tf);
            return nullptr;
        }
        // The low four bits belong to the loop start, the high four to the loop end; they are
        // merged in when the fixed-point positions are built.
        const uint8_t fractions = sh[7];
        const uint32_t data_size = le32(sh + 8);
        uint32_t loop_start = le32(sh + 12);
        uint32_t loop_end = le32(sh + 16);
        sp->sample_rate = le16(sh + 20);
        // Values of 2^31 and more turn negative in these casts, and the sign checks below then
        // reject the file.
        sp->low_freq = static_cast<int32_t>(le32(sh + 22));
        sp->high_freq = static_cast<int32_t>(le32(sh + 26));
        sp->root_freq = static_cast<int32_t>(le32(sh + 30));
        const uint8_t balance = sh[36];
        cmsg(c, msg_info, level_detail, "Rate/Low/Hi/Root = %d/%d/%d/%d", sp->sample_rate, sp->low_freq,
             sp->high_freq, sp->root_freq);
        if (sp->sample_rate <= 0 || sp->root_freq <= 0) {
            // Nothing could play such a sample at a pitch.
            cmsg(c, msg_error, level_essential, "%s: sample %d has no sample rate or root frequency", name, i);
            free_partial(ip);
            close_file(c, tf);
            return nullptr;
        }
        if (sp->low_freq < 0 || sp->high_freq < 0) {
            // Fields past 2^31 mHz: no key lies there, and a tune would
            // carry them out of range.
            cmsg(c, msg_error, level_essential, "%s: sample %d has a negative frequency", name, i);
            free_partial(ip);
            close_file(c, tf);
            return nullptr;
        }

        // The header's scale fields are not read, so the keyboard scales
        // evenly; a scale tuning would pivot on the key of the root pitch.
        sp->scale_root = static_cast<int8_t>(
            std::clamp(std::lround(69 + 12 * std::log2(sp->root_freq / 440000.0)), 0L, 127L));

        // A configured pan wins over the file's balance, and the mask keeps it within 0..127.
        sp->panning = static_cast<int8_t>(panning != -1 ? (panning & 0x7F) : gus_balance_to_panning(balance));

        const uint8_t* env_rate = sh + 37;
        const uint8_t* env_level = sh + 43;
        const uint8_t trem_sweep = sh[49], trem_rate = sh[50], trem_depth = sh[51];
        const uint8_t vib_sweep = sh[52], vib_rate = sh[53], vib_depth = sh[54];
        // Without either rate or depth there is no effect, so all three fields are zeroed
        // together.
        if (trem_rate == 0 || trem_depth == 0) {
            sp->tremolo_sweep_increment = sp->tremolo_phase_increment = 0;
            sp->tremolo_depth = 0;
            cmsg(c, msg_info, level_detail, " * no tremolo");
        } else {
            sp->tremolo_sweep_increment = gus_convert_tremolo_sweep(c, trem_sweep);
            sp->tremolo_phase_increment = gus_convert_tremolo_rate(c, trem_rate);
            sp->tremolo_depth = trem_depth;
            cmsg(c, msg_info, level_detail, " * tremolo: sweep %d, phase %d, depth %d", sp->tremolo_sweep_increment,
                 sp->tremolo_phase_increment, sp->tremolo_depth);
        }
        if (vib_rate == 0 || vib_depth == 0) {
            sp->vibrato_sweep_increment = sp->vibrato_control_ratio = 0;
            sp->vibrato_depth = 0;
            cmsg(c, msg_info, level_detail, " * no vibrato");
        } else {
            sp->vibrato_control_ratio = gus_convert_vibrato_rate(c, vib_rate);
            sp->vibrato_sweep_increment = gus_convert_vibrato_sweep(c, vib_sweep, sp->vibrato_control_ratio);
            sp->vibrato_depth = vib_depth;
            cmsg(c, msg_info, level_detail, " * vibrato: sweep %d, ctl %d, depth %d", sp->vibrato_sweep_increment,
                 sp->vibrato_control_ratio, sp->vibrato_depth);
        }

        sp->modes = sh[55];
        cmsg(c, msg_info, level_detail, " * mode: 0x%02x", sp->modes);
        // Zero stands for no fixed note, so key 0 cannot be requested as one.
        sp->fixed_note = static_cast<int8_t>(note_to_use != -1 ? note_to_use : 0);

        // Loop and envelope rules.
        if (sp->modes & smode_looping) sp->modes |= smode_sustain;
        constexpr uint8_t loop_bits = smode_looping | smode_pingpong | smode_reverse | smode_sustain;
        // Runs before the envelope rules so that they see the modes without the loop. A drum with
        // no options set loses its loop here and its envelope just after.
        if (strip_loop == 1 && (sp->modes & loop_bits)) {
            cmsg(c, msg_info, level_detail, " - Removing loop and/or sustain");
            sp->modes &= static_cast<uint8_t>(~loop_bits);
        }
        if (strip_envelope == 1) {
            if (sp->modes & smode_envelope) cmsg(c, msg_info, level_detail, " - Removing envelope");
            sp->modes &= static_cast<uint8_t>(~smode_envelope);
        } else if (strip_envelope != 0) {
            // Reached only for an unset option (-1). The envelope survives only if the sample
            // loops, sustains, has rates other than six '?' bytes (63, the fastest code) and ends
            // at a level below 100.
            if (!(sp->modes & (smode_looping | smode_pingpong | smode_reverse))) {
                sp->modes &= static_cast<uint8_t>(~(smode_sustain | smode_envelope));
                cmsg(c, msg_info, level_detail, " - No loop, removing sustain and envelope");
            } else if (std::memcmp(env_rate, "??????", 6) == 0 || env_level[5] >= 100) {
                sp->modes &= static_cast<uint8_t>(~smode_envelope);
                cmsg(c, msg_info, level_detail, " - Weirdness, removing envelope");
            } else if (!(sp->modes & smode_sustain)) {
                sp->modes &= static_cast<uint8_t>(~smode_envelope);
                cmsg(c, msg_info, level_detail, " - No sustain, removing envelope");
            }
        }

        for (int s = 0; s < 6; s++) {
            sp->envelope_rate[s] = gus_convert_envelope_rate(c, env_rate[s]);
            sp->envelope_offset[s] = gus_convert_envelope_offset(env_level[s]);
        }
        // Replaces the last three stages after the conversion above, which would otherwise
        // overwrite them. Stage 3 uses the configured release time; stages 4 and 5 share one level
        // and a fixed fast rate.
        if (im->modify_release != 0) {
            sp->envelope_offset[3] = 5 << 22;
            sp->envelope_rate[3] = gus_calc_rate(c, 255, im->modify_release);
            sp->envelope_offset[4] = sp->envelope_offset[5] = 4 << 22;
            sp->envelope_rate[4] = sp->envelope_rate[5] = 200 << 22;
        }

        // The data. Frames beyond what positions can address are read past
        // and dropped.
        const bool is16 = (sp->modes & smode_16bit) != 0;
        const uint32_t bytes_per_frame = is16 ? 2 : 1;
        // An odd last byte of 16-bit data makes no frame: a size of 7 gives 3 frames, 6 bytes kept
        // and 1 discarded.
        uint32_t frames = data_size / bytes_per_frame;
        if (frames > MAX_SAMPLE_FRAMES) {
            cmsg(c, msg_warning, level_normal, "%s: sample %d of %u frames cut to %u frames", name, i, frames,
                 MAX_SAMPLE_FRAMES);
            frames = MAX_SAMPLE_FRAMES;
        }
        const uint32_t keep_bytes = frames * bytes_per_frame;
        // The extra bytes keep the request above zero even for a sample without data.
        uint8_t* raw = static_cast<uint8_t*>(safe_large_malloc(c, keep_bytes + 4));
        long got = keep_bytes ? tf_read(c, raw, 1, static_cast<int32_t>(keep_bytes), tf) : 0;
        uint64_t total = got > 0 ? static_cast<uint64_t>(got) : 0;
        // Dropped bytes must still be read past, or the next sample header would be taken from the
        // middle of this data. After a short read there is nothing left to skip.
        if (total == keep_bytes) total += discard(c, tf, data_size - keep_bytes);
        if (total < data_size) {
            cmsg(c, msg_error, level_essential, "Too small this patch length: %d < %d", static_cast<int>(total),
                 static_cast<int>(data_size));
            std::free(raw);
            cmsg(c, msg_error, level_essential, "Error reading sample %d", i);
            free_partial(ip);
            close_file(c, tf);
            return nullptr;
        }

        int16_t* data = alloc_sample_data(c, frames);
        if (is16) {
            for (uint32_t k = 0; k < frames; k++) data[k] = static_cast<int16_t>(le16(raw + 2 * k));
        } else {
            // The byte becomes the high half of the 16-bit value, so 0x40 turns into 0x4000.
            for (uint32_t k = 0; k < frames; k++) data[k] = static_cast<int16_t>(raw[k] << 8);
            // Positions are in bytes of the file's data: double them so that
            // they count bytes of 16-bit data like a 16-bit sample's.
            loop_start = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(loop_start) * 2, UINT32_MAX));
            loop_end = static_cast<uint32_t>(std::min<uint64_t>(static_cast<uint64_t>(loop_end) * 2, UINT32_MAX));
        }
        std::free(raw);
        // Flipping the top bit turns unsigned values into signed ones. Done after widening, it
        // serves both sizes: an 8-bit midpoint 0x80 is 0x8000 by now and becomes 0.
        if (sp->modes & smode_unsigned)
            for (uint32_t k = 0; k < frames; k++) data[k] = static_cast<int16_t>(data[k] ^ 0x8000);
        sp->data = data;
        sp->data_owned = 1;

        // From here on sizes count bytes of 16-bit data; a loop outside the
        // data is brought inside it.
        const uint32_t size16 = frames * 2;
        // The end is limited first and the start then against it, which gives start <= end <=
        // size16. The subtractions for a reverse loop rely on this not to wrap.
        loop_end = std::min(loop_end, size16);
        loop_start = std::min(loop_start, loop_end);

        if (sp->modes & smode_reverse) {
            cmsg(c, msg_warning, level_essential, "Reverse loop in %s", name);
            // Data and loop are mirrored so that the sample can play forwards. With 200 bytes, a
            // loop of 40..100 becomes 100..160.
            std::reverse(data, data + frames);
            const uint32_t ls = loop_start;
            loop_start = size16 - loop_end;
            loop_end = size16 - ls;
            sp->modes &= static_cast<uint8_t>(~smode_reverse);
            sp->modes |= smode_looping;
        }

        // Filtering precedes the peak search, so the volume is derived from the data as it will be
        // played.
        if (im->antialiasing_allowed)
            c->filter->antialiasing(c, data, static_cast<int32_t>(frames), sp->sample_rate, out_rate);

        // A configured amp is a percentage, 100 being unit gain. Otherwise the gain lifts the
        // loudest frame to full scale: a peak of 16384 gives 2.0.
        if (amp != -1) {
            sp->volume = amp / 100.0;
        } else {
            int peak = 0;
            for (uint32_t k = 0; k < frames; k++) peak = std::max(peak, std::abs(static_cast<int>(data[k])));
            // Silence stays at unit gain.
            sp->volume = peak > 0 ? 32768.0 / peak : 1.0;
            cmsg(c, msg_info, level_detail, " * volume comp: %f", sp->volume);
        }

        const uint32_t n = frames;
        // Back from bytes of 16-bit data to frames, which the fixed-point positions count.
        loop_start /= 2;
        loop_end /= 2;
        // data[n] and data[n + 1] are zero: the guard.
        if (!(sp->modes & smode_looping)) {
            // An unlooped sample gets a one-frame loop on its last frame, which is silenced, so a
            // position at the end finds only zeros there and in the guard.
            if (n > 0) {
                loop_start = n - 1;
                loop_end = n;
                data[n - 1] = 0;
            } else {
                loop_start = loop_end = 0;
            }
        }
        sp->data_length = n << FRACTION_BITS;
        // Each nibble lands in bits 8 to 11: for fractions 0x84 the start gains 4 << 8 = 1024 and
        // the end 8 << 8 = 2048. A loop end at n can thereby pass data_length, so the clamp has to
        // come after these sums.
        sp->loop_start = (loop_start << FRACTION_BITS) + ((fractions & 0x0F) << 8);
        sp->loop_end = (loop_end << FRACTION_BITS) + ((fractions >> 4) << 8);
        clamp_sample_positions(c, sp, n, name);

        // Needs the finished data and positions, so it follows the clamp. Looped samples and those
        // without a fixed note are left out.
        if (sp->fixed_note != 0 && !(sp->modes & smode_looping)) c->playmidi->pre_resample(c, sp);

        // Reads loop_end from the record, not the local variable, which still counts whole frames
        // and misses the clamp.
        if (strip_tail == 1) {
            cmsg(c, msg_info, level_detail, " - Stripping tail");
            sp->data_length = sp->loop_end;
        }
    }
    close_file(c, tf);
    // Uses the same key values as the search above, so that a later request with equal options
    // finds this instrument. From here on the cache owns it, and callers must not free it.
    store_instrument_cache(c, ip, name, panning, amp, note_to_use, strip_loop, strip_envelope, strip_tail,
                           overrides ? 1 : 0);
    return ip;
}
