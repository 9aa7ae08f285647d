/*
 * Lays out a 669 file from the fields of s69_file: marker, message, counts, three 128-entry
 * tables, sample headers, patterns and sample data. Tests fill patterns through cell, often with
 * values packed by s69_note, and bytes supplies defaults for what they left out.
 */
#include "tests/support/module_writer_669.h"

#include <algorithm>

#include "tests/support/module_writer.h"

s69_cell s69_note(int note, int sample, int volume, int command) {
    // The sample number straddles both bytes: note 24, sample 17, volume 15 give 0x61 and 0x1F.
    return {(note << 2) | (sample >> 4), ((sample & 15) << 4) | (volume & 15), command};
}

s69_cell& s69_file::cell(int pattern, int row, int channel) {
    if (static_cast<int>(patterns.size()) <= pattern) patterns.resize(static_cast<size_t>(pattern) + 1);
    auto& p = patterns[static_cast<size_t>(pattern)];
    if (p.empty()) p.resize(64 * 8);
    return p[static_cast<size_t>(row * 8 + channel)];
}

std::string s69_file::bytes() const {
    module_bytes b;
    b.raw(extended ? "JN" : "if");
    std::string msg = message;
    msg.resize(108, ' ');
    b.raw(msg);
    // Orders of 128 and above are not counted as patterns, so 0, 2, 255 gives three patterns. With
    // no lower order, none are written.
    int maxp = -1;
    for (int o : orders)
        if (o < 128) maxp = std::max(maxp, o);
    int npat = pattern_count >= 0 ? pattern_count : maxp + 1;
    b.u8(static_cast<int>(samples.size())).u8(npat).u8(loop_order);
    for (int i = 0; i < 128; i++) b.u8(i < static_cast<int>(orders.size()) ? orders[static_cast<size_t>(i)] : 255);
    for (int i = 0; i < 128; i++) b.u8(i < static_cast<int>(tempos.size()) ? tempos[static_cast<size_t>(i)] : 6);
    for (int i = 0; i < 128; i++) b.u8(i < static_cast<int>(breaks.size()) ? breaks[static_cast<size_t>(i)] : 63);
    for (const s69_sample& s : samples) {
        b.text(s.name, 13);
        // A length override changes only this field; the data block keeps its real size.
        b.le32(static_cast<uint32_t>(s.length >= 0 ? s.length : static_cast<int64_t>(s.data.size())));
        b.le32(static_cast<uint32_t>(s.loop_begin)).le32(static_cast<uint32_t>(s.loop_end));
    }
    for (int p = 0; p < npat; p++)
        for (int i = 0; i < 64 * 8; i++) {
            s69_cell cl;
            if (p < static_cast<int>(patterns.size()) && !patterns[static_cast<size_t>(p)].empty())
                cl = patterns[static_cast<size_t>(p)][static_cast<size_t>(i)];
            b.u8(cl.a).u8(cl.b).u8(cl.c);
        }
    for (const s69_sample& s : samples)
        for (uint8_t v : s.data) b.u8(v);
    return b.bytes;
}
