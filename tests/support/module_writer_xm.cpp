// The XM form of the test module writer: patterns packed with masks (or
// unpacked where all five fields are set), sample data delta-coded.
#include <algorithm>

#include "tests/support/module_writer.h"

// Builds an XM module from an xm_file. cell() grows the pattern list and a pattern's cells on
// demand, so a test can set a cell without sizing anything first; `channels` must be final by
// then, as it is the stride of the cell index, and a returned reference may not survive a later
// call that grows the storage. bytes() writes the header and then, by version, either patterns
// followed by instruments with their data, or instrument headers, patterns and all sample data
// last. The helpers keep no state, so the call order in bytes() fixes the layout.
xm_cell& xm_file::cell(int pattern, int row, int channel) {
    if (static_cast<int>(patterns.size()) <= pattern) patterns.resize(static_cast<size_t>(pattern) + 1);
    xm_pattern& p = patterns[static_cast<size_t>(pattern)];
    const size_t need = static_cast<size_t>(p.rows) * static_cast<size_t>(channels);
    if (p.cells.size() < need) p.cells.resize(need);
    return p.cells[static_cast<size_t>(row * channels + channel)];
}

namespace {

// Cells beyond the end of `cells` count as empty and take the single byte 0x80.
std::string pack_cells(const xm_pattern& p, int channels) {
    module_bytes b;
    for (int r = 0; r < p.rows; r++)
        for (int ch = 0; ch < channels; ch++) {
            xm_cell c;
            size_t at = static_cast<size_t>(r * channels + ch);
            if (at < p.cells.size()) c = p.cells[at];
            const int f[5] = {c.note, c.instrument, c.volume, c.effect, c.param};
            // The unpacked form has no mask, so a reader knows it by a first byte below 0x80. A
            // higher note must take the masked form, or it would be read as a mask.
            if (f[0] && f[0] < 0x80 && f[1] && f[2] && f[3] && f[4]) {
                for (int v : f) b.u8(v);
                continue;
            }
            // Bit i announces field i and bit 7 marks the byte as a mask. Note 49 with volume 0x40
            // and nothing else gives 0x85, 49, 0x40.
            int mask = 0x80;
            for (int i = 0; i < 5; i++)
                if (f[i]) mask |= 1 << i;
            b.u8(mask);
            for (int i = 0; i < 5; i++)
                if (f[i]) b.u8(f[i]);
        }
    return b.bytes;
}

// With use_raw the bytes in `raw` replace the packed cells, and the size field follows whichever
// of the two is written.
void write_pattern(module_bytes& b, const xm_pattern& p, int channels, uint16_t version) {
    std::string packed = p.use_raw ? p.raw : pack_cells(p, channels);
    // Version 0x0102 keeps the row count in one byte, less one: 64 rows are stored as 63. The
    // first field is the header's own length, 8 bytes here and 9 with the two-byte count.
    if (version == 0x0102)
        b.le32(8).u8(0).u8(p.rows - 1);
    else
        b.le32(9).u8(0).le16(static_cast<uint32_t>(p.rows));
    b.le16(static_cast<uint32_t>(packed.size())).raw(packed);
}

std::string sample_data(const xm_sample& s) {
    module_bytes b;
    int16_t old = 0;
    for (int16_t v : s.values) {
        // The difference wraps at 16 bits: a step from 30000 to -30000 is stored as 5536, and a
        // reader adding it with the same wrap gets -30000 back. For 8-bit samples the low byte is
        // enough, as their sums wrap at 8 bits.
        int16_t d = static_cast<int16_t>(v - old);
        old = v;
        if (s.sixteen)
            b.le16(static_cast<uint16_t>(d));
        else
            b.u8(d & 0xff);
    }
    return b.bytes;
}

// The block is 48 bytes for any number of points: missing ones are zeros, those past the twelfth
// are dropped.
void write_envelope_points(module_bytes& b, const xm_envelope_def& e) {
    for (int i = 0; i < 12; i++) {
        std::pair<int, int> pt = i < static_cast<int>(e.points.size()) ? e.points[static_cast<size_t>(i)] : std::pair<int, int>{0, 0};
        b.le16(static_cast<uint32_t>(pt.first)).le16(static_cast<uint32_t>(pt.second));
    }
}

void write_instrument(module_bytes& b, const xm_instrument& in, bool with_data) {
    const bool any = !in.samples.empty();
    // A negative header_size asks for the usual size. 29 is exactly what the next statement
    // writes: 4 + 22 + 1 + 2.
    const int size = in.header_size >= 0 ? in.header_size : any ? 263 : 29;
    const size_t start = b.size();
    b.le32(static_cast<uint32_t>(size)).text(in.name, 22).u8(in.type).le16(static_cast<uint32_t>(in.samples.size()));
    if (any || size > 29) {
        b.le32(in.sample_header_size);
        for (uint8_t n : in.note_map) b.u8(n);
        write_envelope_points(b, in.volume_envelope);
        write_envelope_points(b, in.panning_envelope);
        // A count of 0 or more is written as given, so a test can claim more or fewer points than
        // it supplies.
        auto count = [](const xm_envelope_def& e) { return e.count >= 0 ? e.count : static_cast<int>(e.points.size()); };
        b.u8(count(in.volume_envelope)).u8(count(in.panning_envelope));
        b.u8(in.volume_envelope.sustain).u8(in.volume_envelope.loop_start).u8(in.volume_envelope.loop_end);
        b.u8(in.panning_envelope.sustain).u8(in.panning_envelope.loop_start).u8(in.panning_envelope.loop_end);
        b.u8(in.volume_envelope.type).u8(in.panning_envelope.type);
        b.u8(in.vibrato_type).u8(in.vibrato_sweep).u8(in.vibrato_depth).u8(in.vibrato_rate);
        b.le16(static_cast<uint32_t>(in.fadeout));
    }
    // Pad the header to its size when that is larger than what was written.
    // An instrument without samples holds no more than its size (FastTracker
    // 2's 33 bytes: up to the sample header size); one with samples keeps
    // what was written, to show a header that ends before what it holds.
    while (b.size() < start + static_cast<size_t>(size)) b.u8(0);
    if (!any && b.size() > start + static_cast<size_t>(size)) b.bytes.resize(start + static_cast<size_t>(size));
    for (const xm_sample& s : in.samples) {
        // Lengths and loops are given in values but stored in bytes: 100 values of 16 bits with
        // loop_start 10 give 200 and 20. Bit 4 of the type tells a reader which width applies.
        const uint32_t unit = s.sixteen ? 2 : 1;
        const uint32_t type = static_cast<uint32_t>(s.loop_type) | (s.sixteen ? 0x10 : 0);
        b.le32(static_cast<uint32_t>(s.values.size()) * unit).le32(s.loop_start * unit).le32(s.loop_length * unit);
        b.u8(s.volume).u8(s.finetune).u8(static_cast<int>(type)).u8(s.panning).u8(s.relative_note).u8(s.reserved).text(s.name, 22);
    }
    // The data comes after all of this instrument's sample headers, never between them. Without
    // with_data the caller has to write it later.
    if (with_data)
        for (const xm_sample& s : in.samples) b.raw(sample_data(s));
}

}  // namespace

