/*
 * Packs rows of entries into pattern data and assembles whole module files from such data. A test
 * passes the packer's result into the file's pattern list, and bytes() adds the length. Offsets
 * are written as zero first and patched once the block they point to begins, so blocks can be
 * located without computing sizes ahead.
 */
#include "tests/support/module_writer_gdm.h"

#include "tests/support/module_writer.h"

std::string gdm_pattern(const std::vector<std::vector<gdm_entry>>& entries, int rows) {
    module_bytes b;
    for (int r = 0; r < rows; r++) {
        if (r < static_cast<int>(entries.size()))
            for (const gdm_entry& e : entries[static_cast<size_t>(r)]) {
                // A zero flag would read as the row end, so an entry on channel 0 needs a note or
                // an effect.
                int flag = e.channel & 0x1F;
                if (e.note >= 0) flag |= 0x20;
                if (!e.effects.empty()) flag |= 0x40;
                b.u8(flag);
                if (e.note >= 0) b.u8(e.note).u8(e.sample);
                for (size_t i = 0; i < e.effects.size(); i++) {
                    const auto& fx = e.effects[i];
                    // Bit 5 says another effect follows: slot 1, effect 3 with a successor gives
                    // 0x63.
                    b.u8((fx.slot << 6) | (i + 1 < e.effects.size() ? 0x20 : 0) | (fx.effect & 0x1F)).u8(fx.param);
                }
            }
        b.u8(0);
    }
    return b.bytes;
}

std::string gdm_file::bytes() const {
    module_bytes b;
    b.raw("GDM\xFE").text(title, 32).text("someone", 32).u8(13).u8(10).u8(26).raw("GMFS");
    b.u8(major).u8(minor).le16(0).u8(1).u8(0);
    for (int c = 0; c < 32; c++) b.u8(c < channels ? 8 : 255);
    b.u8(master_volume).u8(tempo).u8(bpm).le16(static_cast<uint32_t>(original_format));
    const size_t orderloc = b.size();
    // Counts are stored less one, so a single order is written as 0.
    b.le32(0).u8(static_cast<int>(orders.size()) - 1);
    const size_t patternloc = b.size();
    b.le32(0).u8(static_cast<int>(patterns.size()) - 1);
    const size_t samhead = b.size();
    b.le32(0).le32(0).u8(static_cast<int>(samples.size()) - 1);
    b.le32(0).le32(0).le32(0).le16(0).le32(0).le16(0);
    b.put_le32(orderloc, static_cast<uint32_t>(b.size()));
    for (int o : orders) b.u8(o);
    b.put_le32(samhead, static_cast<uint32_t>(b.size()));
    for (const gdm_sample& s : samples) {
        b.text(s.name, 32).text("file.smp", 12).u8(0).le32(static_cast<uint32_t>(s.data.size()));
        b.le32(s.loop_begin).le32(s.loop_end).u8(s.flags).le16(static_cast<uint32_t>(s.c4)).u8(s.volume).u8(s.pan);
    }
    b.put_le32(patternloc, static_cast<uint32_t>(b.size()));
    // The length includes its own two bytes: 10 packed bytes are stored as 12.
    for (const std::string& p : patterns) b.le16(static_cast<uint32_t>(p.size() + 2)).raw(p);
    // The second offset of the pair at samhead locates the sample data, which is stored back to
    // back in header order.
    b.put_le32(samhead + 4, static_cast<uint32_t>(b.size()));
    for (const gdm_sample& s : samples)
        for (uint8_t v : s.data) b.u8(v);
    return b.bytes;
}
