/*
 * Turns the fields a test sets into a module file held in a string. Tests fill patterns through
 * the cell accessor, then bytes() writes header, patterns, sample map and samples in one forward
 * pass. Nothing is patched later, so each size is worked out before its data.
 */
#include "tests/support/module_writer_far.h"

#include "tests/support/module_writer.h"

// Set rows first: the cells grow to rows * 16 on demand, and the row must lie inside that.
far_cell& far_pattern::cell(int row, int channel) {
    if (cells.size() < static_cast<size_t>(rows * 16)) cells.resize(static_cast<size_t>(rows * 16));
    return cells[static_cast<size_t>(row * 16 + channel)];
}

std::string far_file::bytes() const {
    module_bytes b;
    b.raw("FAR\xFE").text(title, 40).u8(13).u8(10).u8(26);
    // The fixed fields take 98 bytes before the text and 771 after it, size table included: 869.
    b.le16(static_cast<uint32_t>(869 + text.size() + static_cast<size_t>(extra_header)));
    b.u8(0x10).zeros(16).zeros(9).u8(speed);
    for (int c = 0; c < 16; c++) b.u8(c < static_cast<int>(pannings.size()) ? pannings[static_cast<size_t>(c)] : 8);
    b.zeros(4).le16(static_cast<uint32_t>(text.size())).raw(text);
    for (int i = 0; i < 256; i++) b.u8(i < static_cast<int>(orders.size()) ? orders[static_cast<size_t>(i)] : 255);
    b.u8(static_cast<int>(patterns.size()));
    b.u8(song_length >= 0 ? song_length : static_cast<int>(orders.size())).u8(0);
    for (int p = 0; p < 256; p++) {
        auto it = patterns.find(p);
        int size = 0;
        if (it != patterns.end()) size = it->second.size >= 0 ? it->second.size : it->second.rows * 64 + 2;
        b.le16(static_cast<uint32_t>(size));
    }
    b.zeros(static_cast<size_t>(extra_header));
    for (const auto& [n, p] : patterns) {
        int size = p.size >= 0 ? p.size : p.rows * 64 + 2;
        b.u8(p.rows_byte >= 0 ? p.rows_byte : p.rows - 2).u8(0);
        // 64 rows give size 4098, hence 1024 cells; an overridden size cuts the cells or pads them
        // with zero cells.
        for (int i = 0; i < (size - 2) / 4; i++) {
            far_cell cl;
            if (static_cast<size_t>(i) < p.cells.size()) cl = p.cells[static_cast<size_t>(i)];
            b.u8(cl.note).u8(cl.sample).u8(cl.volume).u8(cl.effect);
        }
    }
    uint8_t map[8] = {};
    // Sample 10 sets bit 2 of byte 1; the 8 bytes hold numbers 0..63 only.
    for (const auto& [n, s] : samples) map[n >> 3] = static_cast<uint8_t>(map[n >> 3] | (1 << (n & 7)));
    for (uint8_t v : map) b.u8(v);
    for (const auto& [n, s] : samples) {
        b.text(s.name, 32).le32(static_cast<uint32_t>(s.data.size())).u8(0).u8(s.volume);
        b.le32(s.loop_start).le32(s.loop_end).u8(s.type).u8(s.loop_mode);
        for (int8_t v : s.data) b.u8(v);
    }
    return b.bytes;
}