std::string xm_file::bytes() const {
    module_bytes b;
    std::string name = title;
    if (title_space_padded && name.size() < 20) name.resize(20, ' ');
    b.raw("Extended Module: ").text(name, 20).u8(0x1a).text(tracker, 20).le16(version);
    // The header size counts from this field itself: 4 bytes, eight 16-bit fields and 256 orders
    // make 276.
    b.le32(276);
    // song_length can differ from the orders given; the table below holds 256 entries in either
    // case.
    int len = song_length >= 0 ? song_length : static_cast<int>(orders.size());
    b.le16(static_cast<uint32_t>(len)).le16(static_cast<uint32_t>(restart)).le16(static_cast<uint32_t>(channels));
    b.le16(static_cast<uint32_t>(patterns.size())).le16(static_cast<uint32_t>(instruments.size()));
    b.le16(flags).le16(static_cast<uint32_t>(speed)).le16(static_cast<uint32_t>(tempo));
    for (int i = 0; i < 256; i++) b.u8(i < static_cast<int>(orders.size()) ? orders[static_cast<size_t>(i)] : 0);
    if (version >= 0x0104) {
        for (const xm_pattern& p : patterns) write_pattern(b, p, channels, version);
        for (const xm_instrument& in : instruments) write_instrument(b, in, true);
    } else {
        for (const xm_instrument& in : instruments) write_instrument(b, in, false);
        for (const xm_pattern& p : patterns) write_pattern(b, p, channels, version);
        // Nothing in the data marks where a sample starts, so this must run in the same order as
        // the headers above.
        for (const xm_instrument& in : instruments)
            for (const xm_sample& s : in.samples) b.raw(sample_data(s));
    }
    b.raw(trailer);
    return b.bytes;
}
