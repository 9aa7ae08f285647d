/*
 * Builds tracker files as byte strings and turns loaded modules back into text. Writers append
 * through module_bytes, whose append calls return the object, so chained calls follow the file's
 * field order. mod_file::bytes lays out a MOD from plain fields, deriving a length or count
 * wherever its override is negative. For loading, the bytes are copied into a heap block, opened
 * as a memory stream, and given to ML_Load or ML_LoadTitle before the stream is closed.
 * dump_uni_module then prints the result, with track_rows decoding the opcode stream through the
 * library's cursor functions.
 */
#include "tests/support/module_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/url.h"
#include "tracker/mloader.h"

module_bytes& module_bytes::u8(int v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    return *this;
}
// High byte first. u8 masks each part, so bits above the sixteenth are dropped: 0x12345 is stored
// as 23 45.
module_bytes& module_bytes::be16(uint32_t v) { return u8(static_cast<int>(v >> 8)).u8(static_cast<int>(v)); }
module_bytes& module_bytes::le16(uint32_t v) { return u8(static_cast<int>(v)).u8(static_cast<int>(v >> 8)); }
module_bytes& module_bytes::be32(uint32_t v) { return be16(v >> 16).be16(v & 0xFFFF); }
module_bytes& module_bytes::le32(uint32_t v) { return le16(v & 0xFFFF).le16(v >> 16); }
module_bytes& module_bytes::text(std::string_view s, size_t width) {
    // A string that fills the width gets no terminating zero: "abcd" in four bytes is just those
    // letters, while "ab" is followed by two zeros.
    std::string t(s.substr(0, std::min(s.size(), width)));
    t.resize(width, '\0');
    bytes += t;
    return *this;
}
module_bytes& module_bytes::raw(std::string_view s) {
    bytes += s;
    return *this;
}
module_bytes& module_bytes::zeros(size_t n) { return fill(n, 0); }
module_bytes& module_bytes::fill(size_t n, int value) {
    bytes.append(n, static_cast<char>(value));
    return *this;
}
// The put functions index without growing the buffer, so the bytes they replace must have been
// appended before, for instance with zeros.
void module_bytes::put_le16(size_t at, uint32_t v) {
    bytes[at] = static_cast<char>(v & 0xFF);
    bytes[at + 1] = static_cast<char>((v >> 8) & 0xFF);
}
void module_bytes::put_le32(size_t at, uint32_t v) {
    put_le16(at, v & 0xFFFF);
    put_le16(at + 2, v >> 16);
}
void module_bytes::put_be16(size_t at, uint32_t v) {
    bytes[at] = static_cast<char>((v >> 8) & 0xFF);
    bytes[at + 1] = static_cast<char>(v & 0xFF);
}
void module_bytes::put_be32(size_t at, uint32_t v) {
    put_be16(at, v >> 16);
    put_be16(at + 2, v & 0xFFFF);
}

std::vector<int8_t> ramp_data(size_t n) {
    std::vector<int8_t> d(n);
    // Runs from -128 at index 0 to 127 at index 255, then starts again at -128, so positions 256
    // bytes apart hold the same value.
    for (size_t i = 0; i < n; i++) d[i] = static_cast<int8_t>(static_cast<int>(i % 256) - 128);
    return d;
}

// ------------------------------------------------------------------- MOD

mod_cell& mod_file::cell(int pattern, int row, int channel) {
    if (static_cast<int>(patterns.size()) <= pattern) patterns.resize(static_cast<size_t>(pattern) + 1);
    auto& p = patterns[static_cast<size_t>(pattern)];
    if (p.size() < static_cast<size_t>(64 * channels)) p.resize(static_cast<size_t>(64 * channels));
    return p[static_cast<size_t>(row * channels + channel)];
}

