/*
 * Writes AMF files whose layout depends on the version field, which decides the panning table's
 * size, whether tempo and speed are present, and the width of several sample fields. Tracks are
 * packed beforehand with amf_track and reached in two steps: orders hold track numbers, and
 * track_map comes between them and the packed tracks. Sample data comes last, in its own order.
 */
#include "tests/support/module_writer_amf.h"

#include <algorithm>

#include "tests/support/module_writer.h"

std::string amf_track(const std::vector<std::array<int, 3>>& triplets) {
    module_bytes b;
    // The count takes 24 bits, low byte first: 0x10002 triplets are stored as 02 00 01.
    b.le16(static_cast<uint32_t>(triplets.size() & 0xFFFF)).u8(static_cast<int>(triplets.size() >> 16));
    for (const auto& t : triplets) b.u8(t[0]).u8(t[1]).u8(t[2]);
    return b.bytes;
}

std::string amf_file::bytes() const {
    module_bytes b;
    b.raw("AMF").u8(version).text(title, 32);
    b.u8(static_cast<int>(samples.size())).u8(static_cast<int>(orders.size()));
    b.le16(static_cast<uint32_t>(track_map.size())).u8(channels);
    int table = version < 11 ? 16 : version < 13 ? 16 : 32;
    for (int i = 0; i < table; i++) b.u8(i < static_cast<int>(pannings.size()) ? pannings[static_cast<size_t>(i)] : 0);
    if (version >= 13) b.u8(tempo).u8(speed);
    for (size_t o = 0; o < orders.size(); o++) {
        if (version >= 14) b.le16(static_cast<uint32_t>(o < rows.size() ? rows[o] : 64));
        for (int ch = 0; ch < channels; ch++)
            b.le16(static_cast<uint32_t>(ch < static_cast<int>(orders[o].size()) ? orders[o][static_cast<size_t>(ch)] : 0));
    }
    for (size_t i = 0; i < samples.size(); i++) {
        const amf_sample& s = samples[i];
        b.u8(s.type).text(s.name, 32).text("", 13);
        // Data indices start at 1, so the third sample gets 3 unless it names its own.
        b.le32(s.index != 0 ? s.index : static_cast<uint32_t>(i + 1));
        if (version == 9)
            b.le16(static_cast<uint32_t>(s.data.size()));
        else
            b.le32(static_cast<uint32_t>(s.data.size()));
        b.le16(static_cast<uint32_t>(s.c2)).u8(s.volume);
        // From version 11 both loop points take 32 bits. Version 9 stores both in 16 bits, and the
        // remaining versions store only a 16-bit start.
        if (version >= 11)
            b.le32(s.loop_start).le32(s.loop_end);
        else if (version == 9)
            b.le16(s.loop_start).le16(s.loop_end);
        else
            b.le16(s.loop_start);
    }
    for (int t : track_map) b.le16(static_cast<uint32_t>(t));
    for (const std::string& t : packed_tracks) b.raw(t);
    std::vector<size_t> order;
    for (size_t i = 0; i < samples.size(); i++) order.push_back(i);
    // The entries are zero-based places in samples, and a sample left out of the list gets no data
    // block.
    if (!data_order.empty()) {
        order.clear();
        for (int i : data_order) order.push_back(static_cast<size_t>(i));
    } else {
        // Sorts by the same index the headers carry: indices 3, 0 and 1 stand for 3, 2 and 1, so
        // the samples are written last to first. Equal indices keep their sample order.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t c) {
            auto idx = [&](size_t i) { return samples[i].index != 0 ? samples[i].index : static_cast<uint32_t>(i + 1); };
            return idx(a) < idx(c);
        });
    }
    for (size_t i : order)
        if (samples[i].type != 0)
            for (uint8_t v : samples[i].data) b.u8(v);
    return b.bytes;
}
