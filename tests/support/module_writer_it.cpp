// The IT form of the test module writer, with IT sample compression.
#include <algorithm>

#include "tests/support/module_writer.h"

// Every channel starts with pan 32 and volume 64, so a test sets only the channels it cares about.
it_file::it_file() {
    std::fill(std::begin(pan), std::end(pan), 32);
    std::fill(std::begin(vol), std::end(vol), 64);
}

// Creates what is missing: asking for pattern 2 of an empty file also makes patterns 0 and 1. The
// needed cell count is taken from the pattern's own rows at each call, so rows must be raised
// before a cell beyond them is asked for.
it_cell& it_file::cell(int pattern, int row, int channel) {
    if (static_cast<int>(patterns.size()) <= pattern) patterns.resize(static_cast<size_t>(pattern) + 1);
    it_pattern& p = patterns[static_cast<size_t>(pattern)];
    const size_t need = static_cast<size_t>(p.rows) * 64;
    if (p.cells.size() < need) p.cells.resize(need);
    return p.cells[static_cast<size_t>(row * 64 + channel)];
}

namespace {

// Bits written least significant first.
class bit_writer {
public:
    // Starts a new byte only when a bit needs it. With 6 bits used, a 3-bit value fills bits 6 and
    // 7 and puts its last bit into bit 0 of the next byte. Unused high bits of the final byte stay
    // 0.
    void put(uint32_t value, int bits) {
        for (int i = 0; i < bits; i++) {
            if (used == 0) out.push_back(0);
            if ((value >> i) & 1) out.back() = static_cast<char>(out.back() | (1 << used));
            used = (used + 1) & 7;
        }
    }
    std::string out;

private:
    // Bits taken in the last byte; 0 means the next bit opens a new byte.
    int used = 0;
};

// The narrowest width whose plain values hold the difference d.
int width_for(int d, bool sixteen) {
    // The full width, 9 or 17, is the fallback and holds every difference. Width 6 holds -31..31,
    // as -32 is reserved; width 7 for 8-bit data holds -60..59, since eight codes there are
    // reserved. These limits must match the change codes in compress_block, or a plain value would
    // be read as a width change.
    const int top = sixteen ? 17 : 9;
    for (int w = 1; w < top; w++) {
        int lo, hi;
        if (w <= 6) {
            lo = -(1 << (w - 1)) + 1;  // the lowest value announces a change
            hi = (1 << (w - 1)) - 1;
        } else {
            const int spread = sixteen ? 8 : 4;
            lo = -(1 << (w - 1)) + spread;  // the codes around the middle change the width
            hi = (1 << (w - 1)) - 1 - spread;
        }
        if (d >= lo && d <= hi) return w;
    }
    return top;
}

// Each block starts at full width with a previous value of 0, so it can be decoded without the one
// before it.
std::string compress_block(const std::vector<int16_t>& values, size_t from, size_t n, bool sixteen) {
    const int top = sixteen ? 17 : 9;
    const int change_bits = sixteen ? 4 : 3;
    const int spread = sixteen ? 8 : 4;
    bit_writer bw;
    int width = top;
    int last = 0;
    for (size_t i = from; i < from + n; i++) {
        int v = values[i];
        // The difference wraps to the sample size: from -100 to 100 in 8 bits is 200, stored as
        // -56, and adding it back wraps to 100 again.
        int d = sixteen ? static_cast<int16_t>(v - last) : static_cast<int8_t>(v - last);
        int want = width_for(d, sixteen);
        if (want != width) {
            // Narrow widths send the reserved lowest value, then the new width in 3 or 4 bits. The
            // current width is left out of the numbering: from 5, width 3 is sent as 2 and width 9
            // as 7, which is how 9 fits in 3 bits.
            if (width <= 6) {
                bw.put(1u << (width - 1), width);
                bw.put(static_cast<uint32_t>(want < width ? want - 1 : want - 2), change_bits);
            } else if (width < top) {
                // Middle widths use one code from the reserved range. At width 7 in 8-bit data b
                // is 59, so the codes are 60..67: width 6 is 65 and width 8 is 66, again skipping
                // the current width.
                const int b = ((sixteen ? 0xffff : 0xff) >> (top - width)) - spread;
                bw.put(static_cast<uint32_t>(b + (want < width ? want : want - 1)), width);
            } else {
                // At full width the top bit marks a change and the low bits hold the new width
                // less one: width 3 in 8-bit data is 0x102.
                bw.put(static_cast<uint32_t>((sixteen ? 0xffff : 0xff) + want), width);
            }
            width = want;
        }
        // The mask is one bit short of the full width, which keeps the top bit clear for plain
        // values.
        const uint32_t mask = width == top ? (sixteen ? 0xffffu : 0xffu) : (1u << width) - 1;
        bw.put(static_cast<uint32_t>(d) & mask, width);
        last = v;
    }
    return bw.out;
}

// Takes 82 bytes whatever the node count: 6 settings, 25 nodes of 3 bytes and a closing zero. An
// overridden count changes only the count byte.
void write_envelope(module_bytes& b, const it_envelope_def& e) {
    int count = e.count >= 0 ? e.count : static_cast<int>(e.nodes.size());
    b.u8(e.flags).u8(count).u8(e.loop_begin).u8(e.loop_end).u8(e.sustain_begin).u8(e.sustain_end);
    for (int i = 0; i < 25; i++) {
        std::pair<int, int> n = i < static_cast<int>(e.nodes.size()) ? e.nodes[static_cast<size_t>(i)] : std::pair<int, int>{0, 0};
        b.u8(n.second).le16(static_cast<uint32_t>(n.first));
    }
    b.u8(0);
}

// A pattern without cells still yields one zero byte per row, so the reader finds the number of
// rows its header states.
std::string pack_pattern(const it_pattern& p) {
    module_bytes b;
    for (int r = 0; r < p.rows; r++) {
        for (int ch = 0; ch < 64 && !p.cells.empty(); ch++) {
            const it_cell& c = p.cells[static_cast<size_t>(r * 64 + ch)];
            int mask = (c.note >= 0 ? 1 : 0) | (c.instrument >= 0 ? 2 : 0) | (c.volume >= 0 ? 4 : 0) |
                       (c.command >= 0 ? 8 : 0);
            if (!mask) continue;
            // The channel is stored from 1, so it cannot be mistaken for the row end, and bit 7
            // says a mask follows. Channel 0 with note and volume begins 0x81, 0x05.
            b.u8((ch + 1) | 0x80).u8(mask);
            if (mask & 1) b.u8(c.note);
            if (mask & 2) b.u8(c.instrument);
            if (mask & 4) b.u8(c.volume);
            if (mask & 8) b.u8(c.command).u8(c.param);
        }
        b.u8(0);
    }
    return b.bytes;
}

}  // namespace

