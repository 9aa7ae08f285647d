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

#include "core/common.h"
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
    // A block that the file does not hold whole decodes as zeros past the
    // end: the sample's data are cut short.
    if (ml_eof(c, lc) || have < bytes) lc->samples_cut = true;
    itb.bytes.assign(have, 0);
    if (have != 0) ml_read_block(c, lc, itb.bytes.data(), static_cast<int>(have));
    itb.count = sixteen ? 0x4000 : 0x8000;
    if (delta) w.old = 0;
}

// A sample's buffer of 16-bit values (8-bit output takes the bytes of its
// first half), with room for the guard and spare values after `room`
// frames. A sample whose length is not known before its data are read
// grows it as they arrive.
struct sample_buffer {
    int16_t* data = nullptr;
    uint32_t room = 0;
};

bool make_room(ml_load_context* lc, sample_buffer& b, uint32_t frames, uint32_t most) {
    if (frames <= b.room && b.data != nullptr) return true;
    uint32_t room = std::max(frames, b.room > most / 2 ? most : b.room * 2);
    void* p = std::realloc(b.data, (size_t{room} + EXTRA_VALUES) * sizeof(int16_t));
    if (p == nullptr) {
        lc->error = mlerr_sample_memory;
        return false;
    }
    b.data = static_cast<int16_t*>(p);
    b.room = room;
    return true;
}

// Bytes the file holds for one frame of the entry's stored data.
uint64_t bytes_per_frame(const sample_load_entry* e) {
    uint64_t b = ((e->in_format & smpf_16bit) ? 2 : 1) * ((e->in_format & smpf_stereo) ? 2 : 1);
    if (e->scale_factor > 1) b *= static_cast<uint64_t>(e->scale_factor);
    return b;
}

// Decodes up to `n` frames of the entry into `b` (16-bit values, or with
// 8-bit output bytes in the first half of the buffer), growing it up to
// `n` frames as the data arrive. Plain data are read as far as the file
// holds them; the compressed kinds were sized against the data before.
// Gives the frames decoded, or -1 for bad data or no memory (with the
// error code set); *data_bytes counts the bytes of plain data read.
long SL_LoadInternal(mldn_struct* c, ml_load_context* lc, sample_work& w, sample_load_entry* e, sample_buffer& b,
                     uint32_t n, uint64_t* data_bytes) {
    const uint16_t in = e->in_format, outf = e->out_format;
    const bool sixteen = in & smpf_16bit;
    const bool stereo_to_mono = (in & smpf_stereo) && !(outf & smpf_stereo);
    const uint32_t most = n;
    uint32_t pos = 0;
    bool block_open = false;
    bool ended = false;
    std::vector<uint8_t> raw;
    // Values of the file per output value.
    const uint32_t per = stereo_to_mono ? 2u : e->scale_factor > 1 ? static_cast<uint32_t>(e->scale_factor) : 1u;

    while (n > 0 && !ended) {
        termination_point(c);
        uint32_t want = std::min<uint32_t>(n * per, SLBUFSIZE);
        if (stereo_to_mono) want &= ~1u;
        if (want == 0) want = std::min<uint32_t>(per, SLBUFSIZE);
        int cnt = static_cast<int>(want);
        // Reads `bytes` of plain data into `raw`, zeros after the end.
        auto read_plain = [&](size_t bytes) {
            raw.resize(bytes);
            long got = ml_read_block(c, lc, raw.data(), static_cast<int>(bytes));
            if (got < 0) got = 0;
            std::fill(raw.begin() + got, raw.end(), 0);
            *data_bytes += static_cast<uint64_t>(got);
            if (static_cast<size_t>(got) < bytes) ended = true;
        };
        if (in & smpf_it_packed) {
            if (!block_open || w.itb.count <= 0) {
                start_it_block(c, lc, w, sixteen, in & smpf_delta);
                block_open = true;
            }
            cnt = std::min(cnt, w.itb.count);
            int got = sixteen ? read_itcompr16(lc, w.itb, w.buffer, cnt) : read_itcompr8(lc, w.itb, w.buffer, cnt);
            if (got < cnt) {
                lc->error = mlerr_bad_compressed_sample;
                return -1;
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
            if (static_cast<size_t>(got) < bytes) lc->samples_cut = true;
            std::fill(raw.begin() + got, raw.end(), 0);
            for (int i = 0; i < cnt; i++) {
                const uint8_t v = raw[static_cast<size_t>(i) / 2];
                const int nibble = (i & 1) ? v >> 4 : v & 0xf;
                w.adpcm_value = static_cast<int8_t>(static_cast<uint8_t>(w.adpcm_value) +
                                                    static_cast<uint8_t>(w.adpcm_table[nibble]));
                w.buffer[i] = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint8_t>(w.adpcm_value)) << 8);
            }
        } else if (sixteen) {
            read_plain(static_cast<size_t>(cnt) * 2);
            for (int i = 0; i < cnt; i++) {
                uint8_t a = raw[2 * static_cast<size_t>(i)], v = raw[2 * static_cast<size_t>(i) + 1];
                w.buffer[i] = static_cast<int16_t>((in & smpf_big_endian) ? (a << 8 | v) : (v << 8 | a));
            }
        } else {
            read_plain(static_cast<size_t>(cnt));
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
        if (!make_room(lc, b, pos + static_cast<uint32_t>(produced), most)) return -1;
        if (outf & smpf_16bit) {
            std::memcpy(b.data + pos, w.buffer, static_cast<size_t>(produced) * sizeof(int16_t));
        } else {
            auto* out8 = reinterpret_cast<int8_t*>(b.data);
            for (int i = 0; i < produced; i++) out8[pos + static_cast<uint32_t>(i)] = static_cast<int8_t>(w.buffer[i] >> 8);
        }
        pos += static_cast<uint32_t>(produced);
    }
    return pos;
}