std::string mod_file::bytes() const {
    module_bytes b;
    const int nsamples = fifteen_samples ? 15 : 31;
    b.text(title, 20);
    for (int i = 0; i < nsamples; i++) {
        // A slot beyond the given samples gets volume 0 here, not the 64 a default mod_sample has.
        mod_sample s = i < static_cast<int>(samples.size()) ? samples[static_cast<size_t>(i)] : mod_sample{"", {}, 0, 0};
        // The field counts 16-bit words, so 100 bytes of data give 50. An override changes this
        // field only; the data written at the end stays the same.
        int words = s.length_words >= 0 ? s.length_words : static_cast<int>(s.data.size() / 2);
        b.text(s.name, 22).be16(static_cast<uint32_t>(words)).u8(s.finetune).u8(s.volume);
        b.be16(static_cast<uint32_t>(s.loop_start)).be16(static_cast<uint32_t>(s.loop_length));
    }
    int len = song_length >= 0 ? song_length : static_cast<int>(orders.size());
    b.u8(len).u8(restart);
    // Highest pattern number over all 128 order slots, including those past song_length. Unused
    // slots are written as 0 and counted too, so an empty order list still yields one pattern, and
    // orders 0 and 2 yield three.
    int maxp = -1;
    for (int i = 0; i < 128; i++) {
        int o = i < static_cast<int>(orders.size()) ? orders[static_cast<size_t>(i)] : 0;
        b.u8(o);
        maxp = std::max(maxp, o & 0xFF);
    }
    // Title, 31 sample headers of 30 bytes, two bytes and 128 orders make 20 + 930 + 2 + 128 =
    // 1080 bytes before the signature. With fifteen samples the patterns follow directly at 600.
    if (!fifteen_samples) b.text(signature, 4);
    int npat = pattern_count >= 0 ? pattern_count : maxp + 1;
    for (int p = 0; p < npat; p++) {
        for (int i = 0; i < 64 * channels; i++) {
            // Stays an empty cell when the pattern was never touched or holds fewer cells than the
            // current channel count asks for.
            mod_cell cl;
            if (p < static_cast<int>(patterns.size()) && static_cast<size_t>(i) < patterns[static_cast<size_t>(p)].size())
                cl = patterns[static_cast<size_t>(p)][static_cast<size_t>(i)];
            // The sample number is split over two bytes, and the period's top four bits share the
            // first. Sample 17, period 428 (0x1AC), effect 0xC and parameter 0x20 become 11 AC 1C
            // 20.
            b.u8(((cl.sample & 0x10) | ((cl.period >> 8) & 0x0F)));
            b.u8(cl.period & 0xFF);
            b.u8(((cl.sample & 0x0F) << 4) | (cl.effect & 0x0F));
            b.u8(cl.param);
        }
    }
    // Stops at the number of headers written, so samples past the fifteenth or thirty-first leave
    // no data behind.
    for (int i = 0; i < nsamples && i < static_cast<int>(samples.size()); i++)
        for (int8_t v : samples[static_cast<size_t>(i)].data) b.u8(v);
    return b.bytes;
}

// ------------------------------------------------------------- loading

namespace {
url_stream* memory_stream(mldn_struct* c, const std::string& bytes) {
    // An exact-size copy, so that a read past the end is caught.
    char* mem = static_cast<char*>(std::malloc(bytes.empty() ? 1 : bytes.size()));
    // An empty string still gets a one-byte block, since malloc(0) may return null; the stream
    // length stays 0.
    if (!bytes.empty()) std::memcpy(mem, bytes.data(), bytes.size());
    return url_mem_open(c, mem, static_cast<long>(bytes.size()), 1);
}
}  // namespace

// The stream is closed whatever ML_Load returns. If the stream can't be opened, the result is null
// and *error keeps its earlier value.
uni_module* load_module_bytes(mldn_struct* c, const std::string& bytes, int* error) {
    url_stream* u = memory_stream(c, bytes);
    if (u == nullptr) return nullptr;
    uni_module* m = ML_Load(c, u, 32, 0, error);
    url_close(c, u);
    return m;
}

std::string module_title_bytes(mldn_struct* c, const std::string& bytes) {
    url_stream* u = memory_stream(c, bytes);
    if (u == nullptr) return "";
    char* t = ML_LoadTitle(c, u, nullptr);
    url_close(c, u);
    // Copied before the C string is freed. A null title becomes "", and free accepts null.
    std::string s = t != nullptr ? t : "";
    std::free(t);
    return s;
}

