/*
 * Turns a uni_file description into the bytes of one UNI or APUN module, in a single pass from
 * header to sample data. The version taken from the id picks the layout: up to 5 the samples sit
 * inside their instruments, from 6 on they have a table of their own and numbers are mostly
 * big-endian. Everything is appended to one buffer, so the order of the statements is the file
 * layout.
 */
#include "tests/support/module_writer_uni.h"

#include "tests/support/module_writer.h"

// A row starts with its length, that byte included: {1, 60} gives 3, 1, 60 and an empty row a lone
// 1. The closing 0 therefore can't be mistaken for a row.
std::string uni_track(const std::vector<std::vector<int>>& rows) {
    module_bytes b;
    for (const auto& r : rows) {
        b.u8(static_cast<int>(r.size()) + 1);
        for (int v : r) b.u8(v);
    }
    b.u8(0);
    return b.bytes;
}

namespace {

// Holds the byte order for the parts both layouts share. str does not follow `big`: its length is
// little-endian in every version.
struct writer {
    module_bytes b;
    bool big;
    void w16(uint32_t v) { big ? b.be16(v) : b.le16(v); }
    void w32(uint32_t v) { big ? b.be32(v) : b.le32(v); }
    void str(const std::string& s) { b.le16(static_cast<uint32_t>(s.size())).raw(s); }
};

int at(const std::vector<int>& v, size_t i, int otherwise) { return i < v.size() ? v[i] : otherwise; }

}  // namespace