// Frames of a compressed entry, up to `want`, that the data left in the
// stream can hold: an IT value takes at least one bit, a 4-bit difference
// half a byte after the table. 0 means the data are missing.
uint32_t compressed_frames(mldn_struct* c, ml_load_context* lc, const sample_load_entry* e, uint64_t want) {
    const bool it = e->in_format & smpf_it_packed;
    long left = ml_bytes_left(c, lc, it ? (want + 7) / 8 : 16 + (want + 1) / 2);
    if (left <= 0) return 0;
    if (it) return static_cast<uint32_t>(std::min<uint64_t>(want, static_cast<uint64_t>(left) * 8));
    if (left <= 16) return 0;
    return static_cast<uint32_t>(std::min<uint64_t>(want, static_cast<uint64_t>(left - 16) * 2));
}

// Reads one sample of at most `most` frames into a new buffer, shortened
// to the data the file holds; none (with the error code set) when it holds
// none of them, the data are bad or memory is short.
int16_t* SL_Load(mldn_struct* c, ml_load_context* lc, sample_work& w, sample_load_entry* e, uint32_t most) {
    uni_sample* smp = e->sample;
    const bool compressed = e->in_format & (smpf_it_packed | smpf_adpcm4);
    uint32_t frames = most;
    sample_buffer b;
    if (compressed) {
        frames = compressed_frames(c, lc, e, frames);
    } else {
        // Where the size is known the buffer is made once; elsewhere it
        // starts small and grows with the data that really arrive.
        const long known = ml_known_bytes_left(c, lc);
        uint64_t first = known >= 0 ? static_cast<uint64_t>(known) / bytes_per_frame(e) + 1 : 65536;
        b.room = static_cast<uint32_t>(std::min<uint64_t>(first, frames));
    }
    if (frames == 0) {
        lc->error = mlerr_cut_sample_data;
        return nullptr;
    }
    if (compressed) b.room = frames;
    b.data = static_cast<int16_t*>(std::malloc((size_t{b.room} + EXTRA_VALUES) * sizeof(int16_t)));
    if (b.data == nullptr) {
        lc->error = mlerr_sample_memory;
        return nullptr;
    }
    uint64_t data_bytes = 0;
    long got = SL_LoadInternal(c, lc, w, e, b, frames, &data_bytes);
    if (got < 0) {
        std::free(b.data);
        return nullptr;
    }
    uint32_t length = frames;
    if (!compressed) {
        // Frames the plain data hold; a partial frame counts, as zeros,
        // when it is all there is.
        uint64_t whole = data_bytes / bytes_per_frame(e);
        if (whole == 0 && data_bytes > 0) whole = 1;
        length = static_cast<uint32_t>(std::min<uint64_t>({whole, frames, static_cast<uint64_t>(got)}));
        if (length == 0) {
            std::free(b.data);
            lc->error = mlerr_cut_sample_data;
            return nullptr;
        }
    }
    // Loops stay inside the data, so the guard values land inside the
    // buffer and the player never runs past the end.
    e->length = smp->length = length;
    if (smp->loop_end > length) smp->loop_end = length;
    if (smp->loop_start > smp->loop_end) smp->loop_start = smp->loop_end;
    if (smp->sustain_end > length) smp->sustain_end = length;
    if (smp->sustain_start > smp->sustain_end) smp->sustain_start = smp->sustain_end;
    e->loop_start = smp->loop_start;
    e->loop_end = smp->loop_end;
    if (b.room != length) {
        void* p = std::realloc(b.data, (size_t{length} + EXTRA_VALUES) * sizeof(int16_t));
        if (p != nullptr) b.data = static_cast<int16_t*>(p);
        b.room = length;
    }
    int16_t* data = b.data;
    // What follows the values is zero but for the guard values.
    if (e->out_format & smpf_16bit)
        std::fill(data + length, data + length + EXTRA_VALUES, 0);
    else
        std::memset(reinterpret_cast<int8_t*>(data) + length, 0, size_t{length} + 2 * EXTRA_VALUES);
    uint32_t loop_end = std::min(e->loop_end, length);
    uint32_t loop_start = std::min(e->loop_start, loop_end);
    auto put = [&](uint32_t at, uint32_t from) {
        if (e->out_format & smpf_16bit)
            data[at] = data[from];
        else
            reinterpret_cast<int8_t*>(data)[at] = reinterpret_cast<int8_t*>(data)[from];
    };
    if ((smp->flags & smpf_loop) && loop_end > loop_start) {
        for (uint32_t i = 0; i < GUARD_VALUES; i++) {
            if (smp->flags & smpf_bidi)
                put(loop_end + i, loop_end - 1 - std::min(i, loop_end - 1 - loop_start));
            else
                put(loop_end + i, loop_start + i);
        }
    }
    return data;
}

