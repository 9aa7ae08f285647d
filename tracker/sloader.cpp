// Sample loading: every non-empty sample of the loaded module is queued
// with its stored format and the format wanted in memory; then each is read
// (8 or 16 bit, signed or not, either byte order, delta-coded, in the block
// compression of IT 2.14/2.15, or as 4-bit table differences), converted in
// chunks, and stored with
// guard values after its loop or its end for the interpolators.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/url.h"
#include "tracker/mloader.h"
#include "tracker/modlib.h"

namespace {

constexpr int SLBUFSIZE = 2048;
constexpr int GUARD_VALUES = 16;
constexpr uint32_t EXTRA_VALUES = 20;

// IT block decompression: the whole block's bytes are read first, so that
// the next block's byte count is always read where this block ends.
struct it_block {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
    uint16_t width = 0;
    uint16_t bits_left = 0;  // in `current`
    uint8_t current = 0;
    int16_t last = 0;
    int32_t count = 0;  // values left in the block
};

// What reading one sample works on: a chunk of values, the last value of
// delta coding and the IT block.
struct sample_work {
    int16_t buffer[SLBUFSIZE];
    int16_t old;
    it_block itb;
    // 4-bit differences: the table of the sample's first 16 bytes, read
    // before its first value, and the value reached.
    bool adpcm_table_read;
    int8_t adpcm_table[16];
    int8_t adpcm_value;
};

uint32_t read_bits(it_block& itb, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; i++) {
        if (itb.bits_left == 0) {
            itb.current = itb.pos < itb.bytes.size() ? itb.bytes[itb.pos] : 0;
            itb.pos++;
            itb.bits_left = 8;
        }
        v |= static_cast<uint32_t>(itb.current & 1) << i;
        itb.current >>= 1;
        itb.bits_left--;
    }
    return v;
}

// Decodes up to `n` values; gives the number written (fewer only for bad
// data, with the error code set).
int read_itcompr8(ml_load_context* lc, it_block& itb, int16_t* out, int n) {
    int written = 0;
    while (written < n) {
        uint16_t w = itb.width;
        if (w < 1 || w > 9) {
            lc->error = mlerr_bad_compressed_sample;
            return written;
        }
        uint32_t v = read_bits(itb, w);
        if (w < 7) {
            if (v == (1u << (w - 1))) {
                uint32_t nw = read_bits(itb, 3) + 1;
                itb.width = static_cast<uint16_t>(nw < w ? nw : nw + 1);
                continue;
            }
        } else if (w < 9) {
            uint32_t border = (0xFFu >> (9 - w)) - 4;
            if (v > border && v <= border + 8) {
                uint32_t nw = v - border;
                itb.width = static_cast<uint16_t>(nw < w ? nw : nw + 1);
                continue;
            }
        } else if (v & 0x100) {
            itb.width = static_cast<uint16_t>(v - 255);
            continue;
        }
        int8_t d;
        if (w < 8) {
            int shift = 8 - w;
            d = static_cast<int8_t>(static_cast<int8_t>(v << shift) >> shift);
        } else {
            d = static_cast<int8_t>(v);
        }
        itb.last = static_cast<int8_t>(itb.last + d);
        out[written++] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(itb.last)) << 8);
    }
    return written;
}

int read_itcompr16(ml_load_context* lc, it_block& itb, int16_t* out, int n) {
    int written = 0;
    while (written < n) {
        uint16_t w = itb.width;
        // Width 0 only comes from a width-change code that wrapped.
        if (w < 1 || w > 17) {
            lc->error = mlerr_bad_compressed_sample;
            return written;
        }
        uint32_t v = read_bits(itb, w);
        if (w < 7) {
            if (v == (1u << (w - 1))) {
                uint32_t nw = read_bits(itb, 4) + 1;
                itb.width = static_cast<uint16_t>(nw < w ? nw : nw + 1);
                continue;
            }
        } else if (w < 17) {
            uint32_t border = (0xFFFFu >> (17 - w)) - 8;
            if (v > border && v <= border + 16) {
                uint32_t nw = v - border;
                itb.width = static_cast<uint16_t>(nw < w ? nw : nw + 1);
                continue;
            }
        } else if (v & 0x10000) {
            itb.width = static_cast<uint16_t>((v - 65535) & 0xFFFF);
            continue;
        }
        int16_t d;
        if (w < 16) {
            int shift = 16 - w;
            d = static_cast<int16_t>(static_cast<int16_t>(v << shift) >> shift);
        } else {
            d = static_cast<int16_t>(v);
        }
        itb.last = static_cast<int16_t>(itb.last + d);
        out[written++] = itb.last;
    }
    return written;
}