std::string uni_file::bytes() const {
    const bool apun = id == "APUN";
    // "UN05" gives 5 from its last character. APUN values such as 0x0104 are far above 6, so APUN
    // takes the same branches as UN06 below.
    const int version = apun ? apun_version : id[3] - '0';
    writer w{{}, version >= 6};
    w.b.raw(id);
    if (version <= 5) {
        w.b.u8(channels).le16(static_cast<uint32_t>(positions.size()));
        if (version == 5) w.b.le16(static_cast<uint32_t>(restart));
        w.b.le16(static_cast<uint32_t>(pattern_rows.size())).le16(static_cast<uint32_t>(tracks.size()));
        w.b.le16(static_cast<uint32_t>(instruments5.size())).u8(speed).u8(tempo);
        // Both tables have a fixed size here: three positions are followed by 253 zeros, whatever
        // count was written above.
        for (size_t i = 0; i < 256; i++) w.b.u8(at(positions, i, 0));
        for (size_t i = 0; i < 32; i++) w.b.u8(at(pannings, i, 128));
        w.b.u8(flags);
    } else {
        if (apun)
            w.b.be16(static_cast<uint32_t>(apun_version));
        else
            w.b.u8(0);
        w.b.be16(static_cast<uint32_t>(flags)).u8(channels).u8(voices).be16(static_cast<uint32_t>(positions.size()));
        w.b.be16(static_cast<uint32_t>(pattern_rows.size())).be16(static_cast<uint32_t>(tracks.size()));
        w.b.be16(static_cast<uint32_t>(instruments6.size())).be16(static_cast<uint32_t>(samples6.size()));
        w.b.be16(static_cast<uint32_t>(restart)).u8(speed).u8(tempo).u8(initial_volume);
    }
    w.str(song_name);
    // This takes in UN04 to UN06 too; at 0x0104 the comment follows the song name directly.
    if (version <= 0x0101) w.str(tracker_name);
    w.str(comment);
    if (version >= 6) {
        for (int p : positions) apun ? w.b.be16(static_cast<uint32_t>(p)) : w.b.u8(p);
        // Both loops run over `channels`, not over the vectors: missing entries get 128 or 64,
        // surplus ones are dropped.
        for (size_t c = 0; c < static_cast<size_t>(channels); c++) w.b.be16(static_cast<uint32_t>(at(pannings, c, 128)));
        for (size_t c = 0; c < static_cast<size_t>(channels); c++) w.b.u8(at(volumes, c, 64));
        for (const uni6_sample& s : samples6) {
            w.b.be16(static_cast<uint32_t>(s.flags)).be32(s.speed).u8(s.volume).be16(static_cast<uint32_t>(s.panning));
            w.b.be32(static_cast<uint32_t>(s.data.size())).be32(s.loop_start).be32(s.loop_end);
            w.b.be32(s.sustain_start).be32(s.sustain_end).u8(s.global_volume).u8(0).u8(0).u8(0).u8(0).u8(0);
            w.str(s.name);
        }
        // A test that fills instruments6 also has to set bit 2, since the header's instrument
        // count is written either way.
        if (flags & 4)
            for (const uni6_instrument& in : instruments6) {
                w.b.u8(in.flags).u8(in.nna).u8(in.dca).u8(in.dct).u8(in.global_volume).be16(static_cast<uint32_t>(in.panning));
                w.b.u8(0).u8(60).u8(0).u8(0).be16(static_cast<uint32_t>(in.fadeout));
                for (const uni6_envelope* e : {&in.volume, &in.panning_env, &in.pitch}) {
                    w.b.u8(e->flags).u8(e->points).u8(e->sustain_begin).u8(e->sustain_end).u8(e->loop_begin).u8(e->loop_end);
                    // APUN stores 32 points whatever `points` says. With points = 3 that is 64
                    // numbers in APUN against 6 in UN06.
                    int stored = apun ? 32 : e->points;
                    for (int p = 0; p < 2 * stored; p++) w.b.be16(static_cast<uint32_t>(at(e->numbers, static_cast<size_t>(p), 0)));
                }
                for (size_t n = 0; n < 120; n++) {
                    int v = at(in.sample_number, n, 0);
                    // Two bytes at version 0x0103 alone; 0x0104 and UN06 use one.
                    version == 0x0103 ? w.b.be16(static_cast<uint32_t>(v)) : w.b.u8(v);
                }
                for (size_t n = 0; n < 120; n++) w.b.u8(at(in.sample_note, n, static_cast<int>(n)));
                w.str(in.name);
            }
    } else {
        for (const uni5_instrument& in : instruments5) {
            w.b.u8(static_cast<int>(in.samples.size()));
            for (size_t n = 0; n < 96; n++) w.b.u8(at(in.per_note, n, 0));
            // The envelope points are 48 zero bytes: flags and count can be set in this layout,
            // the points can't.
            w.b.u8(in.vol_flags).u8(in.vol_points).u8(0).u8(0).u8(0).zeros(48);
            w.b.u8(in.pan_flags).u8(in.pan_points).u8(0).u8(0).u8(0).zeros(48);
            w.b.u8(in.vibrato_type).u8(in.vibrato_sweep).u8(in.vibrato_depth).u8(in.vibrato_rate);
            w.b.le16(static_cast<uint32_t>(in.fadeout));
            w.str(in.name);
            for (const uni5_sample& s : in.samples) {
                w.b.le16(static_cast<uint32_t>(s.c2)).u8(s.transpose).u8(s.volume).u8(s.panning);
                w.b.le32(static_cast<uint32_t>(s.data.size())).le32(s.loop_start).le32(s.loop_end);
                w.b.le16(static_cast<uint32_t>(s.flags));
                w.str(s.name);
            }
        }
    }
    // From here both layouts have the same shape and differ in byte order alone, hence w16.
    // pattern_tracks is written as given, so it needs `channels` entries for each pattern.
    for (int r : pattern_rows) w.w16(static_cast<uint32_t>(r));
    for (int t : pattern_tracks) w.w16(static_cast<uint32_t>(t));
    for (const std::string& t : tracks) {
        w.w16(static_cast<uint32_t>(t.size()));
        w.b.raw(t);
    }
    // Sample data carries no sizes of its own. A reader splits it by the sizes in the headers, so
    // these loops must keep the headers' order.
    if (version >= 6) {
        for (const uni6_sample& s : samples6)
            for (uint8_t v : s.data) w.b.u8(v);
    } else {
        for (const uni5_instrument& in : instruments5)
            for (const uni5_sample& s : in.samples)
                for (uint8_t v : s.data) w.b.u8(v);
    }
    return w.b.bytes;
}