// Splits the values so that a block covers 32768 bytes of plain data at either sample size, each
// block preceded by its packed length. 20000 values of 16 bits become blocks of 16384 and 3616.
std::string it_compress(const std::vector<int16_t>& values, bool sixteen) {
    const size_t block = sixteen ? 0x4000 : 0x8000;
    module_bytes b;
    for (size_t from = 0; from < values.size(); from += block) {
        std::string data = compress_block(values, from, std::min(block, values.size() - from), sixteen);
        b.le16(static_cast<uint32_t>(data.size())).raw(data);
    }
    return b.bytes;
}

std::string it_file::bytes() const {
    const int ordnum = static_cast<int>(orders.size());
    const int insnum = static_cast<int>(instruments.size());
    const int smpnum = static_cast<int>(samples.size());
    const int patnum = static_cast<int>(patterns.size());
    module_bytes b;
    b.raw("IMPM").text(title, 26).zeros(2);
    b.le16(static_cast<uint32_t>(ordnum)).le16(static_cast<uint32_t>(insnum)).le16(static_cast<uint32_t>(smpnum));
    b.le16(static_cast<uint32_t>(patnum)).le16(created_with).le16(compatible_with).le16(flags);
    // Bits are only added to the caller's value, and the blocks below test the result, so a bit
    // set by hand also brings its history or macro block.
    uint16_t sp = special;
    if (!message.empty()) sp |= 1;
    if (!sfx_macros.empty() || !zxx_macros.empty()) sp |= 8;
    if (edit_history) sp |= 2;
    b.le16(sp).u8(global_volume).u8(mix_volume).u8(speed).u8(tempo).u8(128).u8(0);
    const size_t msg_at = b.size();
    b.le16(static_cast<uint32_t>(message.size())).le32(0).le32(reserved);
    for (uint8_t p : pan) b.u8(p);
    for (uint8_t v : vol) b.u8(v);
    for (int o : orders) b.u8(o);
    const size_t ptr_at = b.size();
    // One slot per instrument, sample and pattern, in that order, zero until set_ptr fills it.
    b.zeros(4 * static_cast<size_t>(insnum + smpnum + patnum));
    if (sp & 2) b.le16(1).zeros(8);  // one entry of edit history
    if (sp & 8) {
        b.zeros(9 * 32);
        // The first 16 texts come from one list and the next 128 from the other; blank entries
        // keep the block at its full size.
        for (int i = 0; i < 16 + 128; i++) {
            const std::vector<std::string>& list = i < 16 ? sfx_macros : zxx_macros;
            size_t k = static_cast<size_t>(i < 16 ? i : i - 16);
            b.text(k < list.size() ? list[k] : "", 32);
        }
    }
    if (!message.empty()) {
        // Skips the 16-bit length to reach the offset field; without a message it remains 0.
        b.put_le32(msg_at + 2, static_cast<uint32_t>(b.size()));
        b.raw(message);
    }
    // Points a slot at the current end, so call it just before writing the item. With 2
    // instruments and 3 samples, pattern 0 has index 5.
    auto set_ptr = [&](int index) { b.put_le32(ptr_at + 4 * static_cast<size_t>(index), static_cast<uint32_t>(b.size())); };

    for (int i = 0; i < insnum; i++) {
        set_ptr(i);
        const it_instrument& in = instruments[static_cast<size_t>(i)];
        b.raw("IMPI").text("", 12).u8(0);
        // Both branches write 11 bytes, which keeps the shared fields after them at the same
        // offsets.
        if (created_with < 0x200) {
            b.u8(in.old_volume_flags).u8(in.volume_envelope.loop_begin).u8(in.volume_envelope.loop_end);
            b.u8(in.volume_envelope.sustain_begin).u8(in.volume_envelope.sustain_end).zeros(2);
            b.le16(static_cast<uint32_t>(in.fadeout)).u8(in.nna).u8(in.old_dnc);
        } else {
            b.u8(in.nna).u8(in.dct).u8(in.dca).le16(static_cast<uint32_t>(in.fadeout));
            b.u8(in.pitch_pan_separation).u8(in.pitch_pan_center).u8(in.global_volume).u8(in.default_pan);
            b.u8(in.random_volume).u8(in.random_panning);
        }
        b.le16(created_with).u8(0).u8(0).text(in.name, 26).zeros(6);
        for (int n = 0; n < 120; n++) {
            // Notes outside the given map play as themselves with sample 1.
            std::pair<int, int> m = n < static_cast<int>(in.note_map.size()) ? in.note_map[static_cast<size_t>(n)]
                                                                             : std::pair<int, int>{n, 1};
            b.u8(m.first).u8(m.second);
        }
        if (created_with < 0x200) {
            b.zeros(200);
            for (int k = 0; k < 25; k++) {
                std::pair<int, int> nd = k < static_cast<int>(in.old_nodes.size()) ? in.old_nodes[static_cast<size_t>(k)]
                                                                                  : std::pair<int, int>{0xff, 0};
                b.u8(nd.first).u8(nd.second);
            }
        } else {
            write_envelope(b, in.volume_envelope);
            write_envelope(b, in.panning_envelope);
            write_envelope(b, in.pitch_envelope);
        }
        b.zeros(4);
    }

    // Remembers where each header keeps its data offset, since the data is written only after the
    // patterns.
    std::vector<size_t> data_ptr(static_cast<size_t>(smpnum));
    for (int i = 0; i < smpnum; i++) {
        set_ptr(insnum + i);
        const it_sample& s = samples[static_cast<size_t>(i)];
        // The derived bits are added to the given flags, so a test can set extra bits here but not
        // clear these.
        int flag = s.flags | (s.values.empty() ? 0 : 1) | (s.sixteen ? 2 : 0) | (s.compressed ? 8 : 0);
        b.raw("IMPS").text("", 12).u8(0).u8(s.global_volume).u8(flag).u8(s.volume).text(s.name, 26);
        // The length counts values, not bytes, also for 16-bit and compressed samples.
        b.u8(s.convert).u8(s.panning).le32(static_cast<uint32_t>(s.values.size()));
        b.le32(s.loop_begin).le32(s.loop_end).le32(s.c5_speed).le32(0).le32(0);
        data_ptr[static_cast<size_t>(i)] = b.size();
        b.le32(0).u8(s.vibrato_speed).u8(s.vibrato_depth).u8(s.vibrato_rate).u8(s.vibrato_wave);
    }

    for (int i = 0; i < patnum; i++) {
        const it_pattern& p = patterns[static_cast<size_t>(i)];
        // An absent pattern leaves its slot at 0 and stores nothing.
        if (p.absent) continue;
        set_ptr(insnum + smpnum + i);
        std::string packed = p.use_raw ? p.raw : pack_pattern(p);
        b.le16(static_cast<uint32_t>(packed.size())).le16(static_cast<uint32_t>(p.rows)).zeros(4).raw(packed);
    }

    for (int i = 0; i < smpnum; i++) {
        const it_sample& s = samples[static_cast<size_t>(i)];
        b.put_le32(data_ptr[static_cast<size_t>(i)], static_cast<uint32_t>(b.size()));
        // Ready-made bytes take precedence over the values, which then only supply the length and
        // flag in the header.
        if (!s.stored.empty()) {
            b.raw(s.stored);
        } else if (s.compressed) {
            b.raw(it_compress(s.values, s.sixteen));
        } else {
            for (int16_t v : s.values) {
                if (s.sixteen)
                    b.le16(static_cast<uint16_t>(v));
                else
                    b.u8(v & 0xff);
            }
        }
    }
    return b.bytes;
}
