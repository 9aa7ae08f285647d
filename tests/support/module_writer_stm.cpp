// The STM form of the test module writer.
#include "tests/support/module_writer_stm.h"

#include "tests/support/module_writer.h"

// Writes a 48-byte header, 31 sample headers of 32 bytes, 128 orders, the patterns and then the
// sample data.
std::string stm_file::bytes() const {
    module_bytes b;
    b.text(title, 20).text(id, 8).u8(0x1A).u8(filetype).u8(major).u8(minor).u8(tempo).u8(pattern_count);
    b.u8(global_volume).zeros(13);
    for (int i = 0; i < 31; i++) {
        stm_sample s = i < static_cast<int>(samples.size()) ? samples[static_cast<size_t>(i)] : stm_sample{0, 0, 0};
        b.text("smp" + std::to_string(i), 12).u8(0).u8(0).le16(0).le16(s.length).le16(s.loop_start).le16(s.loop_end);
        b.u8(s.volume).u8(0).le16(static_cast<uint32_t>(s.rate)).le32(0).le16(0);
    }
    std::vector<int> o = orders;
    // Pads short lists with 99 and cuts longer ones, as the table has a fixed size.
    o.resize(128, 99);
    for (int v : o) b.u8(v);
    for (int p = 0; p < pattern_count; p++)
        for (int i = 0; i < 256; i++) {
            stm_cell cell{255, 0x01, 0x80, 0};  // empty: no note, no volume
            if (p < static_cast<int>(patterns.size()) && i < static_cast<int>(patterns[static_cast<size_t>(p)].size()))
                cell = patterns[static_cast<size_t>(p)][static_cast<size_t>(i)];
            for (uint8_t v : cell) b.u8(v);
        }
    while (b.size() % 16) b.u8(0);
    // Samples hold only filler, each padded to a multiple of 16: 100 bytes take up 112.
    for (const stm_sample& s : samples) {
        b.fill(s.length, 0x20);
        while (b.size() % 16) b.u8(0);
    }
    std::string out = b.bytes;
    // Overwrites in place, so later offsets hold; byte 60 lies just after the first sample's name.
    if (!at60.empty()) out.replace(60, at60.size(), at60);
    return out;
}
