// Modules at the pitch their trackers give them: for every format with a
// loader, one looped sample holding cycles of a sine 64 frames long, played
// at the format's middle C at its default rate, and at another rate (or
// finetune) and octave, through the real binary. The tone heard is the one
// the format's own rule states, within 2 cents.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/module_writer.h"
#include "tests/support/module_writer_669.h"
#include "tests/support/module_writer_amf.h"
#include "tests/support/module_writer_dsm.h"
#include "tests/support/module_writer_far.h"
#include "tests/support/module_writer_gdm.h"
#include "tests/support/module_writer_imf.h"
#include "tests/support/module_writer_stm.h"
#include "tests/support/module_writer_ult.h"
#include "tests/support/module_writer_uni.h"
#include "tests/support/pitch_track.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"

namespace {

constexpr int CYCLE = 64;                // frames of one sine cycle
constexpr int FRAMES = 4 * CYCLE;        // the sample: four cycles, looped whole
constexpr double NTSC_CLOCK = 14317456;  // Amiga periods x 4 of the PC trackers: 1712 is 8363 Hz
constexpr double PAL_CLOCK = 14187580;   // the Amiga's own clock x 4: 1712 is 8287.14 Hz

std::vector<int8_t> sine8() {
    std::vector<int8_t> v(FRAMES);
    for (int i = 0; i < FRAMES; i++) v[static_cast<size_t>(i)] = static_cast<int8_t>(std::lround(100 * std::sin(2 * M_PI * i / CYCLE)));
    return v;
}
std::vector<uint8_t> sine8u() {
    std::vector<uint8_t> v;
    for (int8_t s : sine8()) v.push_back(static_cast<uint8_t>(s + 128));
    return v;
}
std::vector<int16_t> sine16() {
    std::vector<int16_t> v;
    for (int8_t s : sine8()) v.push_back(s);
    return v;
}
template <typename T>
std::string as_bytes(const std::vector<T>& v) {
    std::string s;
    for (T x : v) s += static_cast<char>(static_cast<uint8_t>(x));
    return s;
}
// Replaces the `FRAMES` bytes of sample data that end at `end` bytes before
// the end of the file: for writers that fill their data with a constant.
std::string with_tail_data(std::string file, const std::string& data, size_t end = 0) {
    file.replace(file.size() - end - data.size(), data.size(), data);
    return file;
}

// The playing time of the fixtures: two patterns of 64 rows at speed 6,
// tempo 125: 15.36 s; the measure takes seconds 1 to 4.
constexpr int ROWS = 64;

// ------------------------------------------------------------ fixtures

std::string mod_tone(int period, int finetune, bool fifteen) {
    mod_file f;
    f.fifteen_samples = fifteen;
    f.orders = {0};
    mod_sample s{"sine", sine8()};
    s.finetune = finetune;
    s.loop_start = 0;
    s.loop_length = FRAMES / 2;
    f.samples.push_back(s);
    f.cell(0, 0, 0) = {period, 1, 0, 0};
    return f.bytes();
}

std::string s3m_tone(uint32_t rate, int note) {
    s3m_file f;
    f.orders = {0};
    s3m_sample s;
    s.name = "sine";
    s.data = as_bytes(sine8u());
    s.loop_end = FRAMES;
    s.flags = 1;
    s.c4_rate = rate;
    f.samples.push_back(s);
    f.cell(0, 0, 0).note = note;
    f.cell(0, 0, 0).instrument = 1;
    return f.bytes();
}

std::string xm_tone(int relative_note, int finetune, int note, bool linear) {
    xm_file f;
    f.flags = linear ? 1 : 0;
    f.channels = 2;
    f.orders = {0};
    xm_instrument in;
    in.name = "sine";
    xm_sample s;
    s.values = sine16();
    s.loop_type = 1;
    s.loop_length = FRAMES;
    s.relative_note = relative_note;
    s.finetune = finetune;
    in.samples.push_back(s);
    f.instruments.push_back(in);
    f.cell(0, 0, 0) = {note, 1, 0, 0, 0};
    return f.bytes();
}

std::string it_tone(uint32_t rate, int note, bool linear) {
    it_file f;
    f.flags = static_cast<uint16_t>(0x1 | (linear ? 0x8 : 0));
    f.orders = {0};
    it_sample s;
    s.name = "sine";
    s.values = sine16();
    s.flags = 0x10;
    s.loop_end = FRAMES;
    s.c5_speed = rate;
    f.samples.push_back(s);
    f.patterns.resize(1);
    f.cell(0, 0, 0) = {note, 1, -1, -1, 0};
    return f.bytes();
}

std::string s69_tone(int note) {
    s69_file f;
    s69_sample s;
    s.name = "sine";
    s.data = sine8u();
    s.loop_begin = 0;
    s.loop_end = FRAMES;
    f.samples.push_back(s);
    f.cell(0, 0, 0) = s69_note(note, 0, 15);
    return f.bytes();
}

std::string amf_tone(int rate, int note) {
    amf_file f;
    f.channels = 4;
    f.orders = {{1, 0, 0, 0}};
    f.track_map = {1};
    f.packed_tracks = {amf_track({{0, note, 63}, {0, 0x80, 0}})};
    amf_sample s;
    s.name = "sine";
    s.data = sine8u();
    s.c2 = rate;
    s.loop_start = 0;
    s.loop_end = FRAMES;
    f.samples.push_back(s);
    return f.bytes();
}

std::string dsm_tone(int rate, int note) {
    dsm_file f;
    dsm_sample s;
    s.name = "sine";
    for (int8_t v : sine8()) s.data.push_back(static_cast<uint8_t>(v));
    s.flags = 3;
    s.loop_start = 0;
    s.loop_end = FRAMES;
    s.c2 = rate;
    f.samples.push_back(s);
    f.patterns.resize(1);
    f.cell(0, 0, 0).note = note;
    f.cell(0, 0, 0).instrument = 1;
    return f.bytes();
}

std::string far_tone(int note) {
    far_file f;
    far_sample s;
    s.name = "sine";
    s.data = sine8();
    s.loop_start = 0;
    s.loop_end = FRAMES;
    s.loop_mode = 8;
    f.samples[0] = s;
    far_pattern p;
    p.cell(0, 0) = {note, 0, 15, 0};
    f.patterns[0] = p;
    return f.bytes();
}

// `origin`: the format the song was converted from, 1 MOD, 3 S3M.
std::string gdm_tone(int rate, int note, int origin) {
    gdm_file f;
    f.original_format = origin;
    f.patterns = {gdm_pattern({{gdm_entry{0, note, 1, {}}}})};
    gdm_sample s;
    s.name = "sine";
    s.data = sine8u();
    s.loop_begin = 0;
    s.loop_end = FRAMES;
    s.flags = 1 | 4;
    s.c4 = rate;
    f.samples.push_back(s);
    return f.bytes();
}

std::string imf_tone(uint32_t rate, int note, bool linear) {
    imf_file f;
    f.flags = linear ? 1 : 0;
    imf_entry e;
    e.channel = 0;
    e.note = note;
    e.instrument = 1;
    f.patterns = {{imf_pattern({{e}}), ROWS}};
    imf_instrument in;
    in.name = "sine";
    in.map.assign(120, 0);
    imf_sample s;
    s.name = "sine";
    for (int8_t v : sine8()) s.data.push_back(static_cast<uint8_t>(v));
    s.loop_start = 0;
    s.loop_end = FRAMES;
    s.rate = rate;
    s.flags = 1;
    in.samples.push_back(s);
    f.instruments.push_back(in);
    return f.bytes();
}

std::string stm_tone(int rate, int note) {
    stm_file f;
    f.samples = {{FRAMES, 0, FRAMES, 64, rate}};
    std::vector<stm_cell> cells(256, stm_cell{255, 0x01, 0x80, 0});
    cells[0] = {static_cast<uint8_t>(note), 1 << 3, 0x80, 0};  // sample 1, no volume
    f.patterns = {cells};
    std::string out = with_tail_data(f.bytes(), as_bytes(sine8()));
    // The sample's data paragraph, which the loaders that seek by it need.
    const size_t para = (out.size() - FRAMES) / 16;
    out[48 + 14] = static_cast<char>(para & 0xFF);
    out[48 + 15] = static_cast<char>(para >> 8);
    return out;
}

std::string ult_tone(int rate, int finetune, int note) {
    ult_file f;
    ult_sample s;
    s.name = "sine";
    s.data = sine8();
    s.loop_start = 0;
    s.loop_end = FRAMES;
    s.flags = 8;
    s.c2 = rate;
    s.finetune = finetune;
    f.samples.push_back(s);
    // The note, then 63 empty rows in one repeated event.
    f.tracks = {ult_event(note, 1) + ult_event(0, 0, 0, 0, 0, 63)};
    return f.bytes();
}

std::string uni_tone(uint32_t rate, int note) {
    uni_file f;
    f.id = "UN06";
    f.channels = 1;
    f.pattern_tracks = {0};
    uni6_sample s;
    s.flags = 0x02 | 0x20;  // signed, looped
    s.speed = rate;
    for (int8_t v : sine8()) s.data.push_back(static_cast<uint8_t>(v));
    s.loop_start = 0;
    s.loop_end = FRAMES;
    s.name = "sine";
    f.samples6.push_back(s);
    f.tracks = {uni_track({{1, note, 2, 0}})};
    // Converted from a format without instruments, the file counts its
    // samples as its instruments, as the converter writes them.
    std::string out = f.bytes();
    out[16] = 1;
    return out;
}

// MultiTracker: the MOD layout of a PC tracker.
std::string mtm_tone(int finetune, int note) {
    module_bytes b;
    b.raw("MTM").u8(0x10).text("tone", 20).le16(1).u8(0).u8(0).le16(0).u8(1).u8(0).u8(64).u8(4);
    for (int i = 0; i < 32; i++) b.u8(8);
    b.text("sine", 22).le32(FRAMES).le32(0).le32(FRAMES).u8(finetune).u8(64).u8(0);
    b.u8(0).zeros(127);
    b.u8(note << 2).u8(1 << 4).u8(0).zeros(63 * 3);
    b.le16(1).zeros(31 * 2);
    for (uint8_t v : sine8u()) b.u8(v);
    return b.bytes;
}

// Oktalyzer: four channels, one sample, one pattern.
std::string okt_tone(int note) {
    auto chunk = [](const std::string& id, const std::string& data) {
        return module_bytes().raw(id).be32(static_cast<uint32_t>(data.size())).raw(data).bytes;
    };
    module_bytes pb;
    pb.be16(ROWS);
    for (int i = 0; i < ROWS * 4; i++) pb.u8(i == 0 ? note : 0).u8(0).u8(0).u8(0);
    std::string out = "OKTASONG";
    out += chunk("CMOD", module_bytes().be16(0).be16(0).be16(0).be16(0).bytes);
    out += chunk("SAMP", module_bytes().text("sine", 20).be32(FRAMES).be16(0).be16(FRAMES / 2).u8(0).u8(64).be16(1).bytes);
    out += chunk("SPEE", module_bytes().be16(6).bytes);
    out += chunk("SLEN", module_bytes().be16(1).bytes);
    out += chunk("PLEN", module_bytes().be16(1).bytes);
    out += chunk("PATT", std::string(128, '\0'));
    out += chunk("PBOD", pb.bytes);
    out += chunk("SBOD", as_bytes(sine8()));
    return out;
}

// OctaMED (MMD0): one block of four tracks, one sample.
std::string med_tone(int note, int finetune) {
    module_bytes b;
    b.raw("MMD0").be32(0).be32(0).be16(0).be16(0).be32(0).be32(0).be32(0).be32(0).be32(0).be32(0);
    b.be16(0).be16(0).be16(0).be16(0).be16(0).u8(0).u8(0);
    const size_t song_at = b.size();
    b.put_be32(8, static_cast<uint32_t>(song_at));
    for (int i = 0; i < 63; i++) b.be16(0).be16(i == 0 ? FRAMES / 2 : 0).u8(0).u8(0).u8(64).u8(0);
    b.be16(1).be16(1);
    for (int i = 0; i < 256; i++) b.u8(0);
    b.be16(33).u8(0).u8(0x10).u8(0).u8(6);
    for (int t = 0; t < 16; t++) b.u8(64);
    b.u8(64).u8(1);
    const size_t smptab = b.size();
    b.put_be32(24, static_cast<uint32_t>(smptab));
    b.zeros(4);
    const size_t blktab = b.size();
    b.put_be32(16, static_cast<uint32_t>(blktab));
    b.zeros(4);
    b.put_be32(blktab, static_cast<uint32_t>(b.size()));
    b.u8(4).u8(ROWS - 1);
    for (int i = 0; i < 4 * ROWS; i++) b.u8(i == 0 ? note : 0).u8(i == 0 ? 0x10 : 0).u8(0);
    b.put_be32(smptab, static_cast<uint32_t>(b.size()));
    b.be32(FRAMES).be16(0);
    for (int8_t v : sine8()) b.u8(static_cast<uint8_t>(v));
    if (finetune != 0) {
        const size_t exp_at = b.size();
        b.put_be32(32, static_cast<uint32_t>(exp_at));
        b.zeros(56);
        b.put_be32(exp_at + 4, static_cast<uint32_t>(b.size()));
        b.u8(0).u8(0).u8(0).u8(finetune & 0xFF);
        b.put_be16(exp_at + 8, 1);
        b.put_be16(exp_at + 10, 4);
    }
    return b.bytes;
}

// Scream Tracker Music Interface Kit: the S3M layout's older sibling.
std::string stx_tone(uint32_t rate, int note) {
    const size_t insptr = 4, patptr = 5, ordoff = 0x60, smp0 = 9, pat_at = 14, data_at = 20;
    module_bytes b;
    b.text("tone", 20).text("!Scream!", 8).le16(0x1234).le16(0).le16(patptr).le16(insptr);
    b.le16(ordoff / 16).le16(0).le16(0).u8(0).u8(0x60).le16(0).le16(0);
    b.le16(1).le16(1).le16(1).le16(0).le16(0).le16(0).raw("SCRM");
    auto pad_to = [&](size_t off) {
        while (b.size() < off) b.u8(0);
    };
    pad_to(insptr * 16);
    b.le16(smp0);
    pad_to(patptr * 16);
    b.le16(pat_at);
    pad_to(ordoff + 32);
    b.u8(0).u8(0).u8(0).u8(0).u8(0);
    pad_to(smp0 * 16);
    b.u8(1).text("sine", 12).u8(0).le16(data_at).le32(FRAMES).le32(0).le32(FRAMES).u8(64).u8(0).u8(0).u8(1).le32(rate).zeros(12);
    b.text("sine", 28).raw("SCRS");
    pad_to(pat_at * 16);
    // Row 0: channel 0 plays the note with sample 1; 63 empty rows follow.
    b.u8(0x20).u8(note).u8(1).u8(0);
    for (int r = 1; r < ROWS; r++) b.u8(0);
    pad_to(data_at * 16);
    for (int8_t v : sine8()) b.u8(static_cast<uint8_t>(v));
    return b.bytes;
}

// ------------------------------------------------------------ measuring

struct scratch_dir {
    scratch_dir() {
        char tmpl[] = "/tmp/mdpitchXXXXXX";
        path = mkdtemp(tmpl) != nullptr ? tmpl : "";
    }
    ~scratch_dir() {
        if (!path.empty()) run_command("rm -rf '" + path + "'");
    }
    std::string path;
};

// The mono sum of a 16-bit stereo WAV file's frames.
std::vector<double> wav_mono(const std::string& path) {
    const std::string d = slurp(path);
    auto le16 = [&](size_t p) { return static_cast<uint32_t>(static_cast<uint8_t>(d[p]) | static_cast<uint8_t>(d[p + 1]) << 8); };
    auto le32 = [&](size_t p) { return le16(p) | le16(p + 2) << 16; };
    std::vector<double> out;
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0) return out;
    for (size_t pos = 12; pos + 8 <= d.size();) {
        const uint32_t len = le32(pos + 4);
        if (d.compare(pos, 4, "data") == 0) {
            const size_t n = std::min<size_t>(len, d.size() - pos - 8) / 4;
            for (size_t i = 0; i < n; i++)
                out.push_back(static_cast<int16_t>(le16(pos + 8 + 4 * i)) + static_cast<int16_t>(le16(pos + 10 + 4 * i)));
            return out;
        }
        pos += 8 + size_t{len} + (len & 1);
    }
    return out;
}