void set_format_bits(sample_load_entry* e) {
    e->sample->flags = static_cast<uint16_t>((e->sample->flags & ~smpf_format_mask) | e->out_format);
}

}  // namespace

sample_load_entry* SL_RegisterSample(mldn_struct* c, ml_load_context* lc, uni_sample* s) {
    auto* e = static_cast<sample_load_entry*>(ml_calloc(c, lc, 1, sizeof(sample_load_entry)));
    if (e == nullptr) return nullptr;
    e->sample = s;
    if (lc->module.samples != nullptr && s >= lc->module.samples && s < lc->module.samples + lc->module.sample_count)
        e->number = static_cast<uint16_t>(s - lc->module.samples);
    lc->sample_table_size = lc->module.sample_count;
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
        ml_reading(lc, mlpart_sample_data, e->number, lc->sample_table_size);
        // A module keeps no more than ML_MAX_SAMPLE_FRAMES in all: a sample
        // beyond them is shortened, or left empty when none are left.
        const uint32_t room = ML_MAX_SAMPLE_FRAMES - lc->frames_kept;
        if (room == 0) {
            lc->samples_limited = true;
            s->length = s->loop_start = s->loop_end = s->sustain_start = s->sustain_end = 0;
            s->flags &= static_cast<uint16_t>(~(smpf_loop | smpf_bidi | smpf_sustain));
            continue;
        }
        const uint32_t claimed = e->length;
        const uint32_t most = std::min(claimed, room);

        auto* w = new (std::nothrow) sample_work{};
        s->data = w != nullptr ? SL_Load(c, lc, *w, e, most) : nullptr;
        delete w;
        set_format_bits(e);
        if (s->data == nullptr) {
            // Data missing altogether make the module cut short; a sample
            // with some is kept as far as it goes.
            if (lc->error == mlerr_none) lc->error = mlerr_sample_memory;
            FreeSampleList(c, lc);
            return 1;
        }
        if (e->length < most) lc->samples_cut = true;
        if (most < claimed && e->length == most) lc->samples_limited = true;
        lc->frames_kept += e->length;
    }
    FreeSampleList(c, lc);
    return 0;
}
