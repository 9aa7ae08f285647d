/*
 * Gives instrument tests a context whose messages are recorded, a temporary directory, and
 * builders that lay out GUS patch, WAV and AIFF files byte by byte. SetUp puts a recording control
 * mode in place of the context's own, so what the code under test reports lands in a file-level
 * list that the message queries search. A test builds an image as a byte vector, stores it with
 * write_file and points a bank slot at it with entry. TearDown releases banks and instruments
 * while the recorder is still installed, then restores the saved control mode before the base
 * class runs. The builders use no fixture state and can write headers that disagree with their
 * data.
 */
#include "tests/instruments/instrument_fixture.h"

#include <unistd.h>

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/controls.h"
#include "core/url.h"
#include "output/output.h"
#include "core/tables.h"

namespace {

// The control mode's callbacks are plain functions without access to the fixture, so this state is
// shared by the whole file. SetUp clears it for each test.
std::vector<recorded_message> g_messages;
int g_control_request = 0;
control_mode* g_saved_ctl = nullptr;

// Records every message whatever its level, so tests can also check the level. Text beyond 8191
// characters is cut off.
int recorder_cmsg(mldn_struct*, int type, int level, const char* fmt, ...) {
    char buf[8192];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    g_messages.push_back({type, level, buf});
    return 0;
}

// Gives the same request on each call until it is changed, and leaves the integer behind the
// pointer untouched.
int recorder_read(mldn_struct*, int32_t*) { return g_control_request; }
void recorder_event(mldn_struct*, control_event*) {}

control_mode recorder_mode = {
    "message recorder", 'R', level_debug, 0, 1, 0, nullptr, nullptr, nullptr, recorder_read, recorder_cmsg, recorder_event,
};

// Only the low 16 bits are written: 0x12345 gives 45 23.
void put16le(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(x & 0xFF);
    v.push_back((x >> 8) & 0xFF);
}
// The low half goes first, so 0x11223344 becomes 44 33 22 11. The big-endian twin below sends the
// high half first and gives 11 22 33 44.
void put32le(std::vector<uint8_t>& v, uint32_t x) {
    put16le(v, x & 0xFFFF);
    put16le(v, x >> 16);
}
void put16be(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back((x >> 8) & 0xFF);
    v.push_back(x & 0xFF);
}
void put32be(std::vector<uint8_t>& v, uint32_t x) {
    put16be(v, x >> 16);
    put16be(v, x & 0xFFFF);
}
// Copies exactly n bytes and adds no terminator, so s must hold at least n. Chunk names rely on
// this with n = 4.
void put_text(std::vector<uint8_t>& v, const char* s, size_t n) {
    for (size_t i = 0; i < n; i++) v.push_back(static_cast<uint8_t>(s[i]));
}

// 80-bit IEEE extended, big-endian.
void put_extended(std::vector<uint8_t>& v, double x) {
    // Zero and negative rates stay as ten zero bytes.
    uint8_t b[10] = {};
    if (x > 0) {
        int e = 0;
        double m = std::frexp(x, &e);  // x = m * 2^e, 0.5 <= m < 1
        // The format wants a mantissa from 1 up to 2 while frexp gives one from 0.5 up to 1, hence
        // e - 1. For 44100, e is 16, so the exponent is 15 + 16383 = 0x400E.
        const int exponent = e - 1 + 16383;
        // Scaling by 2^64 puts the leading one in the top bit, which this format stores
        // explicitly. 44100 gives 0xAC44 followed by zeros.
        const auto mant = static_cast<uint64_t>(std::ldexp(m, 64));
        b[0] = static_cast<uint8_t>(exponent >> 8);
        b[1] = static_cast<uint8_t>(exponent);
        for (int i = 0; i < 8; i++) b[2 + i] = static_cast<uint8_t>(mant >> (56 - 8 * i));
    }
    v.insert(v.end(), b, b + 10);
}

std::vector<uint8_t> iff_chunk_be(const char* id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> v;
    put_text(v, id, 4);
    put32be(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    // Chunks start at even offsets, so an odd body gets a pad byte that the size field leaves out:
    // three bytes are stored with size 3 but take up 12 with the header.
    if (body.size() & 1) v.push_back(0);
    return v;
}

}  // namespace

void InstrumentTest::SetUp() {
    ContextTest::SetUp();
    g_messages.clear();
    g_control_request = 0;
    init_freq_table(c);
    url_add_module(c, &URL_module_file);
    url_add_module(c, &URL_module_dir);
    url_add_module(c, &URL_module_pipe);
    g_saved_ctl = c->controls->ctl;
    c->controls->ctl = &recorder_mode;
    // mkdtemp writes the final name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/mldn_inst_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
}

void InstrumentTest::TearDown() {
    instrum_module* im = c->instrum;
    im->default_instrument_name = nullptr;
    free_instruments(c, 1);
    free_special_patch(c, -1);
    for (int b = 0; b < MAX_BANKS; b++) {
        for (int dr = 0; dr < 2; dr++) {
            // A reference to the slot itself, so that setting it to null below changes the module
            // and not a local copy.
            tone_bank*& bank = dr ? im->drumset[b] : im->tonebank[b];
            if (bank == nullptr) continue;
            // The elements go before their bank, because each can own memory such as the name that
            // entry() duplicated.
            for (auto& e : bank->tone) free_tone_bank_element(c, &e);
            // Bank 0 is emptied but its memory stays allocated. Other banks are freed and their
            // slots cleared, so that nothing later follows a stale pointer.
            if (b != 0) {
                std::free(bank);
                bank = nullptr;
            }
        }
    }
    c->controls->ctl = g_saved_ctl;
    ContextTest::TearDown();
    // With an error code remove_all reports a failure instead of throwing out of the teardown.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

std::string InstrumentTest::write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::string path = dir + "/" + name;
    // The name may contain subdirectories, which are created here. The stream closes on return, so
    // the caller can read the file at once.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

bool InstrumentTest::has_message(const std::string& text) const {
    for (const auto& m : g_messages)
        if (m.text == text) return true;
    return false;
}

// Returns the level of the first message with exactly this text, or -1 if there is none.
int InstrumentTest::message_level(const std::string& text) const {
    for (const auto& m : g_messages)
        if (m.text == text) return m.level;
    return -1;
}

bool InstrumentTest::has_message_containing(const std::string& text) const {
    for (const auto& m : g_messages)
        if (m.text.find(text) != std::string::npos) return true;
    return false;
}

std::string InstrumentTest::all_messages() const {
    std::string s;
    for (const auto& m : g_messages) s += "[" + std::to_string(m.type) + "/" + std::to_string(m.level) + "] " + m.text + "\n";
    return s;
}

// Makes the bank if needed and resets one slot in it, so the same slot can be set up repeatedly.
// The returned pointer leads into the bank and is good until TearDown. Neither bank nor prog is
// checked against the table sizes.
tone_bank_element* InstrumentTest::entry(int dr, int bank, int prog, const std::string& name) {
    alloc_instrument_bank(c, dr, bank);
    tone_bank* b = dr ? c->instrum->drumset[bank] : c->instrum->tonebank[bank];
    tone_bank_element* e = &b->tone[prog];
    free_tone_bank_element(c, e);
    // The copy comes from malloc and belongs to the element. An empty name leaves the slot without
    // one.
    e->name = name.empty() ? nullptr : strdup(name.c_str());
    e->note = -1;
    e->pan = -1;
    e->strip_loop = -1;
    e->strip_envelope = -1;
    e->strip_tail = -1;
    e->font_keynote = -1;
    e->tva_level = -1;
    e->amp = -1;
    return e;
}

void InstrumentTest::clear_messages() { g_messages.clear(); }
// The request stays in force until the next call or the next test's SetUp.
void InstrumentTest::set_control_request(int rc) { g_control_request = rc; }

std::vector<uint8_t> iff_chunk(const char* id, const std::vector<uint8_t>& body) { return iff_chunk_be(id, body); }

std::vector<uint8_t> le16_data(const std::vector<int16_t>& values) {
    std::vector<uint8_t> v;
    // The cast keeps the bit pattern of negative samples: -2 is stored as FE FF here and as FF FE
    // by the big-endian version.
    for (int16_t x : values) put16le(v, static_cast<uint16_t>(x));
    return v;
}

std::vector<uint8_t> be16_data(const std::vector<int16_t>& values) {
    std::vector<uint8_t> v;
    for (int16_t x : values) put16be(v, static_cast<uint16_t>(x));
    return v;
}

// The layout is a 239-byte header, then for each sample a 96-byte header directly followed by its
// data. One sample of 100 bytes makes 239 + 96 + 100 = 435 bytes. The instrument and layer counts
// are written as given and do not change what follows.
std::vector<uint8_t> make_gus_patch(const std::vector<gus_sample_spec>& samples, int instruments, int layers) {
    std::vector<uint8_t> v(239, 0);
    // 22 bytes take in the zero inside the literal and the one that ends it: 11 + 1 + 9 + 1.
    std::memcpy(v.data(), "GF1PATCH110\0ID#000002", 22);
    v[82] = static_cast<uint8_t>(instruments);
    v[151] = static_cast<uint8_t>(layers);
    v[198] = static_cast<uint8_t>(samples.size());
    for (const auto& s : samples) {
        std::vector<uint8_t> h(96, 0);
        std::memcpy(h.data(), "smp", 3);
        h[7] = s.fractions;
        // An override of 0 or more is written in place of the true size, so a header can promise
        // more or less data than follows. A negative value means the real size.
        const uint32_t size = s.data_size_override >= 0 ? static_cast<uint32_t>(s.data_size_override)
                                                        : static_cast<uint32_t>(s.data.size());
        auto put32 = [&](int off, uint32_t x) {
            for (int i = 0; i < 4; i++) h[off + i] = static_cast<uint8_t>(x >> (8 * i));
        };
        put32(8, size);
        put32(12, s.loop_start);
        put32(16, s.loop_end);
        h[20] = s.rate & 0xFF;
        h[21] = s.rate >> 8;
        put32(22, s.low_freq);
        put32(26, s.high_freq);
        put32(30, s.root_freq);
        h[36] = s.balance;
        // The envelope, tremolo and vibrato blocks lie end to end: 37 + 6 = 43, + 6 = 49, + 3 =
        // 52, + 3 = 55, where the modes byte sits.
        std::memcpy(&h[37], s.env_rate, 6);
        std::memcpy(&h[43], s.env_level, 6);
        std::memcpy(&h[49], s.tremolo, 3);
        std::memcpy(&h[52], s.vibrato, 3);
        h[55] = s.modes;
        v.insert(v.end(), h.begin(), h.end());
        v.insert(v.end(), s.data.begin(), s.data.end());
    }
    return v;
}

std::vector<uint8_t> riff_chunk(const char* id, const std::vector<uint8_t>& body) {
    std::vector<uint8_t> v;
    put_text(v, id, 4);
    put32le(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    if (body.size() & 1) v.push_back(0);
    return v;
}

std::vector<uint8_t> make_wav(const wav_spec& w) {
    std::vector<uint8_t> body;
    put_text(body, "WAVE", 4);
    std::vector<uint8_t> fmt;
    put16le(fmt, w.format);
    put16le(fmt, w.channels);
    put32le(fmt, w.rate);
    // Whole bytes per sample times channels: 16-bit stereo gives 4, and at 44100 the byte rate is
    // 176400. The division rounds down, so 12 bits count as one byte.
    const uint16_t align = static_cast<uint16_t>(w.channels * (w.bits / 8));
    put32le(fmt, w.rate * align);
    put16le(fmt, align);
    put16le(fmt, w.bits);
    auto f = riff_chunk("fmt ", fmt);
    body.insert(body.end(), f.begin(), f.end());
    // These bytes go in unwrapped, so the caller supplies complete chunks with their own headers
    // and padding.
    body.insert(body.end(), w.before_data.begin(), w.before_data.end());
    auto d = riff_chunk("data", w.data);
    body.insert(body.end(), d.begin(), d.end());
    // Nine 32-bit fields come first, then six for each loop, so two loops make 36 + 48 = 84 bytes.
    // The loop count is taken from the list and always agrees with it.
    if (w.smpl) {
        std::vector<uint8_t> s;
        put32le(s, 0);
        put32le(s, 0);
        put32le(s, w.sample_period);
        put32le(s, w.unity_note);
        put32le(s, w.pitch_fraction);
        put32le(s, 0);
        put32le(s, 0);
        put32le(s, static_cast<uint32_t>(w.loops.size()));
        put32le(s, 0);
        for (const auto& l : w.loops) {
            put32le(s, 0);
            put32le(s, l.type);
            put32le(s, l.start);
            put32le(s, l.end);
            put32le(s, 0);
            put32le(s, l.play_count);
        }
        auto ch = riff_chunk("smpl", s);
        body.insert(body.end(), ch.begin(), ch.end());
    }
    if (w.inst) {
        auto ch = riff_chunk("inst", std::vector<uint8_t>(w.inst_bytes, w.inst_bytes + 7));
        body.insert(body.end(), ch.begin(), ch.end());
    }
    std::vector<uint8_t> v;
    put_text(v, "RIFF", 4);
    // The size covers "WAVE" and all chunks, but not the eight bytes of this outer header.
    put32le(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}

std::vector<uint8_t> make_aiff(const aiff_spec& a) {
    std::vector<uint8_t> comm;
    put16be(comm, a.channels);
    const uint32_t frame_bytes = a.channels * (a.bits > 8 ? 2 : 1);
    // A frame count of 0 means derive it: 400 bytes of 16-bit stereo are 400 / 4 = 100 frames. Any
    // other value is written as given, even if the data disagrees.
    const uint32_t frames = a.frames ? a.frames : static_cast<uint32_t>(a.data.size() / frame_bytes);
    put32be(comm, frames);
    put16be(comm, a.bits);
    put_extended(comm, a.rate);
    if (a.aifc) {
        put_text(comm, a.compression, 4);
        comm.push_back(0);  // empty compression name
        comm.push_back(0);
    }
    std::vector<uint8_t> ssnd;
    // The sound chunk opens with two 32-bit fields, offset and block size. Both are zero, so the
    // samples start right after them.
    put32be(ssnd, 0);
    put32be(ssnd, 0);
    ssnd.insert(ssnd.end(), a.data.begin(), a.data.end());

    std::vector<uint8_t> body;
    put_text(body, a.aifc ? "AIFC" : "AIFF", 4);
    auto add = [&](const std::vector<uint8_t>& ch) { body.insert(body.end(), ch.begin(), ch.end()); };
    if (!a.name.empty()) add(iff_chunk_be("NAME", std::vector<uint8_t>(a.name.begin(), a.name.end())));
    // Puts the samples ahead of the COMM chunk that describes them, an order a reader has to cope
    // with.
    if (a.ssnd_first) add(iff_chunk_be("SSND", ssnd));
    add(iff_chunk_be("COMM", comm));
    if (!a.ssnd_first) add(iff_chunk_be("SSND", ssnd));
    if (!a.markers.empty()) {
        std::vector<uint8_t> m;
        put16be(m, static_cast<uint32_t>(a.markers.size()));
        for (const auto& mk : a.markers) {
            put16be(m, static_cast<uint16_t>(mk.id));
            put32be(m, mk.position);
            if (!a.bare_markers) {
                m.push_back(static_cast<uint8_t>(mk.name.size()));
                put_text(m, mk.name.data(), mk.name.size());
                // The length byte and the text together must come to an even count: "beg" takes 1
                // + 3 and needs no pad, "loop" takes 1 + 4 and gets one. Bare markers have no name
                // field at all and take six bytes each.
                if ((1 + mk.name.size()) & 1) m.push_back(0);
            }
        }
        add(iff_chunk_be("MARK", m));
    }
    if (a.inst) {
        std::vector<uint8_t> in;
        in.push_back(a.base_note);
        in.push_back(static_cast<uint8_t>(a.detune));
        in.push_back(a.low_note);
        in.push_back(a.high_note);
        // The velocity range is fixed at 0 to 127. With the gain, the sustain loop and the six
        // zero bytes of the release loop, the chunk body is 20 bytes.
        in.push_back(0);
        in.push_back(127);
        put16be(in, static_cast<uint16_t>(a.gain));
        put16be(in, a.play_mode);
        put16be(in, static_cast<uint16_t>(a.begin_marker));
        put16be(in, static_cast<uint16_t>(a.end_marker));
        for (int i = 0; i < 6; i++) in.push_back(0);
        add(iff_chunk_be("INST", in));
    }
    add(a.extra);
    std::vector<uint8_t> v;
    put_text(v, "FORM", 4);
    put32be(v, static_cast<uint32_t>(body.size()));
    v.insert(v.end(), body.begin(), body.end());
    return v;
}