void start_it_block(mldn_struct* c, ml_load_context* lc, sample_work& w, bool sixteen, bool delta) {
    it_block& itb = w.itb;
    itb.width = sixteen ? 17 : 9;
    itb.bits_left = 0;
    itb.current = 0;
    itb.last = 0;
    itb.pos = 0;
    uint16_t bytes = ml_read_le_u16(c, lc);
    long left = ml_bytes_left(c, lc, bytes);
    size_t have = static_cast<size_t>(std::min<long>(bytes, left));
    itb.bytes.assign(have, 0);
    if (have != 0) ml_read_block(c, lc, itb.bytes.data(), static_cast<int>(have));
    itb.count = sixteen ? 0x4000 : 0x8000;
    if (delta) w.old = 0;
}

// Decodes `n` values of the entry into `out` (16-bit values, or with 8-bit
// output bytes in the first half of the buffer).
int SL_LoadInternal(mldn_struct* c, ml_load_context* lc, sample_work& w, sample_load_entry* e, void* out, uint32_t n) {
    const uint16_t in = e->in_format, outf = e->out_format;
    const bool sixteen = in & smpf_16bit;
    const bool stereo_to_mono = (in & smpf_stereo) && !(outf & smpf_stereo);
    auto* out16 = static_cast<int16_t*>(out);
    auto* out8 = static_cast<int8_t*>(out);
    uint32_t pos = 0;
    bool block_open = false;
    std::vector<uint8_t> raw;
    // Values of the file per output value.
    const uint32_t per = stereo_to_mono ? 2u : e->scale_factor > 1 ? static_cast<uint32_t>(e->scale_factor) : 1u;

    while (n > 0) {
        uint32_t want = std::min<uint32_t>(n * per, SLBUFSIZE);
        if (stereo_to_mono) want &= ~1u;
        if (want == 0) want = std::min<uint32_t>(per, SLBUFSIZE);
        int cnt = static_cast<int>(want);
        if (in & smpf_it_packed) {
            if (!block_open || w.itb.count <= 0) {
                start_it_block(c, lc, w, sixteen, in & smpf_delta);
                block_open = true;
            }
            cnt = std::min(cnt, w.itb.count);
            int got = sixteen ? read_itcompr16(lc, w.itb, w.buffer, cnt) : read_itcompr8(lc, w.itb, w.buffer, cnt);
            if (got < cnt) {
                lc->error = mlerr_bad_compressed_sample;
                return 0;
            }
            w.itb.count -= cnt;
        } else if (in & smpf_adpcm4) {
            if (!w.adpcm_table_read) {
                uint8_t table[16] = {};
                ml_read_block(c, lc, table, 16);
                for (int i = 0; i < 16; i++) w.adpcm_table[i] = static_cast<int8_t>(table[i]);
                w.adpcm_table_read = true;
            }
            // Two values a byte, the low nibble first; chunks hold an even
            // count but for the last.
            const size_t bytes = (static_cast<size_t>(cnt) + 1) / 2;
            raw.resize(bytes);
            long got = ml_read_block(c, lc, raw.data(), static_cast<int>(bytes));
            if (got < 0) got = 0;
            std::fill(raw.begin() + got, raw.end(), 0);
            for (int i = 0; i < cnt; i++) {
                const uint8_t b = raw[static_cast<size_t>(i) / 2];
                const int nibble = (i & 1) ? b >> 4 : b & 0xf;
                w.adpcm_value = static_cast<int8_t>(static_cast<uint8_t>(w.adpcm_value) +
                                                    static_cast<uint8_t>(w.adpcm_table[nibble]));
                w.buffer[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(w.adpcm_value)) << 8);
            }
        } else if (sixteen) {
            raw.resize(static_cast<size_t>(cnt) * 2);
            long got = ml_read_block(c, lc, raw.data(), cnt * 2);
            if (got < 0) got = 0;
            std::fill(raw.begin() + got, raw.end(), 0);
            for (int i = 0; i < cnt; i++) {
                uint8_t a = raw[2 * static_cast<size_t>(i)], b = raw[2 * static_cast<size_t>(i) + 1];
                w.buffer[i] = static_cast<int16_t>((in & smpf_big_endian) ? (a << 8 | b) : (b << 8 | a));
            }
        } else {
            raw.resize(static_cast<size_t>(cnt));
            long got = ml_read_block(c, lc, raw.data(), cnt);
            if (got < 0) got = 0;
            std::fill(raw.begin() + got, raw.end(), 0);
            for (int i = 0; i < cnt; i++) w.buffer[i] = static_cast<int16_t>(static_cast<uint16_t>(raw[static_cast<size_t>(i)]) << 8);
        }

        if (in & smpf_delta) {
            for (int i = 0; i < cnt; i++) {
                w.old = static_cast<int16_t>(static_cast<uint16_t>(w.old) + static_cast<uint16_t>(w.buffer[i]));
                w.buffer[i] = w.old;
            }
        }
        if ((in ^ outf) & smpf_signed)
            for (int i = 0; i < cnt; i++) w.buffer[i] = static_cast<int16_t>(w.buffer[i] ^ 0x8000);

        int produced = 0;
        if (per > 1) {
            for (int i = 0; i < cnt && n > 0; i += static_cast<int>(per), n--) {
                int32_t sum = 0;
                int k = 0;
                for (; k < static_cast<int>(per) && i + k < cnt; k++) sum += w.buffer[i + k];
                int16_t v = stereo_to_mono ? static_cast<int16_t>(sum >> 1) : static_cast<int16_t>(sum / k);
                w.buffer[produced++] = v;
            }
        } else {
            produced = cnt;
            n -= static_cast<uint32_t>(cnt);
        }
        if (outf & smpf_16bit) {
            std::memcpy(out16 + pos, w.buffer, static_cast<size_t>(produced) * sizeof(int16_t));
        } else {
            for (int i = 0; i < produced; i++) out8[pos + static_cast<uint32_t>(i)] = static_cast<int8_t>(w.buffer[i] >> 8);
        }
        pos += static_cast<uint32_t>(produced);
    }
    return 1;
}

