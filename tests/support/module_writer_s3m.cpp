// The S3M form of the test module writer.
#include <algorithm>

#include "tests/support/module_writer.h"

// The first 16 channels alternate between the ranges 0..7 and 8..15: channel 4 gets 2 and channel
// 5 gets 10. The others get 255.
s3m_file::s3m_file() {
    for (int i = 0; i < 32; i++) settings[i] = static_cast<uint8_t>(i < 16 ? ((i & 1) ? 8 + i / 2 : i / 2) : 255);
}

// Missing patterns up to the wanted one are added, and an empty one gets all its 64 x 32 cells at
// once.
s3m_cell& s3m_file::cell(int pattern, int row, int channel) {
    if (static_cast<int>(patterns.size()) <= pattern) patterns.resize(static_cast<size_t>(pattern) + 1);
    auto& p = patterns[static_cast<size_t>(pattern)];
    if (p.empty()) p.resize(64 * 32);
    return p[static_cast<size_t>(row * 32 + channel)];
}

namespace {
// Offsets are stored in units of 16 bytes, so each block they point to has to start on such a
// boundary.
void align16(module_bytes& b) {
    while (b.size() % 16) b.u8(0);
}

// An empty cell list packs to 64 zero bytes, one row end for each row.
std::string pack_pattern(const std::vector<s3m_cell>& cells) {
    module_bytes b;
    for (int r = 0; r < 64; r++) {
        for (int ch = 0; ch < 32 && !cells.empty(); ch++) {
            const s3m_cell& c = cells[static_cast<size_t>(r * 32 + ch)];
            int flag = ch;
            if (c.note != 255 || c.instrument != 0) flag |= 0x20;
            if (c.volume != 255) flag |= 0x40;
            if (c.command != 255) flag |= 0x80;
            // Skipping cells without content also keeps channel 0 from writing a zero flag, which
            // would end the row early.
            if (flag == ch) continue;
            b.u8(flag);
            if (flag & 0x20) b.u8(c.note).u8(c.instrument);
            if (flag & 0x40) b.u8(c.volume);
            if (flag & 0x80) b.u8(c.command).u8(c.info);
        }
        b.u8(0);
    }
    return b.bytes;
}
}  // namespace

std::string s3m_file::bytes() const {
    // Without an override at least one pattern is written. Raw patterns can raise the count
    // further: one for number 4 makes it at least 5.
    int npat = pattern_count >= 0 ? pattern_count : std::max<int>(1, static_cast<int>(patterns.size()));
    for (const auto& rp : raw_patterns) npat = std::max(npat, rp.first + 1);
    const int nsmp = static_cast<int>(samples.size());
    module_bytes b;
    b.text(title, 28).u8(0x1a).u8(16).zeros(2);
    b.le16(static_cast<uint32_t>(orders.size())).le16(static_cast<uint32_t>(nsmp)).le16(static_cast<uint32_t>(npat));
    b.le16(flags).le16(tracker).le16(sample_format).raw("SCRM");
    // The value 252 announces the pan table, which follows the pointers.
    b.u8(global_volume).u8(speed).u8(tempo).u8(master_volume).u8(0).u8(pan_table ? 252 : 0).zeros(8).le16(0);
    for (uint8_t s : settings) b.u8(s);
    for (int o : orders) b.u8(o);
    const size_t ptr_at = b.size();
    b.zeros(2 * static_cast<size_t>(nsmp + npat));
    if (pan_table)
        for (uint8_t p : pan) b.u8(p);

    std::vector<size_t> header_at(static_cast<size_t>(nsmp));
    for (int i = 0; i < nsmp; i++) {
        align16(b);
        header_at[static_cast<size_t>(i)] = b.size();
        // Offset 0x230 is stored as 0x23.
        b.put_le16(ptr_at + 2 * static_cast<size_t>(i), static_cast<uint32_t>(b.size() >> 4));
        const s3m_sample& s = samples[static_cast<size_t>(i)];
        // Bit 2 of the flags means two bytes per frame, so 1000 bytes count as 500 frames unless a
        // length is given.
        int frames = s.length >= 0 ? s.length : static_cast<int>(s.data.size() / ((s.flags & 4) ? 2 : 1));
        b.u8(1).text("", 12).u8(0).le16(0).le32(static_cast<uint32_t>(frames));
        b.le32(static_cast<uint32_t>(s.loop_start)).le32(static_cast<uint32_t>(s.loop_end));
        b.u8(s.volume).u8(0).u8(0).u8(s.flags).le32(s.c4_rate).zeros(12).text(s.name, 28).raw(s.mark ? "SCRS" : "XXXX");
    }
    for (int p = 0; p < npat; p++) {
        align16(b);
        b.put_le16(ptr_at + 2 * static_cast<size_t>(nsmp + p), static_cast<uint32_t>(b.size() >> 4));
        std::string packed;
        auto raw = std::find_if(raw_patterns.begin(), raw_patterns.end(), [p](const auto& r) { return r.first == p; });
        // Raw bytes replace the cells of the same number; numbers with neither are packed as empty
        // patterns.
        if (raw != raw_patterns.end())
            packed = raw->second;
        else
            packed = pack_pattern(p < static_cast<int>(patterns.size()) ? patterns[static_cast<size_t>(p)]
                                                                          : std::vector<s3m_cell>{});
        // The length counts its own two bytes.
        b.le16(static_cast<uint32_t>(packed.size() + 2)).raw(packed);
    }
    for (int i = 0; i < nsmp; i++) {
        align16(b);
        const size_t para = b.size() >> 4;
        const size_t h = header_at[static_cast<size_t>(i)];
        // The data position needs 24 bits, split with the high byte first: 0x12345 becomes 0x01 at
        // byte 13 and 0x2345 at byte 14.
        b.bytes[h + 13] = static_cast<char>(para >> 16);
        b.put_le16(h + 14, static_cast<uint32_t>(para & 0xffff));
        b.raw(samples[static_cast<size_t>(i)].data);
    }
    return b.bytes;
}
