// Sample files as instruments: WAV (RIFF) and AIFF / AIFF-C. One sample per
// channel, with the file's rate and, when the file carries them, its loop,
// root key, key and velocity range and gain.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <strings.h>

#include "core/common.h"
#include "core/controls.h"
#include "instruments/filter.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "core/player_record.h"
#include "core/tables.h"

namespace {

// Keeps a frame small against the 2048-byte block of read_sample_data: 16 channels of 16 bits take
// 32 bytes, so a block still holds 64 frames. The frames per block must never reach 0, or the
// reading loop would not advance.
constexpr int MAX_CHANNELS_IN_FILE = 16;
// Size of the array that extract_sample_file passes to get_importers, which stops filling at this
// count.
constexpr int MAX_IMPORTERS = 10;
constexpr uint32_t MAX_NAME_CHUNK = 255;

inline uint32_t le32(const uint8_t* p) {
    // The top byte is widened to unsigned before the shift, because a byte of 0x80 or more would
    // otherwise be shifted into the sign bit of an int.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t be32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
inline uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

// A file read front to back, counting its position.
struct reader {
    mldn_struct* c;
    tf_handle* tf;
    // Counts the bytes really received, also after a short read. The chunk loops compare it with
    // the end of each chunk to find how much is left to skip.
    uint64_t pos = 0;

    // Succeeds only when all n bytes arrive. The count is passed on as a signed 32-bit number, so
    // n must stay below 2^31; the largest single read here is a marker chunk of at most 2^20
    // bytes.
    bool read(void* buf, uint64_t n) {
        if (n == 0) return true;
        long got = tf_read(c, buf, 1, static_cast<int32_t>(n), tf);
        if (got > 0) pos += static_cast<uint64_t>(got);
        return got == static_cast<long>(n);
    }
    // Moves forward by reading and discarding, so it also works on streams that cannot seek, and
    // pos stays right. It fails when the file ends before n bytes have passed.
    bool skip(uint64_t n) {
        uint8_t buf[2048];
        while (n > 0) {
            uint64_t step = std::min<uint64_t>(n, sizeof buf);
            if (!read(buf, step)) return false;
            n -= step;
        }
        return true;
    }
};

tf_handle* open_sample_file(mldn_struct* c, const char* name) { return open_file(c, name, 1, 1); }

// Instrument information of a WAV "inst" or AIFF "INST" chunk.
struct general_info {
    // Held as the file gives it, possibly above 127; root_with_fine_tune limits it before it
    // indexes freq_table.
    uint8_t note;
    int8_t fine_tune;  // cents
    uint8_t low_note, high_note, low_velocity, high_velocity;
    int16_t gain;  // dB
    // AIFF sustain loop.
    uint16_t loop_play_mode;  // 0 none, 1 forward, 2 forward and backward
    // Marker ids, not positions: they are looked up among the markers of the MARK chunk once all
    // chunks are read.
    int16_t begin_marker, end_marker;
};

const int8_t pan_mono[] = {64};
const int8_t pan_stereo[] = {1, 127};
const int8_t pan_3ch[] = {1, 127, 64};
const int8_t pan_4ch[] = {1, 64, 127, 64};
const int8_t pan_6ch[] = {1, 32, 64, 127, 95, 64};

// Each list has exactly as many entries as its channel count, as initialize_samples indexes it by
// channel. Other counts, such as 5 or 8, get null, and every channel is then panned to 64.
const int8_t* gen_pan_list(int channels) {
    switch (channels) {
        case 1: return pan_mono;
        case 2: return pan_stereo;
        case 3: return pan_3ch;
        case 4: return pan_4ch;
        case 6: return pan_6ch;
        default: return nullptr;  // every channel centred
    }
}

int32_t sample_file_envelope_rate(mldn_struct* c) {
    const int x = 63;
    int64_t r = static_cast<int64_t>(x & 63) << (3 * (3 - (x >> 6)));
    // The base value is 63 << 9 = 32256. At 44100 Hz with a control ratio of 44 it becomes
    // 1419264, and the shift by 9 gives 726663168; fast_decay doubles that. The work is done in 64
    // bits and capped at the end, since a low output rate or a high ratio can pass the 32-bit
    // range.
    r = r * 44100 / loader_output_rate(c) * loader_control_ratio(c);
    r <<= c->instrum->fast_decay ? 10 : 9;
    return static_cast<int32_t>(std::min<int64_t>(r, INT32_MAX));
}

// One sample per channel, each set up for `frames` frames at `rate`.
void initialize_samples(mldn_struct* c, instrument* inst, int channels, uint32_t frames, int32_t rate) {
    // The pointer is overwritten without freeing, so the instrument must come in without samples.
    // extract_sample_file sees to this by freeing them after each failed importer.
    inst->samples = static_cast<sample*>(safe_malloc(c, sizeof(sample) * channels));
    inst->sample_count = channels;
    const int8_t* pans = gen_pan_list(channels);
    const int32_t env_rate = sample_file_envelope_rate(c);
    for (int i = 0; i < channels; i++) {
        sample* sp = &inst->samples[i];
        init_sample_neutral(sp);
        // No buffer exists yet. With null data and no ownership, the record can be freed at any
        // point before read_sample_data attaches one.
        sp->data_owned = 0;
        sp->data = nullptr;
        sp->loop_start = 0;
        // The shift is only valid for counts already cut by frames_to_keep: 1048576 frames would
        // shift to exactly 2^32 and wrap to 0.
        sp->loop_end = sp->data_length = frames << FRACTION_BITS;
        sp->sample_rate = rate;
        // Until the file says otherwise, the sample serves the whole key range and sounds at its
        // own rate on key 60.
        sp->low_freq = freq_table[0];
        sp->high_freq = freq_table[127];
        sp->root_freq = freq_table[60];
        sp->panning = pans != nullptr ? pans[i] : 64;
        sp->fixed_note = 0;
        sp->volume = 1.0;
        sp->modes = smode_16bit;
        sp->source_type = instrument_sample_file;
        for (int s = 0; s < 6; s++) {
            sp->envelope_rate[s] = env_rate;
            // 240 << 22 is 1006632960, a little below the full scale of 2^30. All six stages share
            // this level and one rate.
            sp->envelope_offset[s] = 240 << 22;
        }
    }
}

// Decides two things: the byte order of 16-bit values, and whether 8-bit values are unsigned (WAV)
// or signed (both AIFF kinds).
enum class pcm_kind { wav, aiff_be, aiff_le };

// Reads `frames` interleaved frames into one owned buffer per sample.
bool read_sample_data(mldn_struct* c, reader& r, instrument* inst, uint32_t frames, int bits, pcm_kind kind) {
    // Expects initialize_samples to have run, because the channel count is taken from the
    // instrument. On failure the buffers stay attached and marked as owned, and the caller's
    // cleanup frees them.
    const int channels = inst->sample_count;
    const int bps = bits == 16 ? 2 : 1;
    const int frame_bytes = channels * bps;
    for (int i = 0; i < channels; i++) {
        inst->samples[i].data = alloc_sample_data(c, frames);
        inst->samples[i].data_owned = 1;
    }
    uint8_t buf[2048];
    // Rounded down to whole frames so that no frame is split between two blocks: six 16-bit
    // channels take 12 bytes, giving 170 frames and 2040 bytes per read.
    const uint32_t frames_per_block = sizeof buf / frame_bytes;
    for (uint32_t done = 0; done < frames;) {
        const uint32_t n = std::min(frames_per_block, frames - done);
        if (!r.read(buf, static_cast<uint64_t>(n) * frame_bytes)) {
            cmsg(c, msg_warning, level_normal, "Unable to read sample data");
            return false;
        }
        const uint8_t* p = buf;
        for (uint32_t f = 0; f < n; f++) {
            for (int ch = 0; ch < channels; ch++, p += bps) {
                int16_t v;
                if (bps == 2) {
                    v = static_cast<int16_t>(kind == pcm_kind::aiff_be ? be16(p) : le16(p));
                } else if (kind == pcm_kind::wav) {
                    // Unsigned byte b: high byte b ^ 0x80, low byte b.
                    v = static_cast<int16_t>(((p[0] ^ 0x80) << 8) | p[0]);
                } else {
                    // Signed byte s: s * 257 + 128.
                    v = static_cast<int16_t>(static_cast<int8_t>(p[0]) * 257 + 128);
                }
                // Deinterleaves: p runs through the block value by value, while each channel
                // writes to the same frame index of its own buffer. The 8-bit formulas reach both
                // ends of the range: WAV byte 0 gives -32768 and 255 gives 32767, as do the signed
                // bytes -128 and 127.
                inst->samples[ch].data[done + f] = v;
            }
        }
        done += n;
    }
    return true;
}

// Root frequency of a note with a fine tune in cents: between the note's
// frequency and its neighbour's on the side of the tune's sign.
int32_t root_with_fine_tune(int note, int cents) {
    note = std::clamp(note, 0, 127);
    const int32_t f = freq_table[note];
    // Interpolates linearly in frequency: 25 cents add a quarter of the gap to the next key, and
    // the line below takes off a quarter of the gap to the previous key for -25. At the ends of
    // the table there is no neighbour, and the plain frequency is returned.
    if (cents > 0 && note < 127) return static_cast<int32_t>(f + (freq_table[note + 1] - f) * (cents / 100.0));
    if (cents < 0 && note > 0) return static_cast<int32_t>(f + (f - freq_table[note - 1]) * (cents / 100.0));
    return f;
}

void apply_general_instrument_info(instrument* inst, const general_info& info) {
    // The file's bytes can go up to 255, but freq_table is indexed here only up to 127.
    const int low = std::min<int>(info.low_note, 127), high = std::min<int>(info.high_note, 127);
    const int32_t root = root_with_fine_tune(info.note, info.fine_tune);
    // Decibels to an amplitude factor: 20 gives 10, 0 gives 1 and -20 gives 0.1. It multiplies the
    // volume already in the sample.
    const double gain = std::pow(10.0, info.gain / 20.0);
    for (int i = 0; i < inst->sample_count; i++) {
        sample* sp = &inst->samples[i];
        sp->low_freq = freq_table[low];
        sp->high_freq = freq_table[high];
        sp->root_freq = root;
        sp->volume *= gain;
        sp->low_velocity = std::min<uint8_t>(info.low_velocity, 127);
        sp->high_velocity = std::min<uint8_t>(info.high_velocity, 127);
    }
}

// Cuts data that positions cannot address and keeps every loop inside the
// data.
void check_samples(mldn_struct* c, instrument* inst, uint32_t frames, const char* name) {
    // Must come after the loop points are set. The count has to be the number of frames really in
    // the buffers, or a loop could reach past the data.
    for (int i = 0; i < inst->sample_count; i++) clamp_sample_positions(c, &inst->samples[i], frames, name);
}

// The frame count a sample may hold, with a warning when the file has more.
uint32_t frames_to_keep(mldn_struct* c, uint32_t frames, const char* name) {
    // The limit is 2^20 - 1 = 1048575 frames. Cutting before allocation keeps the buffer, the data
    // length and the later checks on one count.
    if (frames <= MAX_SAMPLE_FRAMES) return frames;
    cmsg(c, msg_warning, level_normal, "%s: sample of %u frames cut to %u frames", name, frames, MAX_SAMPLE_FRAMES);
    return MAX_SAMPLE_FRAMES;
}

// The value of an IEEE 754 80-bit extended number (big-endian).
double extended_to_double(const uint8_t* p) {
    const int sign = p[0] & 0x80;
    const int exponent = ((p[0] & 0x7F) << 8) | p[1];
    const uint32_t hi = be32(p + 2), lo = be32(p + 6);
    double v;
    if (exponent == 0 && hi == 0 && lo == 0) {
        v = 0.0;
    } else if (exponent == 0x7FFF) {
        // Infinity and NaN both become infinite here; the range check on the sample rate then
        // turns that into 0, which is refused.
        v = HUGE_VAL;
    } else {
        const int e = exponent - 16383;
        // The top mantissa bit is an explicit 1 worth 2^e. For 44100 the exponent field is 0x400E,
        // so e = 15, and the high word 0xAC440000 scaled by 2^(15 - 31) gives 0xAC44 = 44100.
        v = std::ldexp(static_cast<double>(hi), e - 31) + std::ldexp(static_cast<double>(lo), e - 63);
    }
    return sign ? -v : v;
}

}  // namespace

// ---------------------------------------------------------------------------
// WAV

int import_wave_discriminant(mldn_struct* c, char* sample_file) {
    // Returns 0 for a match and 1 otherwise, also when the file cannot be opened. Only the 12-byte
    // header is looked at, so a match does not promise that the load will succeed.
    tf_handle* tf = open_sample_file(c, sample_file);
    if (tf == nullptr) return 1;
    uint8_t head[12];
    const bool ok = tf_read(c, head, 1, 12, tf) == 12 && std::memcmp(head, "RIFF", 4) == 0 &&
                    std::memcmp(head + 8, "WAVE", 4) == 0;
    close_file(c, tf);
    return ok ? 0 : 1;
}

// Walks the chunks once, front to back, collecting sampler and instrument data in locals and
// reading the sound data on the way. The collected values are applied after the walk, so those
// chunks may stand before or after the data. On failure it returns 1 and may leave samples in the
// instrument for the caller to free.
int import_wave_load(mldn_struct* c, char* sample_file, instrument* inst) {
    tf_handle* tf = open_sample_file(c, sample_file);
    if (tf == nullptr) return 1;
    reader r{c, tf};
    uint8_t head[12];
    if (!r.read(head, 12) || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) {
        close_file(c, tf);
        return 1;
    }
    cmsg(c, msg_info, level_verbose, "Loading WAV: %s", sample_file);

    bool have_format = false, have_data = false, have_smpl = false, have_inst = false;
    int channels = 0, bits = 0;
    int32_t rate = 0;
    uint32_t frames = 0;
    // The sampler chunk.
    uint32_t sample_period = 0, unity_note = 60, pitch_fraction = 0;
    bool have_loop = false;
    uint32_t loop_type = 0, loop_start = 0, loop_end = 0;
    general_info info{};

    uint32_t pad = 0;
    for (;;) {
        // An odd-sized chunk is followed by one pad byte. It is skipped only when another chunk is
        // looked for, so a last chunk without its pad byte does no harm.
        if (pad && !r.skip(pad)) break;
        uint8_t ch[8];
        if (!r.read(ch, 8)) break;
        const uint32_t size = le32(ch + 4);
        pad = size & 1;
        // Kept in 64 bits, so a chunk size near 2^32 cannot wrap the end position.
        const uint64_t chunk_end = r.pos + size;
        bool failed = false;

        if (std::memcmp(ch, "fmt ", 4) == 0 && !have_format) {
            uint8_t f[16];
            if (size < 16 || !r.read(f, 16)) {
                cmsg(c, msg_warning, level_normal, "Unable to read format chunk");
                break;
            }
            const int tag = le16(f), nch = le16(f + 2), nbits = le16(f + 14);
            const uint32_t srate = le32(f + 4);
            // After this test bits is either 8 or 16, the two widths read_sample_data knows, and
            // the frame size used to divide the data size below is never 0.
            if (tag != 1 || nch < 1 || nch > MAX_CHANNELS_IN_FILE || nbits == 0 || nbits % 8 != 0 || nbits > 16 ||
                srate == 0 || srate > INT32_MAX) {
                cmsg(c, msg_warning, level_normal, "%s: unsupported WAV format (tag %d, %d channels, %d bits, %u Hz)",
                     sample_file, tag, nch, nbits, srate);
                break;
            }
            have_format = true;
            channels = nch;
            bits = nbits;
            rate = static_cast<int32_t>(srate);
        } else if (std::memcmp(ch, "data", 4) == 0 && have_format && !have_data) {
            // Frames from the chunk size: block align is taken as the frame
            // the format describes, whatever the header says.
            const uint32_t all_frames = size / static_cast<uint32_t>(channels * (bits / 8));
            // A data chunk met before the format is skipped and not remembered. With 16-bit
            // stereo, 1002 bytes make 250 frames; the 2 bytes over, and frames that were cut, are
            // skipped at the end of the loop.
            frames = frames_to_keep(c, all_frames, sample_file);
            cmsg(c, msg_info, level_verbose, "Format: %d-bits %dHz %dch, %d frames", bits, rate, channels,
                 static_cast<int>(all_frames));
            initialize_samples(c, inst, channels, frames, rate);
            // Leaving with have_data still false makes the whole load fail.
            if (!read_sample_data(c, r, inst, frames, bits, pcm_kind::wav)) break;
            have_data = true;
        } else if (std::memcmp(ch, "smpl", 4) == 0 && !have_smpl) {
            uint8_t s[36];
            if (size < 36 || !r.read(s, 36)) {
                cmsg(c, msg_warning, level_normal, "Unable to read sampler chunk");
                break;
            }
            sample_period = le32(s + 8);
            unity_note = le32(s + 12);
            pitch_fraction = le32(s + 16);
            uint32_t loops = le32(s + 28);
            const uint32_t sampler_data = le32(s + 32);
            // Never more loops than the chunk holds.
            loops = std::min<uint32_t>(loops, (size - 36) / 24);
            for (uint32_t i = 0; i < loops && !failed; i++) {
                uint8_t l[24];
                if (!r.read(l, 24)) {
                    failed = true;
                    break;
                }
                const uint32_t type = le32(l + 4), play_count = le32(l + 20);
                // Takes the first loop with a play count of 0, which means endless, and a type
                // from 0 to 2. Loops with a finite count are passed over, as are those after the
                // first match.
                if (!have_loop && type <= 2 && play_count == 0) {
                    have_loop = true;
                    loop_type = type;
                    loop_start = le32(l + 8);
                    loop_end = le32(l + 12);
                }
            }
            if (failed) {
                cmsg(c, msg_warning, level_normal, "Unable to read sampler chunk");
                break;
            }
            // What remains after the loops should be the sampler-specific bytes. A mismatch is
            // only reported, because the skip below goes by the chunk size.
            if (chunk_end - r.pos != sampler_data)
                cmsg(c, msg_warning, level_verbose, "Bad sampler chunk length");
            cmsg(c, msg_info, level_verbose, "Sampler: %dns/frame, note=%d, loops=%d", static_cast<int>(sample_period),
                 static_cast<int>(unity_note), static_cast<int>(le32(s + 28)));
            have_smpl = true;
        } else if (std::memcmp(ch, "inst", 4) == 0 && !have_inst) {
            uint8_t s[7];
            if (size != 7 || !r.read(s, 7)) {
                cmsg(c, msg_warning, level_normal, "Unable to read instrument chunk");
                break;
            }
            info.note = s[0];
            info.fine_tune = static_cast<int8_t>(s[1]);
            info.gain = static_cast<int8_t>(s[2]);
            info.low_note = s[3];
            info.high_note = s[4];
            info.low_velocity = s[5];
            info.high_velocity = s[6];
            cmsg(c, msg_info, level_normal, "Instrument: note=%d (%d-%d), gain=%ddb, velocity=%d-%d", info.note,
                 info.low_note, info.high_note, info.gain, info.low_velocity, info.high_velocity);
            have_inst = true;
        }
        // The first test keeps the unsigned difference from wrapping. The skip then passes over
        // unknown chunks as well as the unread rest of known ones, such as a format chunk longer
        // than 16 bytes.
        if (r.pos > chunk_end || !r.skip(chunk_end - r.pos)) break;
    }
    close_file(c, tf);
    // Once the sound data is in, a damaged or cut-off later chunk ends the walk but does not lose
    // the sample.
    if (!have_data) return 1;

    if (have_smpl) {
        // The period is in nanoseconds per frame: 22675 gives 44101 Hz, replacing the rate of the
        // format chunk. A period of 0, or one so long that the rate rounds down to 0, leaves that
        // rate alone.
        if (sample_period != 0 && 1000000000u / sample_period > 0) rate = static_cast<int32_t>(1000000000u / sample_period);
        const uint32_t note = std::min<uint32_t>(unity_note, 127);
        int32_t root = freq_table[note];
        // The fraction is in units of 1/2^32 of a semitone, so 0x80000000 puts the root halfway to
        // the next key. Key 127 has no next entry and ignores it.
        if (pitch_fraction != 0 && note < 127)
            root = static_cast<int32_t>(static_cast<float>(pitch_fraction) *
                                            static_cast<float>(freq_table[note + 1] - freq_table[note]) *
                                            (1.0f / 4294967296.0f) +
                                        static_cast<float>(freq_table[note]));
        uint8_t modes = smode_looping;
        if (loop_type == 1) modes |= smode_pingpong;
        if (loop_type == 2) modes |= smode_reverse;
        for (int i = 0; i < inst->sample_count; i++) {
            sample* sp = &inst->samples[i];
            sp->sample_rate = rate;
            sp->root_freq = root;
            if (have_loop) {
                // Limited before the shift, which would otherwise wrap a large position to a small
                // one. Positions still beyond the data are pulled in by check_samples.
                sp->loop_start = std::min(loop_start, MAX_SAMPLE_FRAMES) << FRACTION_BITS;
                sp->loop_end = std::min(loop_end, MAX_SAMPLE_FRAMES) << FRACTION_BITS;
                sp->modes |= modes;
            }
        }
    }
    // Applied after the sampler chunk, so when a file has both, the root key given here is the one
    // that stays.
    if (have_inst) apply_general_instrument_info(inst, info);
    check_samples(c, inst, frames, sample_file);
    return 0;
}

// ---------------------------------------------------------------------------
// AIFF

int import_aiff_discriminant(mldn_struct* c, char* sample_file) {
    // Accepts both the plain form (AIFF) and the compressed form (AIFC), by the header alone. As
    // with WAV, 0 means a match.
    tf_handle* tf = open_sample_file(c, sample_file);
    if (tf == nullptr) return 1;
    uint8_t head[12];
    const bool ok = tf_read(c, head, 1, 12, tf) == 12 && std::memcmp(head, "FORM", 4) == 0 &&
                    std::memcmp(head + 8, "AIF", 3) == 0 && (head[11] == 'F' || head[11] == 'C');
    close_file(c, tf);
    return ok ? 0 : 1;
}

namespace {

struct aiff_marker {
    int16_t id;
    // Counted in frames from the start of the sound data, not yet shifted.
    uint32_t position;
};

// Markers of a "MARK" chunk already read whole. Markers carry a name (a
// count byte and text, padded to an even length); a chunk of exactly six
// bytes per marker holds none. Returns false when the chunk does not add up.
bool parse_markers(const std::vector<uint8_t>& d, std::vector<aiff_marker>& out) {
    if (d.size() < 2) return false;
    const uint32_t count = be16(d.data());
    // A named marker takes at least 8 bytes, since even an empty name has a count byte and a pad
    // byte. A chunk with markers that holds exactly 6 bytes each can therefore only be the
    // nameless kind.
    const bool bare = d.size() == 2 + 6ull * count;
    size_t p = 2;
    for (uint32_t i = 0; i < count; i++) {
        if (p + 6 > d.size()) return false;
        aiff_marker m{static_cast<int16_t>(be16(&d[p])), be32(&d[p + 2])};
        p += 6;
        if (!bare) {
            if (p >= d.size()) return false;
            // The count byte is included in the padding: a 3-letter name takes 4 bytes, and a
            // 4-letter name takes 5 and is padded to 6.
            size_t name_len = 1 + d[p];
            name_len += name_len & 1;
            if (p + name_len > d.size()) return false;
            p += name_len;
        }
        // Ids of 0 or below are dropped, so an instrument chunk naming such an id finds no marker
        // and sets no loop.
        if (m.id > 0) out.push_back(m);
    }
    return true;
}

}  // namespace

// Collects the chunks in any order, then applies loop and instrument data at the end. Returns 0 on
// success, 1 when another importer may still be tried, and -1 when the search should stop. Samples
// and a name may be left behind on failure; extract_sample_file frees them.
int import_aiff_load(mldn_struct* c, char* sample_file, instrument* inst) {
    tf_handle* tf = open_sample_file(c, sample_file);
    if (tf == nullptr) return 1;
    reader r{c, tf};
    uint8_t head[12];
    if (!r.read(head, 12) || std::memcmp(head, "FORM", 4) != 0 || std::memcmp(head + 8, "AIF", 3) != 0 ||
        (head[11] != 'F' && head[11] != 'C')) {
        close_file(c, tf);
        return 1;
    }
    const bool compressed_form = head[11] == 'C';
    cmsg(c, msg_info, level_verbose, "Loading AIFF: %s", sample_file);

    bool have_comm = false, have_ssnd = false, have_inst = false, have_mark = false, data_read = false;
    bool error = false;
    int channels = 0, bits = 0;
    uint32_t frames = 0;
    int32_t rate = 0;
    pcm_kind kind = pcm_kind::aiff_be;
    uint64_t data_pos = 0, data_bytes = 0;  // sound data, when SSND came before COMM
    general_info info{};
    std::vector<aiff_marker> markers;

    // Reads the sound data at the reader's position; `avail` bytes belong to
    // the data. Frames the chunk does not hold are not read.
    auto read_data = [&](uint64_t avail) {
        if (channels < 1 || channels > MAX_CHANNELS_IN_FILE) {
            cmsg(c, msg_warning, level_normal, "Unable to read sound data");
            return false;
        }
        // Sizes from 9 to 16 bits take two bytes per value and smaller ones take one, so 12-bit
        // stereo has 4-byte frames.
        const uint64_t frame_bytes = static_cast<uint64_t>(channels) * (bits > 8 ? 2 : 1);
        uint32_t n = frames;
        // The bytes present win over the declared count: 1000 frames of 16-bit stereo with only
        // 3000 bytes are read as 750.
        if (n > avail / frame_bytes) {
            cmsg(c, msg_warning, level_verbose, "%s: sound data shorter than its frame count", sample_file);
            n = static_cast<uint32_t>(avail / frame_bytes);
        }
        n = frames_to_keep(c, n, sample_file);
        initialize_samples(c, inst, channels, n, rate);
        // Replaces the declared count, so the final check_samples clamps loops against the frames
        // really loaded.
        frames = n;
        return read_sample_data(c, r, inst, n, bits > 8 ? 16 : 8, kind);
    };

    uint32_t pad = 0;
    for (;;) {
        if (pad && !r.skip(pad)) break;
        uint8_t ch[8];
        if (!r.read(ch, 8)) break;
        const uint32_t size = be32(ch + 4);
        pad = size & 1;
        const uint64_t chunk_end = r.pos + size;

        if (std::memcmp(ch, "COMM", 4) == 0) {
            if (have_comm) {
                error = true;
                break;
            }
            uint8_t m[22];
            // The compressed form adds a 4-byte compression type after the 18 common bytes.
            // Whatever follows it in the chunk is skipped.
            const uint32_t need = compressed_form ? 22 : 18;
            if (size < need || !r.read(m, need)) {
                cmsg(c, msg_warning, level_normal, "Unable to read common chunk");
                break;
            }
            channels = be16(m);
            frames = be32(m + 2);
            bits = be16(m + 6);
            const double frate = extended_to_double(m + 8);
            // A rate that is out of range, infinite or not a number becomes 0 and is refused
            // below; casting such a value directly would be undefined.
            rate = (frate >= 1.0 && frate <= INT32_MAX) ? static_cast<int32_t>(frate) : 0;
            cmsg(c, msg_info, level_verbose, "Format: %d-bits %dHz %dch, %d frames", bits, rate, channels,
                 static_cast<int>(frames));
            if (compressed_form) {
                if (std::memcmp(m + 18, "NONE", 4) == 0) {
                    kind = pcm_kind::aiff_be;
                } else if (std::memcmp(m + 18, "sowt", 4) == 0) {
                    kind = pcm_kind::aiff_le;
                } else {
                    char type[5];
                    // Bytes that are not printable ASCII become question marks, so the message
                    // stays readable whatever the file holds.
                    for (int i = 0; i < 4; i++) type[i] = (m[18 + i] >= 0x20 && m[18 + i] < 0x7F) ? m[18 + i] : '?';
                    type[4] = '\0';
                    cmsg(c, msg_warning, level_normal, "AIFF-C unknown compression type: %s", type);
                    error = true;
                    break;
                }
            }
            if (bits < 1 || bits > 16) {
                cmsg(c, msg_warning, level_normal, "%s: unsupported sample size of %d bits", sample_file, bits);
                error = true;
                break;
            }
            if (rate <= 0) {
                cmsg(c, msg_warning, level_normal, "%s: bad sample rate", sample_file);
                error = true;
                break;
            }
            have_comm = true;
        } else if (std::memcmp(ch, "SSND", 4) == 0) {
            if (have_ssnd) {
                error = true;
                break;
            }
            uint8_t s[8];
            // A block size other than 0 is not supported and ends the walk before have_ssnd is
            // set, which makes the load fail.
            if (size < 8 || !r.read(s, 8) || be32(s + 4) != 0) {
                cmsg(c, msg_warning, level_normal, "Unable to read sound data chunk");
                break;
            }
            const uint32_t offset = be32(s);
            // Checked before the subtraction below, which would wrap to a huge byte count if the
            // offset passed the end of the chunk.
            if (offset > size - 8) {
                cmsg(c, msg_warning, level_normal, "Unable to read sound data chunk");
                break;
            }
            have_ssnd = true;
            data_pos = r.pos + offset;
            data_bytes = size - 8 - offset;
            // Without the format the frames cannot be interpreted yet. The position and length
            // noted above then serve for a second visit after the walk.
            if (have_comm) {
                if (!r.skip(offset) || !read_data(data_bytes)) {
                    error = true;
                    break;
                }
                data_read = true;
            }
        } else if (std::memcmp(ch, "INST", 4) == 0) {
            if (have_inst) {
                error = true;
                break;
            }
            // A wrong length costs only the instrument data: have_inst stays false, the chunk is
            // skipped and the sound still loads.
            if (size != 20) {
                cmsg(c, msg_warning, level_normal, "Bad instrument chunk length");
            } else {
                uint8_t s[20];
                if (!r.read(s, 20)) break;
                info.note = s[0];
                info.fine_tune = static_cast<int8_t>(s[1]);
                info.low_note = s[2];
                info.high_note = s[3];
                info.low_velocity = s[4];
                info.high_velocity = s[5];
                info.gain = static_cast<int16_t>(be16(s + 6));
                info.loop_play_mode = be16(s + 8);
                info.begin_marker = static_cast<int16_t>(be16(s + 10));
                info.end_marker = static_cast<int16_t>(be16(s + 12));
                cmsg(c, msg_info, level_normal, "Instrument: note=%d (%d-%d), gain=%ddb, velocity=%d-%d", info.note,
                     info.low_note, info.high_note, info.gain, info.low_velocity, info.high_velocity);
                have_inst = true;
            }
        } else if (std::memcmp(ch, "MARK", 4) == 0) {
            if (have_mark) {
                error = true;
                break;
            }
            have_mark = true;
            // The upper limit of 1 MiB bounds the buffer allocated from a size the file itself
            // gives.
            if (size < 2 || size > (1u << 20)) {
                cmsg(c, msg_warning, level_normal, "Bad marker chunk length");
            } else {
                std::vector<uint8_t> d(size);
                if (!r.read(d.data(), size)) {
                    cmsg(c, msg_warning, level_normal, "Unable to read marker chunk");
                    break;
                }
                if (!parse_markers(d, markers)) {
                    cmsg(c, msg_warning, level_normal, "Bad marker chunk length");
                    // Drops the markers read before the fault, so that no loop is built from half
                    // a list.
                    markers.clear();
                }
            }
        } else if (std::memcmp(ch, "NAME", 4) == 0) {
            // The first name wins; later NAME chunks are skipped. Text beyond 255 bytes is cut,
            // and control characters become blanks.
            if (inst->name == nullptr) {
                const uint32_t n = std::min(size, MAX_NAME_CHUNK);
                char text[MAX_NAME_CHUNK + 1];
                if (!r.read(text, n)) {
                    error = true;
                    break;
                }
                for (uint32_t i = 0; i < n; i++)
                    if (static_cast<unsigned char>(text[i]) < 0x20) text[i] = ' ';
                text[n] = '\0';
                inst->name = safe_strdup(c, text);
            }
        }
        if (r.pos > chunk_end || !r.skip(chunk_end - r.pos)) break;
    }

    // Both chunks are required. The result -1 tells extract_sample_file to give up instead of
    // trying further importers.
    if (!have_comm || !have_ssnd || error) {
        close_file(c, tf);
        return -1;
    }
    if (!data_read) {
        // The sound data came before the format: go back for them.
        bool ok = tf_seek(c, tf, static_cast<long>(data_pos), SEEK_SET) != -1;
        if (!ok) {
            // A stream that cannot seek: read it again from the start.
            close_file(c, tf);
            tf = open_sample_file(c, sample_file);
            r = reader{c, tf};
            // The new reader starts again at position 0, so skipping data_pos bytes lands on the
            // first sound byte. The null test comes first because the file may fail to open this
            // time.
            ok = tf != nullptr && r.skip(data_pos);
        } else {
            r.pos = data_pos;
        }
        if (!ok || !read_data(data_bytes)) {
            if (tf != nullptr) close_file(c, tf);
            return 1;
        }
    }

    if (have_inst) {
        apply_general_instrument_info(inst, info);
        // Done after the walk because the instrument and marker chunks can come in either order.
        if ((info.loop_play_mode == 1 || info.loop_play_mode == 2) && !markers.empty()) {
            const aiff_marker* b = nullptr;
            const aiff_marker* e = nullptr;
            for (const auto& m : markers) {
                if (m.id == info.begin_marker && b == nullptr) b = &m;
                if (m.id == info.end_marker && e == nullptr) e = &m;
            }
            // A loop needs both markers, in order; otherwise the sample plays without one. If an
            // id occurs twice, the first marker with it counts.
            if (b != nullptr && e != nullptr && b->position <= e->position) {
                const uint32_t bs = std::min(b->position, MAX_SAMPLE_FRAMES) << FRACTION_BITS;
                const uint32_t es = std::min(e->position, MAX_SAMPLE_FRAMES) << FRACTION_BITS;
                for (int i = 0; i < inst->sample_count; i++) {
                    sample* sp = &inst->samples[i];
                    sp->loop_start = bs;
                    sp->loop_end = es;
                    sp->modes |= smode_looping;
                    if (info.loop_play_mode == 2) sp->modes |= smode_pingpong;
                }
            }
        }
    }
    check_samples(c, inst, frames, sample_file);
    close_file(c, tf);
    return 0;
}

// ---------------------------------------------------------------------------
// Choosing an importer

namespace {

// Cuts off the directories so that a dot in a folder name is not taken for an extension:
// "kit.v2/kick" has none.
const char* last_component(const char* name) {
    const char* slash = std::strrchr(name, '/');
    return slash != nullptr ? slash + 1 : name;
}

// Fills out with the importers to try, best guess first, and returns their number. Those matching
// the extension come first, then the others that can test the file's content. An importer without
// such a test is used only when its extension matches.
int get_importers(mldn_struct* c, const char* name, sample_importer** out) {
    instrum_module* im = c->instrum;
    int n = 0;
    // The tried marks live in the shared importer table, so they are cleared on every call. They
    // keep an importer from being listed twice.
    for (sample_importer* p = im->sample_importers; p->extension != nullptr; p++) p->tried = 0;
    const char* base = last_component(name);
    const char* dot = std::strrchr(base, '.');
    if (dot != nullptr) {
        const char* ext = dot + 1;
        for (int pass = 0; pass < 2; pass++) {
            for (sample_importer* p = im->sample_importers; p->extension != nullptr && n < MAX_IMPORTERS; p++) {
                if (p->tried || strcasecmp(p->extension, ext) != 0) continue;
                // The first pass takes matches that have a content test, the second those without
                // one, so an importer that can turn the file down is asked before one that cannot.
                if ((pass == 0) != (p->discriminant != nullptr)) continue;
                p->tried = 1;
                out[n++] = p;
            }
        }
    }
    for (sample_importer* p = im->sample_importers; p->extension != nullptr && n < MAX_IMPORTERS; p++) {
        if (p->tried || p->discriminant == nullptr) continue;
        p->tried = 1;
        out[n++] = p;
    }
    return n;
}

}  // namespace

// Tries the importers in turn until one loads the file, then finishes the samples for the current
// output rate. Returns null when nothing fits; otherwise the caller gets an allocated instrument
// with a name of its own.
instrument* extract_sample_file(mldn_struct* c, const char* sample_file) {
    if (sample_file == nullptr) return nullptr;
    sample_importer* importers[MAX_IMPORTERS];
    const int count = get_importers(c, sample_file, importers);
    if (count == 0) return nullptr;

    auto* inst = static_cast<instrument*>(safe_malloc(c, sizeof(instrument)));
    inst->type = instrument_sample_file;
    inst->sample_count = 0;
    inst->samples = nullptr;
    inst->name = nullptr;

    std::string name(sample_file);  // the importers take a writable text
    bool done = false;
    for (int i = 0; i < count && !done; i++) {
        sample_importer* imp = importers[i];
        // A nonzero result means the content does not match. Nothing has been loaded yet, so there
        // is nothing to free.
        if (imp->discriminant != nullptr && imp->discriminant(c, name.data()) != 0) continue;
        const int result = imp->load(c, name.data(), inst);
        if (result == 0) {
            done = true;
        } else {
            // A failed load may have left samples or a name behind. Both are cleared so that the
            // next importer starts from an empty instrument.
            free_instrument_samples(inst);
            std::free(inst->name);
            inst->name = nullptr;
            if (result == -1) break;
        }
    }
    if (!done) {
        std::free(inst->name);
        std::free(inst);
        return nullptr;
    }
    // A file that carries no name of its own gets its file name without directories. It is a copy,
    // so the name can be freed the same way in either case.
    if (inst->name == nullptr) inst->name = safe_strdup(c, last_component(sample_file));

    const int32_t out_rate = loader_output_rate(c);
    for (int i = 0; i < inst->sample_count; i++) {
        sample* sp = &inst->samples[i];
        // Runs after loading, when sample_rate holds its final value, which a WAV sampler chunk
        // may have changed. The length is shifted back from position units to whole frames.
        if (c->instrum->antialiasing_allowed)
            c->filter->antialiasing(c, sp->data, static_cast<int32_t>(sp->data_length >> FRACTION_BITS),
                                    sp->sample_rate, out_rate);
        if (sp->fixed_note != 0 && !(sp->modes & smode_looping)) c->playmidi->pre_resample(c, sp);
    }
    return inst;
}