namespace {
// Indexed by opcode value, so the order must match the library's opcode list. An extra name fails
// to compile, but a missing one leaves a null pointer at the end.
const char* const opcode_names[op_last] = {
    "none",        "note",          "instrument",     "pt_0",           "pt_1",          "pt_2",
    "pt_3",        "pt_4",          "pt_5",           "pt_6",           "pt_7",          "pt_8",
    "pt_9",        "pt_a",          "pt_b",           "pt_c",           "pt_d",          "pt_e",
    "pt_f",        "s3m_speed",     "s3m_volslide",   "s3m_porta_down", "s3m_porta_up",  "s3m_tremor",
    "s3m_retrig",  "s3m_tremolo",   "s3m_tempo",      "s3m_fine_vibrato", "key_off",     "key_fade",
    "volume_column", "xm_vibrato",  "xm_volslide",    "xm_fine_porta_up", "xm_fine_porta_down",
    "xm_fine_volslide_up", "xm_fine_volslide_down", "xm_global_volume", "xm_global_volslide",
    "xm_envelope_pos", "xm_panslide", "xm_extra_fine_porta_up", "xm_extra_fine_porta_down", "it_porta",
    "it_vibrato",  "it_tremor",     "it_channel_volume", "it_channel_volslide", "it_channel_panslide",
    "it_tempo_slide", "it_fine_vibrato", "it_global_volslide", "it_panbrello", "it_filter", "it_special",
    "ult_fine_offset", "med_speed", "med_f1",         "med_f2",         "med_f3",
};
}  // namespace

const char* uni_opcode_name(int opcode) { return opcode >= 0 && opcode < op_last ? opcode_names[opcode] : "?"; }

std::vector<std::string> track_rows(mldn_struct* c, uint8_t* track, int rows) {
    std::vector<std::string> out;
    for (int r = 0; r < rows; r++) {
        // A null row is shown as "-", while a row that is found but holds no opcodes gives an
        // empty string, so the two stay distinct.
        uint8_t* g = UniFindRow(c, track, static_cast<uint16_t>(r));
        std::string row;
        if (g != nullptr) {
            uni_cursor u{};
            UniSetRow(c, &u, g);
            uint8_t op;
            // A zero byte ends the row.
            while ((op = UniGetByte(c, &u)) != 0) {
                if (!row.empty()) row += ' ';
                row += uni_opcode_name(op);
                // An opcode out of range has no known operand count, so the following bytes can't
                // be told apart; the row stops after its "?".
                if (op >= op_last) break;
                // Each operand must be consumed here, or the next pass would take it for an
                // opcode.
                for (int n = 0; n < unioperands[op]; n++) row += ' ' + std::to_string(UniGetByte(c, &u));
            }
        } else {
            row = "-";
        }
        out.push_back(row);
    }
    return out;
}

std::string dump_uni_module(const uni_module* m, int rows) {
    if (m == nullptr) return "no module\n";
    std::string s;
    // snprintf cuts what doesn't fit, so a very long name shortens its line instead of overrunning
    // the buffer.
    char line[512];
    std::snprintf(line, sizeof line, "song \"%s\" type \"%s\" flags 0x%x channels %d voices %d\n",
                  m->song_name ? m->song_name : "", m->type_name ? m->type_name : "", m->flags, m->channel_count,
                  m->voice_count);
    s += line;
    std::snprintf(line, sizeof line, "speed %d tempo %d volume %d restart %d patterns %d tracks %d instruments %d samples %d\n",
                  m->initial_speed, m->initial_tempo, m->initial_volume, m->restart_position, m->pattern_count,
                  m->track_count, m->instrument_count, m->sample_count);
    s += line;
    s += "positions " + std::to_string(m->position_count) + ":";
    for (int p = 0; p < m->position_count; p++) s += ' ' + std::to_string(m->positions[p]);
    s += '\n';
    for (int i = 0; i < m->sample_count; i++) {
        const uni_sample& sm = m->samples[i];
        std::snprintf(line, sizeof line, "sample %d \"%s\" length %u loop %u..%u flags 0x%x speed %u volume %d pan %d\n", i,
                      sm.sample_name ? sm.sample_name : "", sm.length, sm.loop_start, sm.loop_end, sm.flags,
                      sm.speed, sm.volume, sm.panning);
        s += line;
    }
    // Only the pattern at the first position is shown, and only if its number lies within the
    // pattern table.
    if (m->position_count > 0 && m->positions[0] < m->pattern_count && m->patterns != nullptr) {
        int p = m->positions[0];
        for (int ch = 0; ch < m->channel_count; ch++) {
            // The table holds channel_count track numbers per pattern: with 4 channels, pattern 2
            // starts at entry 8.
            uint16_t t = m->patterns[p * m->channel_count + ch];
            s += "track " + std::to_string(t) + ":";
            if (t < m->track_count && m->tracks != nullptr) {
                // The context is null here, so the row functions that track_rows calls must work
                // without one.
                for (const std::string& r : track_rows(nullptr, m->tracks[t], rows)) s += " [" + r + "]";
            }
            s += '\n';
        }
    }
    return s;
}
