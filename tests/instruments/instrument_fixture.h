// Fixtures for the instrument-loading tests: a context whose interface
// records every message, a scratch directory, and writers of small GUS
// patch, WAV and AIFF files.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/context.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "tests/support/test_context.h"

struct recorded_message {
    int type;
    int level;
    std::string text;
};

class InstrumentTest : public ContextTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // Writes a file in the scratch directory and returns its full name.
    std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes);
    // True when a recorded message equals text exactly.
    bool has_message(const std::string& text) const;
    // Verbosity level of the first message equal to text, or -1.
    int message_level(const std::string& text) const;
    // True when a recorded message contains the text.
    bool has_message_containing(const std::string& text) const;
    std::string all_messages() const;
    void clear_messages();
    // The request the interface answers while instruments load.
    void set_control_request(int rc);
    // An entry of tone bank (dr 0) or drum set (dr 1) `bank`, made with the
    // configuration's defaults (no options) and the given name (none when
    // empty); the bank is allocated when needed.
    tone_bank_element* entry(int dr, int bank, int prog, const std::string& name);

    std::string dir;
};

// One sample of a GUS patch.
struct gus_sample_spec {
    uint8_t fractions = 0;
    uint32_t loop_start = 0;  // bytes
    uint32_t loop_end = 0;    // bytes
    uint16_t rate = 44100;
    uint32_t low_freq = 8176;
    uint32_t high_freq = 12543854;
    uint32_t root_freq = 261626;  // middle C
    uint8_t balance = 7;
    uint8_t env_rate[6] = {63, 63, 63, 63, 63, 63};
    uint8_t env_level[6] = {240, 240, 240, 20, 10, 0};
    uint8_t tremolo[3] = {0, 0, 0};  // sweep, rate, depth
    uint8_t vibrato[3] = {0, 0, 0};
    uint8_t modes = 0x01;               // 16-bit
    std::vector<uint8_t> data;          // as stored in the file
    int32_t data_size_override = -1;    // header's data size when >= 0
};

// A whole patch file: header (with the given instrument and layer counts)
// and the samples.
std::vector<uint8_t> make_gus_patch(const std::vector<gus_sample_spec>& samples, int instruments = 1,
                                    int layers = 1);
// 16-bit little-endian data from values.
std::vector<uint8_t> le16_data(const std::vector<int16_t>& values);

struct wav_loop {
    uint32_t type = 0, start = 0, end = 0, play_count = 0;
};
struct wav_spec {
    uint16_t format = 1;
    uint16_t channels = 1;
    uint32_t rate = 22050;
    uint16_t bits = 16;
    std::vector<uint8_t> data;  // interleaved frames as stored
    bool smpl = false;
    uint32_t sample_period = 0;
    uint32_t unity_note = 60;
    uint32_t pitch_fraction = 0;
    std::vector<wav_loop> loops;
    bool inst = false;
    uint8_t inst_bytes[7] = {60, 0, 0, 0, 127, 0, 127};
    std::vector<uint8_t> before_data;  // extra chunks (whole) placed before "data"
};
std::vector<uint8_t> make_wav(const wav_spec& w);
// A chunk with its head and pad byte.
std::vector<uint8_t> riff_chunk(const char* id, const std::vector<uint8_t>& body);

struct aiff_marker_spec {
    int16_t id;
    uint32_t position;
    std::string name;
};
struct aiff_spec {
    bool aifc = false;
    const char* compression = "NONE";
    uint16_t channels = 1;
    uint16_t bits = 16;
    double rate = 22050.0;
    std::vector<uint8_t> data;  // interleaved frames as stored
    uint32_t frames = 0;        // 0: from the data
    bool ssnd_first = false;
    bool inst = false;
    uint8_t base_note = 60, low_note = 0, high_note = 127;
    int8_t detune = 0;
    int16_t gain = 0;
    uint16_t play_mode = 0;
    int16_t begin_marker = 0, end_marker = 0;
    std::vector<aiff_marker_spec> markers;
    bool bare_markers = false;  // markers without names
    std::string name;           // NAME chunk when not empty
    std::vector<uint8_t> extra; // whole chunks appended at the end
};
// An IFF chunk (big-endian size) with its head and pad byte.
std::vector<uint8_t> iff_chunk(const char* id, const std::vector<uint8_t>& body);
std::vector<uint8_t> make_aiff(const aiff_spec& a);
std::vector<uint8_t> be16_data(const std::vector<int16_t>& values);
