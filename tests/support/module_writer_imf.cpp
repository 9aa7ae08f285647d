/*
 * Packs rows of entries into pattern data and writes complete module files around it. The packed
 * strings go into the file's pattern list together with their row counts. The result is purely
 * sequential: patterns, instruments and samples follow one another without offsets, so their order
 * and the length fields are what let a reader find them.
 */
#include "tests/support/module_writer_imf.h"

#include "tests/support/module_writer.h"

std::string imf_pattern(const std::vector<std::vector<imf_entry>>& entries, int rows) {
    module_bytes b;
    for (int r = 0; r < rows; r++) {
        if (r < static_cast<int>(entries.size()))
            for (const imf_entry& e : entries[static_cast<size_t>(r)]) {
                // Channel 3 with a note and effect1 gives 0x03 + 0x20 + 0x80 = 0xA3.
                int flag = e.channel & 0x1F;
                if (e.note >= 0) flag |= 0x20;
                if (e.effect2 >= 0) flag |= 0x40;
                if (e.effect1 >= 0) flag |= 0x80;
                b.u8(flag);
                if (e.note >= 0) b.u8(e.note).u8(e.instrument);
                // The second effect goes before the first, following the flag bits from low to
                // high.
                if (e.effect2 >= 0) b.u8(e.effect2).u8(e.param2);
                if (e.effect1 >= 0) b.u8(e.effect1).u8(e.param1);
            }
        // Zero ends the row, so a channel 0 entry must carry a note or an effect to have a nonzero
        // flag.
        b.u8(0);
    }
    return b.bytes;
}

namespace {
// Writes exactly 32 numbers, 64 bytes, whatever the list holds: short lists are padded with 0 and
// longer ones cut.
void envelope_points(module_bytes& b, const imf_envelope& e) {
    for (int i = 0; i < 32; i++) b.le16(static_cast<uint32_t>(i < static_cast<int>(e.numbers.size()) ? e.numbers[static_cast<size_t>(i)] : 0));
}
void envelope_settings(module_bytes& b, const imf_envelope& e) {
    b.u8(e.points).u8(e.sustain).u8(e.loop_begin).u8(e.loop_end).u8(e.flags).zeros(3);
}
}  // namespace

std::string imf_file::bytes() const {
    module_bytes b;
    b.text(title, 32);
    b.le16(static_cast<uint32_t>(order_count >= 0 ? order_count : static_cast<int>(orders.size())));
    b.le16(static_cast<uint32_t>(patterns.size())).le16(static_cast<uint32_t>(instruments.size()));
    b.le16(static_cast<uint32_t>(flags)).zeros(8).u8(speed).u8(tempo).u8(master_volume).u8(amplification).zeros(8).raw("IM10");
    for (int ch = 0; ch < 32; ch++) {
        // An override wins; otherwise the channel count decides. With statuses {1} and 4 channels,
        // channel 0 gets 1, channels 1 to 3 get 0 and the rest 2.
        int status = ch < static_cast<int>(statuses.size()) ? statuses[static_cast<size_t>(ch)] : ch < channels ? 0 : 2;
        int pan = ch < static_cast<int>(pannings.size()) ? pannings[static_cast<size_t>(ch)] : 128;
        b.text("channel", 12).u8(0).u8(0).u8(pan).u8(status);
    }
    for (int o = 0; o < 256; o++) b.u8(o < static_cast<int>(orders.size()) ? orders[static_cast<size_t>(o)] : 255);
    // The length covers the four bytes of length and row count as well as the packed data.
    for (const auto& [data, rows] : patterns) b.le16(static_cast<uint32_t>(data.size() + 4)).le16(static_cast<uint32_t>(rows)).raw(data);
    for (const imf_instrument& in : instruments) {
        b.text(in.name, 32);
        for (int n = 0; n < 120; n++) b.u8(n < static_cast<int>(in.map.size()) ? in.map[static_cast<size_t>(n)] : 0);
        b.zeros(8);
        // All three point tables come before the three settings blocks, so an envelope's two
        // halves are not adjacent.
        envelope_points(b, in.volume);
        envelope_points(b, in.panning);
        envelope_points(b, in.pitch);
        envelope_settings(b, in.volume);
        envelope_settings(b, in.panning);
        envelope_settings(b, in.pitch);
        b.le16(static_cast<uint32_t>(in.fadeout));
        // An override changes only this field; the samples written below still follow the list.
        b.le16(static_cast<uint32_t>(in.sample_count >= 0 ? in.sample_count : static_cast<int>(in.samples.size())));
        b.text(in.signature, 4);
        for (const imf_sample& s : in.samples) {
            b.text(s.name, 13).zeros(3).le32(static_cast<uint32_t>(s.data.size())).le32(s.loop_start).le32(s.loop_end);
            b.le32(s.rate).u8(s.volume).u8(s.pan).zeros(14).u8(s.flags).zeros(11).text(s.signature, 4);
            for (uint8_t v : s.data) b.u8(v);
        }
    }
    return b.bytes;
}
