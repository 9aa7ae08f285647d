/*
 * Writes a DSM file as a RIFF container: one SONG chunk, then an INST chunk per sample and a PATT
 * chunk per pattern. Each chunk builder fills its own buffer and passes it to chunk, which adds
 * the identifier and size, and riff joins the results. The separate builders let a caller assemble
 * a different chunk list.
 */
#include "tests/support/module_writer_dsm.h"

#include "tests/support/module_writer.h"

dsm_cell& dsm_file::cell(int pattern, int row, int channel) {
    if (static_cast<int>(patterns.size()) <= pattern) patterns.resize(static_cast<size_t>(pattern) + 1);
    auto& p = patterns[static_cast<size_t>(pattern)];
    // Patterns are always stored 16 channels wide, whatever the channels field says, so row 2,
    // channel 3 is index 35.
    if (p.empty()) p.resize(64 * 16);
    return p[static_cast<size_t>(row * 16 + channel)];
}

std::string dsm_file::chunk(const std::string& id, const std::string& data) {
    module_bytes b;
    // The size counts the data alone, without the eight bytes of identifier and size.
    b.text(id, 4).le32(static_cast<uint32_t>(data.size())).raw(data);
    return b.bytes;
}

std::string dsm_file::song_chunk() const {
    module_bytes b;
    b.text(title, 28).le16(0x100).le16(0).le32(0);
    // The count overrides alter only these header fields; the order table and the chunks still
    // follow the vectors.
    b.le16(static_cast<uint32_t>(order_count >= 0 ? order_count : static_cast<int>(orders.size())));
    b.le16(static_cast<uint32_t>(samples.size()));
    b.le16(static_cast<uint32_t>(pattern_count >= 0 ? pattern_count : static_cast<int>(patterns.size())));
    b.le16(static_cast<uint32_t>(channels)).u8(global_volume).u8(master_volume).u8(speed).u8(tempo);
    for (int c = 0; c < 16; c++) b.u8(c < static_cast<int>(pannings.size()) ? pannings[static_cast<size_t>(c)] : 0x40);
    for (int o = 0; o < 128; o++) b.u8(o < static_cast<int>(orders.size()) ? orders[static_cast<size_t>(o)] : 255);
    return chunk("SONG", b.bytes);
}

std::string dsm_file::inst_chunk(size_t i) const {
    const dsm_sample& s = samples[i];
    module_bytes b;
    b.text("file.raw", 13).le16(static_cast<uint32_t>(s.flags)).u8(s.volume);
    b.le32(static_cast<uint32_t>(s.data.size())).le32(s.loop_start).le32(s.loop_end).le32(0);
    b.le16(static_cast<uint32_t>(s.c2)).le16(428).text(s.name, 28);
    for (uint8_t v : s.data) b.u8(v);
    return chunk("INST", b.bytes);
}

std::string dsm_file::patt_chunk(size_t p) const {
    module_bytes rowsb;
    int count = 0;
    for (int r = 0; r < 64; r++) {
        for (int ch = 0; ch < 16; ch++) {
            // An untouched pattern has no cells to index, so an empty cell stands in. The
            // conditional yields a temporary, which the reference keeps alive for this pass.
            const dsm_cell& cl = patterns[p].empty() ? dsm_cell{} : patterns[p][static_cast<size_t>(r * 16 + ch)];
            // The upper four bits say which fields follow and the lower four hold the channel.
            // Note 60 with instrument 1 on channel 3 is written as C3 3C 01.
            int flag = 0;
            if (cl.note != 255) flag |= 0x80;
            if (cl.instrument != 0) flag |= 0x40;
            if (cl.volume != 255) flag |= 0x20;
            if (cl.command != 255) flag |= 0x10;
            // An empty cell must be skipped: on channel 0 its flag byte would be 0, which is the
            // row end.
            if (flag == 0) continue;
            rowsb.u8(flag | ch);
            count++;
            if (flag & 0x80) rowsb.u8(cl.note);
            if (flag & 0x40) rowsb.u8(cl.instrument);
            if (flag & 0x20) rowsb.u8(cl.volume);
            if (flag & 0x10) rowsb.u8(cl.command).u8(cl.param);
        }
        rowsb.u8(0);
        // Counts cell entries and row ends, not bytes, so an empty pattern gives 64.
        count++;
    }
    module_bytes b;
    b.le16(static_cast<uint32_t>(count)).raw(rowsb.bytes);
    return chunk("PATT", b.bytes);
}

std::string dsm_file::riff(const std::vector<std::string>& chunks) {
    module_bytes b;
    std::string all;
    for (const std::string& ch : chunks) all += ch;
    // The extra 4 covers the "DSMF" tag, which lies inside the container's size.
    b.raw("RIFF").le32(static_cast<uint32_t>(all.size() + 4)).raw("DSMF").raw(all);
    return b.bytes;
}

std::string dsm_file::bytes() const {
    std::vector<std::string> chunks{song_chunk()};
    for (size_t i = 0; i < samples.size(); i++) chunks.push_back(inst_chunk(i));
    for (size_t p = 0; p < patterns.size(); p++) chunks.push_back(patt_chunk(p));
    return riff(chunks);
}