// The frequency of a steady tone between two times: rising zero crossings,
// each placed between its two frames, counted over the span.
double tone_frequency(const std::vector<double>& v, double rate, double from, double to) {
    const size_t a = static_cast<size_t>(from * rate), b = std::min(v.size(), static_cast<size_t>(to * rate));
    double first = -1, last = -1;
    int count = 0;
    for (size_t i = a; i + 1 < b; i++)
        if (v[i] < 0 && v[i + 1] >= 0) {
            const double x = static_cast<double>(i) + -v[i] / (v[i + 1] - v[i]);
            if (first < 0) first = x;
            last = x;
            count++;
        }
    return count < 3 ? 0 : (count - 1) / ((last - first) / rate);
}

struct tone_case {
    const char* name;      // the case, for messages
    const char* file;      // the fixture's file name: the front end knows formats by it
    std::function<std::string()> bytes;
    double expected;       // Hz
};

double cents(double f, double ref) { return 1200 * std::log2(f / ref); }

// Each format's middle C at its default rate, and another rate and octave.
// Where the format's periods are whole numbers (the Scream Tracker family
// and the Amiga formats), the tone is that of the whole period.
std::vector<tone_case> tone_cases() {
    // Scream Tracker's period for note n (0 = C-0) and C-4 rate r:
    // (27392 x 8363 >> octave, then the semitone's factor) / r, truncated.
    auto st3 = [](int note, double rate) {
        static const int base[12] = {27392, 25856, 24384, 23008, 21696, 20480, 19328, 18240, 17216, 16256, 15360, 14496};
        const uint32_t p = ((static_cast<uint32_t>(base[note % 12]) * 8363u) >> (note / 12)) / static_cast<uint32_t>(rate);
        return NTSC_CLOCK / p / CYCLE;
    };
    const double c4 = 8363.0 / CYCLE;
    return {
        {"MOD C-2", "t.mod", [] { return mod_tone(428, 0, false); }, PAL_CLOCK / (428 * 4) / CYCLE},
        {"MOD C-3 finetune -8", "t.mod", [] { return mod_tone(214, 8, false); }, PAL_CLOCK / (214 * 4) / CYCLE * std::pow(2, -8 / 96.0)},
        {"15-sample MOD C-2", "t.mod", [] { return mod_tone(428, 0, true); }, PAL_CLOCK / (428 * 4) / CYCLE},
        {"15-sample MOD C-3", "t.mod", [] { return mod_tone(214, 0, true); }, PAL_CLOCK / (214 * 4) / CYCLE},
        {"S3M C-4 8363 Hz", "t.s3m", [] { return s3m_tone(8363, 0x40); }, c4},
        {"S3M C-5 22050 Hz", "t.s3m", [] { return s3m_tone(22050, 0x50); }, st3(60, 22050)},
        {"XM C-4", "t.xm", [] { return xm_tone(0, 0, 49, true); }, c4},
        {"XM C-5 +5 semitones -32/128", "t.xm", [] { return xm_tone(5, -32, 61, true); }, c4 * 2 * std::pow(2, (5 - 32 / 128.0) / 12)},
        {"XM Amiga C-4", "t.xm", [] { return xm_tone(0, 0, 49, false); }, c4},
        {"IT C-5 8363 Hz", "t.it", [] { return it_tone(8363, 60, true); }, c4},
        {"IT C-4 44100 Hz", "t.it", [] { return it_tone(44100, 48, true); }, 44100.0 / CYCLE / 2},
        {"IT Amiga C-6 22050 Hz", "t.it", [] { return it_tone(22050, 72, false); }, 22050.0 / CYCLE * 2},
        {"669 C-2", "t.669", [] { return s69_tone(24); }, c4},
        {"669 C-3", "t.669", [] { return s69_tone(36); }, c4 * 2},
        {"AMF C-4 8363 Hz", "t.amf", [] { return amf_tone(8363, 60); }, c4},
        {"AMF C-3 16000 Hz", "t.amf", [] { return amf_tone(16000, 48); }, st3(36, 16000)},
        {"DSM C-4 8363 Hz", "t.dsm", [] { return dsm_tone(8363, 49); }, c4},
        {"DSM C-5 11025 Hz", "t.dsm", [] { return dsm_tone(11025, 61); }, st3(60, 11025)},
        {"FAR C-4", "t.far", [] { return far_tone(13); }, c4},
        {"FAR C-5", "t.far", [] { return far_tone(25); }, c4 * 2},
        {"GDM from S3M C-4 8363 Hz", "t.gdm", [] { return gdm_tone(8363, 0x41, 3); }, c4},
        {"GDM from S3M C-3 22050 Hz", "t.gdm", [] { return gdm_tone(22050, 0x31, 3); }, st3(36, 22050)},
        {"GDM from MOD C-4", "t.gdm", [] { return gdm_tone(8363, 0x41, 1); }, PAL_CLOCK / (428 * 4) / CYCLE},
        {"IMF C-4 8363 Hz", "t.imf", [] { return imf_tone(8363, 0x40, true); }, c4},
        {"IMF C-5 16000 Hz", "t.imf", [] { return imf_tone(16000, 0x50, true); }, 16000.0 / CYCLE * 2},
        {"STM C-2 8448 Hz", "t.stm", [] { return stm_tone(8448, 0x20); }, st3(48, 8448)},
        {"STM C-3 22050 Hz", "t.stm", [] { return stm_tone(22050, 0x30); }, st3(60, 22050)},
        {"ULT C-4 8363 Hz", "t.ult", [] { return ult_tone(8363, 0, 25); }, c4},
        {"ULT C-5 22050 Hz", "t.ult", [] { return ult_tone(22050, 0, 37); }, 22050.0 / CYCLE * 2},
        {"UNI C-4 8363 Hz", "t.uni", [] { return uni_tone(8363, 48); }, c4},
        {"UNI C-5 22050 Hz", "t.uni", [] { return uni_tone(22050, 60); }, st3(60, 22050)},
        {"MTM C-4", "t.mtm", [] { return mtm_tone(0, 24); }, c4},
        {"MTM C-5 finetune +4", "t.mtm", [] { return mtm_tone(4, 36); }, c4 * 2 * std::pow(2, 4 / 96.0)},
        {"OKT C-2", "t.mod", [] { return okt_tone(13); }, PAL_CLOCK / (428 * 4) / CYCLE},
        {"OKT C-3", "t.mod", [] { return okt_tone(25); }, PAL_CLOCK / (214 * 4) / CYCLE},
        {"MED C-2", "t.med", [] { return med_tone(13, 0); }, PAL_CLOCK / (428 * 4) / CYCLE},
        {"MED C-3 finetune -8", "t.med", [] { return med_tone(25, -8); }, PAL_CLOCK / (214 * 4) / CYCLE * std::pow(2, -8 / 96.0)},
        {"STX C-2 8448 Hz", "t.stx", [] { return stx_tone(8448, 0x20); }, st3(48, 8448)},
        {"STX C-3 22050 Hz", "t.stx", [] { return stx_tone(22050, 0x30); }, st3(60, 22050)},
    };
}