// Reads one sample; gives its buffer or none.
int16_t* SL_Load(mldn_struct* c, ml_load_context* lc, sample_work& w, sample_load_entry* e) {
    uni_sample* smp = e->sample;
    uint32_t length = e->length;
    auto* data = static_cast<int16_t*>(ml_calloc(c, lc, size_t{length} + EXTRA_VALUES, sizeof(int16_t)));
    if (data == nullptr) {
        lc->error = mlerr_sample_memory;
        return nullptr;
    }
    if (!SL_LoadInternal(c, lc, w, e, data, length)) {
        std::free(data);
        return nullptr;
    }
    uint32_t loop_end = std::min(e->loop_end, length);
    uint32_t loop_start = std::min(e->loop_start, loop_end);
    auto put = [&](uint32_t at, uint32_t from) {
        if (e->out_format & smpf_16bit)
            data[at] = data[from];
        else
            reinterpret_cast<int8_t*>(data)[at] = reinterpret_cast<int8_t*>(data)[from];
    };
    auto zero = [&](uint32_t at) {
        if (e->out_format & smpf_16bit)
            data[at] = 0;
        else
            reinterpret_cast<int8_t*>(data)[at] = 0;
    };
    if ((smp->flags & smpf_loop) && loop_end > loop_start) {
        for (uint32_t i = 0; i < GUARD_VALUES; i++) {
            if (smp->flags & smpf_bidi)
                put(loop_end + i, loop_end - 1 - std::min(i, loop_end - 1 - loop_start));
            else
                put(loop_end + i, loop_start + i);
        }
    } else {
        for (uint32_t i = 0; i < GUARD_VALUES; i++) zero(length + i);
    }
    return data;
}

// Frames of the entry that the data left in the stream can hold; the
// sample is shortened to them. 0 means the data is missing.
uint32_t available_frames(mldn_struct* c, ml_load_context* lc, const sample_load_entry* e) {
    uint64_t want = e->length;
    // The bytes the whole entry takes: only so much is looked for.
    uint64_t bytes_per_frame = ((e->in_format & smpf_16bit) ? 2 : 1) * ((e->in_format & smpf_stereo) ? 2 : 1);
    if (e->scale_factor > 1) bytes_per_frame *= static_cast<uint64_t>(e->scale_factor);
    uint64_t need = want * bytes_per_frame;
    if (e->in_format & smpf_it_packed) need = (want + 7) / 8;
    if (e->in_format & smpf_adpcm4) need = 16 + (want + 1) / 2;
    long left = ml_bytes_left(c, lc, need);
    if (left <= 0) return 0;
    if (e->in_format & smpf_it_packed) {
        // A value takes at least one bit of real data.
        return static_cast<uint32_t>(std::min<uint64_t>(want, static_cast<uint64_t>(left) * 8));
    }
    if (e->in_format & smpf_adpcm4) {
        // The table, then two frames a byte.
        if (left <= 16) return 0;
        return static_cast<uint32_t>(std::min<uint64_t>(want, static_cast<uint64_t>(left - 16) * 2));
    }
    uint64_t frames = static_cast<uint64_t>(left) / bytes_per_frame;
    if (frames == 0 && want > 0) frames = 1;  // a partial frame still counts, as zeros
    return static_cast<uint32_t>(std::min(want, frames));
}

void set_format_bits(sample_load_entry* e) {
    e->sample->flags = static_cast<uint16_t>((e->sample->flags & ~smpf_format_mask) | e->out_format);
}

}  // namespace