TEST(ModulePitch, EveryFormatPlaysItsToneAtItsOwnRule) {
    scratch_dir d;
    ASSERT_FALSE(d.path.empty());
    const std::string cfg = d.path + "/empty.cfg";
    std::ofstream(cfg) << "# modules bring their own samples\n";
    int n = 0;
    for (const tone_case& t : tone_cases()) {
        SCOPED_TRACE(t.name);
        const std::string dir = d.path + "/" + std::to_string(n++);
        mkdir(dir.c_str(), 0700);
        const std::string module = dir + "/" + t.file;
        ASSERT_TRUE(write_bytes(module, t.bytes()));
        const std::string wav = dir + "/out.wav";
        run_result r = run_melodune({"-c", cfg, "-EFreverb=d", "-EFchorus=d", "-Ow", "-o", wav, module},
                                    {"MELODUNE_NO_START_DELAY=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        const double f = tone_frequency(wav_mono(wav), 44100, 1.0, 4.0);
        ASSERT_GT(f, 0) << "no tone";
        EXPECT_NEAR(cents(f, t.expected), 0, 2) << f << " Hz against " << t.expected << " Hz";
    }
}

// The module converter names each sample's pitch as it plays at note 36:
// its analysis follows the rate the sample plays at, 8363 Hz in an S3M
// file, 8287 Hz in a MOD file, and stays as it was for the latter. A long
// sine (128 cycles of 64 frames) is C-3 in both, the S3M sample 15.8 cents
// the higher; the analysis itself reads such a sine some 4 cents high.
TEST(ModulePitch, ConverterAnalysisFollowsTheSampleRate) {
    scratch_dir d;
    ASSERT_FALSE(d.path.empty());
    const std::string cfg = d.path + "/empty.cfg";
    std::ofstream(cfg) << "# modules bring their own samples\n";
    std::vector<int8_t> wave(128 * CYCLE);
    for (size_t i = 0; i < wave.size(); i++) wave[i] = static_cast<int8_t>(std::lround(100 * std::sin(2 * M_PI * static_cast<double>(i) / CYCLE)));
    s3m_file s3m;
    s3m.orders = {0};
    s3m_sample ss;
    for (int8_t v : wave) ss.data += static_cast<char>(static_cast<uint8_t>(v + 128));
    ss.loop_end = static_cast<int>(wave.size());
    ss.flags = 1;
    s3m.samples.push_back(ss);
    s3m.cell(0, 0, 0).note = 0x40;
    s3m.cell(0, 0, 0).instrument = 1;
    mod_file mod;
    mod.orders = {0};
    mod_sample ms{"sine", wave};
    ms.loop_length = static_cast<int>(wave.size() / 2);
    mod.samples.push_back(ms);
    mod.cell(0, 0, 0) = {428, 1, 0, 0};
    // The settings line of sample 1: transpose and fine tuning (semitones).
    auto settings = [&](const std::string& name, const std::string& bytes, int* transpose, double* fine) {
        const std::string path = d.path + "/" + name;
        ASSERT_TRUE(write_bytes(path, bytes));
        run_result r = run_melodune({"-c", cfg, "-OM", path}, {"MELODUNE_NO_START_DELAY=1"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string m2m = slurp(path.substr(0, path.size() - 4) + ".m2m");
        const size_t at = m2m.find("\n1\t");
        ASSERT_NE(at, std::string::npos) << m2m;
        char program[16] = {};
        ASSERT_EQ(std::sscanf(m2m.c_str() + at, " 1 %15s %d !%lf", program, transpose, fine), 3) << m2m;
    };
    int s3m_transpose = 0, mod_transpose = 0;
    double s3m_fine = 0, mod_fine = 0;
    settings("s.s3m", s3m.bytes(), &s3m_transpose, &s3m_fine);
    settings("m.mod", mod.bytes(), &mod_transpose, &mod_fine);
    // C-3 is MIDI 48, 12 above note 36; 8363 / 64 Hz lies 1.9 cents below
    // it, 8287 / 64 Hz 17.7 cents.
    EXPECT_EQ(s3m_transpose, 12);
    EXPECT_EQ(mod_transpose, 12);
    EXPECT_NEAR(s3m_fine - mod_fine, 0.158, 0.01);
    EXPECT_NEAR(s3m_fine, -0.019 + 0.042, 0.03);
}

// Real modules against openmpt123, frame by frame (bench/module_pitch.py
// prints the same measure per file): each file's median offset lies within
// 5 cents, where both renders hold enough of a clear partial to judge by.
// Measured: medians -3.5 to +3.4 cents, the formats' medians -2 to +1;
// before, IT, S3M, XM, FAR, AMF, ULT and MTM files lay 10 to 22 cents
// flat, STM and STX 30, 669 a semitone and more.

// Files that do not play the reference's pitch, each with the reason.
struct known_difference {
    const char* name;
    const char* why;
};
const known_difference pitch_differences[] = {
    {"finetune.med", "two of its three instruments are MED synthetic sounds, which the MED loader refuses"},
    {"mm2flash.s3m", "most of its samples are stored as 4-bit ADPCM (pack 4), which the S3M loader reads as plain "
                     "8-bit data: other sounds than the reference's (+6 cents)"},
    {"termigator_reg-zbb.mod", "MOD notes reach the voices as equal-tempered periods through the period table, not "
                               "as ProTracker's periods: its notes lie 6 to 7 cents below the reference; the Amiga "
                               "formats keep the pitch they always had"},
};

// Fewer comparisons than this (five seconds of music with a clear partial
// in both renders) are too few to judge a file by: short effect tests whose
// notes change within a frame.
constexpr int MIN_COMPARED = 40;

struct pitch_result {
    std::string error;
    pitch_offset offset;
};

pitch_result measure_pitch(const real_module& rm) {
    pitch_result r;
    scratch_dir d;
    if (d.path.empty()) return {"no scratch directory", {}};
    // openmpt123 writes its render beside the module; the front end knows
    // Oktalyzer files only under a .mod name.
    const std::string copy = d.path + "/" + rm.name;
    std::string ours_in = copy;
    if (copy.size() > 4 && copy.compare(copy.size() - 4, 4, ".okt") == 0) ours_in = copy.substr(0, copy.size() - 4) + ".mod";
    const std::string bytes = slurp(rm.path);
    if (!write_bytes(copy, bytes) || !write_bytes(ours_in, bytes)) return {"cannot copy", {}};
    const std::string cfg = d.path + "/empty.cfg";
    std::ofstream(cfg) << "# modules bring their own samples\n";
    // Neither the effects nor the interpolation move a pitch: the fastest
    // render measures the same.
    const std::string ours = d.path + "/melodune.wav";
    run_command("MELODUNE_NO_START_DELAY=1 '" MELODUNE_BINARY "' -c '" + cfg + "' -EFreverb=d -EFchorus=d -EFresamp=l -Ow -o '" +
                ours + "' '" + ours_in + "' >/dev/null 2>&1");
    run_command("openmpt123 --quiet --render --force --no-float --samplerate 44100 --channels 2 '" + copy + "' >/dev/null 2>&1");
    int rate_ours = 0, rate_theirs = 0;
    const auto a = wav_channels(slurp(ours), &rate_ours), b = wav_channels(slurp(copy + ".wav"), &rate_theirs);
    if (a.empty()) return {"melodune did not render it", {}};
    if (b.empty()) return {"openmpt123 did not render it", {}};
    r.offset = compare_pitch(strongest_partials(a, rate_ours), strongest_partials(b, rate_theirs));
    return r;
}

TEST(ModulePitch, RealModulesPlayAtTheReferencePitch) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "pitch is measured in the build without the sanitizer, which renders faster";
#endif
    const auto& mods = real_modules();
    if (mods.empty()) GTEST_SKIP() << "no real modules: " << real_modules_note();
    if (run_command("command -v openmpt123").empty()) GTEST_SKIP() << "openmpt123 is not installed";
    std::vector<const real_module*> todo;
    for (const real_module& rm : mods)
        if (std::none_of(std::begin(pitch_differences), std::end(pitch_differences),
                         [&](const known_difference& k) { return rm.name == k.name; }))
            todo.push_back(&rm);
    // Four renders at a time: each file takes a few seconds.
    std::vector<pitch_result> results(todo.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 4; w++)
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < todo.size();) results[i] = measure_pitch(*todo[i]);
        });
    for (std::thread& t : workers) t.join();
    int judged = 0;
    for (size_t i = 0; i < todo.size(); i++) {
        SCOPED_TRACE(todo[i]->name);
        const pitch_result& r = results[i];
        ASSERT_TRUE(r.error.empty()) << r.error;
        if (r.offset.compared < MIN_COMPARED) continue;
        judged++;
        EXPECT_NEAR(r.offset.median_cents, 0, 5) << r.offset.compared << " partials compared";
    }
    EXPECT_GT(judged, static_cast<int>(todo.size()) / 2) << "too few files hold a clear pitch";
}

}  // namespace