sample_load_entry* SL_RegisterSample(mldn_struct* c, ml_load_context* lc, uni_sample* s) {
    auto* e = static_cast<sample_load_entry*>(ml_calloc(c, lc, 1, sizeof(sample_load_entry)));
    if (e == nullptr) return nullptr;
    e->sample = s;
    e->length = s->length;
    e->loop_start = s->loop_start;
    e->loop_end = s->loop_end;
    e->in_format = e->out_format = s->flags & smpf_format_mask;
    if (c->modlib->mono_samples) e->out_format &= static_cast<uint16_t>(~smpf_stereo);
    // The library gives plain values: no delta coding, no compression.
    e->out_format &= static_cast<uint16_t>(~(smpf_delta | smpf_it_packed | smpf_adpcm4 | smpf_big_endian));
    if (c->modlib->eight_bit_samples) {
        SL_SampleUnsigned(c, e);
        SL_Sample16to8(c, e);
    } else {
        SL_SampleSigned(c, e);
        SL_Sample8to16(c, e);
    }
    sample_load_entry** tail = &lc->samples;
    while (*tail != nullptr) tail = &(*tail)->next;
    *tail = e;
    return e;
}

void SL_Sample8to16(mldn_struct*, sample_load_entry* e) {
    e->out_format |= smpf_16bit;
    set_format_bits(e);
}
void SL_Sample16to8(mldn_struct*, sample_load_entry* e) {
    e->out_format &= static_cast<uint16_t>(~smpf_16bit);
    set_format_bits(e);
}
void SL_SampleSigned(mldn_struct*, sample_load_entry* e) {
    e->out_format |= smpf_signed;
    set_format_bits(e);
}
void SL_SampleUnsigned(mldn_struct*, sample_load_entry* e) {
    e->out_format &= static_cast<uint16_t>(~smpf_signed);
    set_format_bits(e);
}

void SL_HalveSample(mldn_struct*, sample_load_entry* e) {
    e->scale_factor = 2;
    e->sample->divfactor = 1;
    e->sample->length = e->length / 2;
    e->sample->loop_start = e->loop_start / 2;
    e->sample->loop_end = e->loop_end / 2;
}

void FreeSampleList(mldn_struct*, ml_load_context* lc) {
    while (lc->samples != nullptr) {
        sample_load_entry* n = lc->samples->next;
        std::free(lc->samples);
        lc->samples = n;
    }
}

uint32_t SampleTotal(mldn_struct*, ml_load_context* lc) {
    uint32_t total = 0;
    for (sample_load_entry* e = lc->samples; e != nullptr; e = e->next) {
        e->sample->flags = static_cast<uint16_t>((e->sample->flags & ~smpf_format_mask) | e->out_format);
        total += (e->out_format & smpf_16bit ? 2 * e->length : e->length) + GUARD_VALUES;
    }
    return total;
}

uint32_t RealSpeed(mldn_struct*, sample_load_entry* e) {
    return e->scale_factor != 0 ? e->sample->speed / static_cast<uint32_t>(e->scale_factor) : e->sample->speed;
}

int SL_LoadSamples(mldn_struct* c, ml_load_context* lc) {
    for (sample_load_entry* e = lc->samples; e != nullptr; e = e->next) {
        uni_sample* s = e->sample;
        if (s->length == 0) continue;
        if (s->seek_position != 0) ml_seek(c, lc, static_cast<long>(s->seek_position), SEEK_SET);
        if (e->scale_factor > 1) e->length = s->length;  // the output frames
        // Data the file does not hold shortens the sample; none at all is
        // an error.
        uint32_t frames = available_frames(c, lc, e);
        if (frames == 0) {
            lc->error = mlerr_sample_memory;
            FreeSampleList(c, lc);
            return 1;
        }
        if (frames < e->length) e->length = s->length = frames;
        // Loops stay inside the data, so the guard values land inside the
        // buffer and the player never runs past the end.
        if (s->loop_end > s->length) s->loop_end = s->length;
        if (s->loop_start > s->loop_end) s->loop_start = s->loop_end;
        if (s->sustain_end > s->length) s->sustain_end = s->length;
        if (s->sustain_start > s->sustain_end) s->sustain_start = s->sustain_end;
        e->loop_start = s->loop_start;
        e->loop_end = s->loop_end;

        auto* w = new (std::nothrow) sample_work{};
        s->data = w != nullptr ? SL_Load(c, lc, *w, e) : nullptr;
        delete w;
        set_format_bits(e);
        if (s->data == nullptr) {
            if (lc->error == mlerr_none) lc->error = mlerr_sample_memory;
            FreeSampleList(c, lc);
            return 1;
        }
    }
    FreeSampleList(c, lc);
    return 0;
}
