// A fuzzed song played through the whole engine, as the program plays it: a
// context of its own, the configuration and the options through the real
// option parsers, the start-up steps, the list driver, the player with its
// controllers and System Exclusive parameters, every channel effect and the
// output stage with its converters, then the shutdown that frees it all.
//
// The banks are small and real where they can be had: a few freepats GUS
// patches (MELODUNE_FREEPATS_DIR or the default cache), the TimGM6mb
// SoundFont (MELODUNE_SF2 or .cache/sf2) and WAV sample files; a bank that is
// missing is stood in for by a small one the harness writes itself, so that
// the kept inputs replay anywhere. Bank 0 mixes GUS patches with the
// SoundFont, bank 1 and drum set 1 hold sample files.
//
// Input: one flags byte, the options, then the song (a Standard MIDI File).
//   flags: bits 0-2 the output encoding, bit 3 the song played twice,
//          bits 4-7 the number of options
//   each option: three bytes (which, a, b), see make_option
// A song that begins with '.' is of the kind the next byte picks from
// song_kinds: a Recomposer song (the file from offset 32 on: the harness
// puts the identification in front), an MFi melody (what follows "melo") or
// a tracker module, which the module front end loads, plays through the
// tracker player and its voices into MIDI events, and hands to the engine.
// Linear interpolation is the default here. Playing stops after about 50
// blocks: the interface asks to quit.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/interfaces.h"
#include "app/melodune.h"
#include "app/options.h"
#include "core/common.h"
#include "core/controls.h"
#include "core/mblock.h"
#include "fuzz/fuzz_support.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "output/output.h"
#include "synth/playmidi.h"
#include "synth/resample.h"
#include "synth/reverb.h"

namespace fuzz_play {

// --- banks -------------------------------------------------------------------

std::string scratch_dir() {
    static const std::string dir = [] {
        const char* t = std::getenv("TMPDIR");
        std::string d = std::string(t != nullptr && t[0] != '\0' ? t : "/tmp") + "/melodune-fuzz-play-" +
                        std::to_string(getpid());
        mkdir(d.c_str(), 0700);
        return d;
    }();
    return dir;
}

bool readable(const std::string& p) { return !p.empty() && access(p.c_str(), R_OK) == 0; }

void put16(std::string& s, uint32_t v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}
std::string chunk(const char* id, const std::string& data) {
    std::string s(id, 4);
    put32(s, static_cast<uint32_t>(data.size()));
    s += data;
    if (data.size() % 2) s.push_back('\0');
    return s;
}
std::string name20(const char* n) {
    std::string s(n);
    s.resize(20, '\0');
    return s;
}

// A looped wave of `frames` frames with a little noise in it.
std::vector<int16_t> wave(int frames, int period, int amp) {
    std::vector<int16_t> w(static_cast<size_t>(frames));
    uint32_t r = 12345;
    for (int i = 0; i < frames; i++) {
        r = r * 1103515245 + 12345;
        const int tri = (i % period) * 4 * amp / period;
        w[static_cast<size_t>(i)] = static_cast<int16_t>((tri < 2 * amp ? tri - amp : 3 * amp - tri) + (r >> 28));
    }
    return w;
}

std::string write(const std::string& name, const std::string& bytes) {
    const std::string path = scratch_dir() + "/" + name;
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    return path;
}

std::string gus_patch(int rate, int root_mhz, uint8_t modes) {
    std::string h(239, '\0');
    std::memcpy(&h[0], "GF1PATCH110\0ID#000002\0", 22);
    h[82] = 1;
    h[151] = 1;
    h[198] = 1;
    const std::vector<int16_t> w = wave(2000, 50, 12000);
    std::string data;
    for (int16_t v : w) put16(data, static_cast<uint16_t>(v));
    std::string s(96, '\0');
    std::memcpy(&s[0], "smp", 3);
    std::string fields;
    put32(fields, static_cast<uint32_t>(data.size()));
    put32(fields, 400);
    put32(fields, 3600);
    put16(fields, static_cast<uint32_t>(rate));
    put32(fields, 8176);
    put32(fields, 12543854);
    put32(fields, static_cast<uint32_t>(root_mhz));
    std::memcpy(&s[8], fields.data(), fields.size());
    s[36] = 7;
    const uint8_t env[12] = {63, 30, 20, 20, 20, 10, 245, 240, 200, 100, 50, 0};
    std::memcpy(&s[37], env, sizeof env);
    s[49] = 10;
    s[50] = 20;
    s[51] = 30;
    s[52] = 5;
    s[53] = 40;
    s[54] = 20;
    s[55] = static_cast<char>(modes);
    return h + s + data;
}

std::string wav_file(int rate, int channels) {
    const std::vector<int16_t> w = wave(3000, 37, 9000);
    std::string data;
    for (int16_t v : w)
        for (int ch = 0; ch < channels; ch++) put16(data, static_cast<uint16_t>(ch ? -v : v));
    std::string fmt;
    put16(fmt, 1);
    put16(fmt, static_cast<uint32_t>(channels));
    put32(fmt, static_cast<uint32_t>(rate));
    put32(fmt, static_cast<uint32_t>(rate * 2 * channels));
    put16(fmt, static_cast<uint32_t>(2 * channels));
    put16(fmt, 16);
    std::string smpl;
    for (uint32_t v : {0u, 0u, 1000000000u / static_cast<uint32_t>(rate), 60u, 0u, 0u, 0u, 1u, 0u, 0u, 0u, 500u,
                       2500u, 0u, 0u})
        put32(smpl, v);
    const std::string body = "WAVE" + chunk("fmt ", fmt) + chunk("data", data) + chunk("smpl", smpl);
    return chunk("RIFF", body);
}

// A SoundFont with a looped melodic preset (two velocity layers, a filter
// and both envelopes) and a drum kit of two keys.
std::string sf2_file() {
    const std::vector<int16_t> w = wave(4000, 64, 14000);
    std::string pcm;
    for (int16_t v : w) put16(pcm, static_cast<uint16_t>(v));
    pcm.append(92, '\0');
    std::string ifil;
    put16(ifil, 2);
    put16(ifil, 1);
    const std::string info = "INFO" + chunk("ifil", ifil) + chunk("INAM", std::string("Fuzz Bank\0", 10));
    std::string phdr, pbag, pgen, inst, ibag, igen, shdr;
    auto preset = [&](const char* n, int prog, int bank, int bag) {
        phdr += name20(n);
        put16(phdr, static_cast<uint32_t>(prog));
        put16(phdr, static_cast<uint32_t>(bank));
        put16(phdr, static_cast<uint32_t>(bag));
        put32(phdr, 0);
        put32(phdr, 0);
        put32(phdr, 0);
    };
    auto gen = [](std::string& g, int oper, int amount) {
        put16(g, static_cast<uint32_t>(oper));
        put16(g, static_cast<uint32_t>(amount) & 0xFFFF);
    };
    auto bag = [](std::string& b, int g) {
        put16(b, static_cast<uint32_t>(g));
        put16(b, 0);
    };
    preset("Melody", 0, 0, 0);
    preset("Kit", 0, 128, 1);
    preset("EOP", 0, 0, 2);
    bag(pbag, 0);
    gen(pgen, 41, 0);
    bag(pbag, 1);
    gen(pgen, 41, 1);
    bag(pbag, 2);
    gen(pgen, 0, 0);
    inst += name20("MelodyInst");
    put16(inst, 0);
    inst += name20("KitInst");
    put16(inst, 2);
    inst += name20("EOI");
    put16(inst, 4);
    int g = 0;
    auto zone = [&](std::vector<std::pair<int, int>> gens) {
        bag(ibag, g);
        for (auto [o, a] : gens) gen(igen, o, a);
        g += static_cast<int>(gens.size());
    };
    zone({{43, 0 | (127 << 8)}, {44, 0 | (63 << 8)}, {8, 6000}, {9, 100}, {34, -2000}, {36, 1200}, {37, 300},
          {26, 2000}, {28, 1500}, {29, 400}, {7, 300}, {11, 2400}, {5, 50}, {54, 1}, {53, 0}});
    zone({{43, 0 | (127 << 8)}, {44, 64 | (127 << 8)}, {56, 50}, {51, 1}, {52, -30}, {54, 1}, {53, 0}});
    zone({{43, 35 | (36 << 8)}, {57, 1}, {54, 0}, {53, 0}});
    zone({{43, 37 | (60 << 8)}, {56, 0}, {58, 45}, {54, 0}, {53, 0}});
    bag(ibag, g);
    gen(igen, 0, 0);
    shdr += name20("Wave");
    for (uint32_t v : {0u, 4000u, 400u, 3600u, 32000u}) put32(shdr, v);
    shdr.push_back(60);
    shdr.push_back(0);
    put16(shdr, 0);
    put16(shdr, 1);
    shdr += name20("EOS");
    shdr.append(26, '\0');
    const std::string pdta = "pdta" + chunk("phdr", phdr) + chunk("pbag", pbag) + chunk("pmod", std::string(10, '\0')) +
                             chunk("pgen", pgen) + chunk("inst", inst) + chunk("ibag", ibag) +
                             chunk("imod", std::string(10, '\0')) + chunk("igen", igen) + chunk("shdr", shdr);
    const std::string body = "sfbk" + chunk("LIST", info) + chunk("LIST", "sdta" + chunk("smpl", pcm)) +
                             chunk("LIST", pdta);
    return chunk("RIFF", body);
}

struct banks {
    std::string cfg;    // the configuration file
    std::string patch;  // a GUS patch for -P
    std::string font;   // the SoundFont
};

// The source tree, from this file's name.
std::string source_dir() {
    std::string f = __FILE__;
    for (int i = 0; i < 2; i++) f = f.substr(0, f.find_last_of('/') == std::string::npos ? 0 : f.find_last_of('/'));
    return f.empty() ? "." : f;
}

const banks& the_banks() {
    static const banks b = [] {
        banks r;
        std::string fp;
        if (const char* e = std::getenv("MELODUNE_FREEPATS_DIR"); e != nullptr && e[0] != '\0')
            fp = std::string(e) + "/usr/share/midi/freepats";
        else if (const char* h = std::getenv("HOME"))
            fp = std::string(h) + "/.cache/melodune/freepats/usr/share/midi/freepats";
        std::string sf;
        if (const char* e = std::getenv("MELODUNE_SF2"); e != nullptr && e[0] != '\0')
            sf = e;
        else
            sf = source_dir() + "/.cache/sf2/TimGM6mb.sf2";
        std::string cfg;
        if (!readable(sf)) sf = write("bank.sf2", sf2_file());
        cfg += "soundfont " + sf + "\n";
        r.font = sf;
        struct gus {
            int prog;
            const char* file;
        };
        const gus tones[] = {{0, "Tone_000/000_Acoustic_Grand_Piano.pat"},
                             {33, "Tone_000/033_Fingered_Bass.pat"},
                             {48, "Tone_000/048_Strings.pat"},
                             {56, "Tone_000/056_Trumpet.pat"},
                             {73, "Tone_000/073_Flute.pat"}};
        const gus drums[] = {{35, "Drum_000/035_Kick_1.pat"},
                             {38, "Drum_000/038_Snare_1.pat"},
                             {42, "Drum_000/042_Hi-Hat_Closed.pat"},
                             {46, "Drum_000/046_Hi-Hat_Open.pat"},
                             {49, "Drum_000/049_Cymbal_Crash_1.pat"}};
        const bool real_gus = readable(fp + "/" + tones[0].file);
        std::string own[3];
        if (!real_gus) {
            own[0] = write("looped.pat", gus_patch(44100, 261626, 0x01 | 0x04 | 0x20 | 0x40));
            own[1] = write("pingpong.pat", gus_patch(22050, 440000, 0x01 | 0x04 | 0x08 | 0x20 | 0x40));
            own[2] = write("oneshot.pat", gus_patch(32000, 130813, 0x01 | 0x40));
        }
        auto patch = [&](const gus& g, int k) { return real_gus ? fp + "/" + g.file : own[k % 3]; };
        cfg += "bank 0\n";
        int k = 0;
        for (const gus& g : tones) cfg += std::to_string(g.prog) + " " + patch(g, k++) + "\n";
        cfg += "drumset 0\n";
        for (const gus& g : drums) cfg += std::to_string(g.prog) + " " + patch(g, k++) + "\n";
        r.patch = patch(tones[0], 0);
        const std::string mono = write("mono.wav", wav_file(22050, 1));
        const std::string stereo = write("stereo.wav", wav_file(44100, 2));
        cfg += "bank 1\n0 %sample " + mono + "\n1 %sample " + stereo + " amp=120 pan=left\n";
        cfg += "drumset 1\n36 %sample " + mono + "\n38 %sample " + stereo + "\n";
        r.cfg = write("banks.cfg", cfg);
        return r;
    }();
    return b;
}

// --- options -----------------------------------------------------------------

// One option of the run from three bytes.
std::vector<std::string> make_option(uint8_t which, uint8_t a, uint8_t b) {
    auto n = [](int v) { return std::to_string(v); };
    switch (which % 32) {
        case 0: {
            const char mode = "dngf"[a % 4];
            return {"-EFreverb=" + std::string(1, mode) + ((b & 0x80) ? "," + n(b & 0x7F) : "")};
        }
        case 1: {
            const char mode = "dns"[a % 3];
            return {"-EFchorus=" + std::string(1, mode) + ((b & 0x80) ? "," + n(b & 0x7F) : "")};
        }
        case 2: return {"-EFdelay=" + std::string(1, "dlrb"[a % 4]) + "," + n((a >> 2) * b * 40)};
        case 3: return {"-EFns=" + n(a % 5)};
        case 4: {
            std::vector<std::string> o{"-EFresamp=" + std::string(1, "dlcLng"[a % 6])};
            if (b != 0) o.push_back("-N" + n(a % 6 == 4 ? (b % 29) * 2 + 1 : b % 35));
            return o;
        }
        case 5: return {(b & 1) ? "-pa" : "-p" + n(1 + a)};
        case 6: return {"-A" + n(a * 4) + "," + n(b * 4)};
        case 7: return {"-C" + n(a)};
        case 8: return {"-s" + n(4000 + a * 240 + b)};
        case 9: {
            static const char letters[] = "wWpPvVsSlLeEtToOzZ";
            std::string f = "-E";
            for (int i = 0; i < 8; i++)
                if ((a >> i) & 1) f += letters[(b + i * 3) % 18];
            return {f.size() > 2 ? f : "-Ew"};
        }
        case 10: return {"-E" + std::string(1, "bBiI"[a % 4]) + n(b & 0x7F)};
        case 11: return {"-K" + n(a % 49 - 24)};
        case 12: return {"-H" + n(a % 15 - 7)};
        case 13: return {"-T" + n(10 + a + b)};
        case 14: return {"-m" + n(a * 100)};
        case 15: return {"-k" + n(a - 1)};
        case 16: return {"-S" + n(a * b * 64)};
        case 17: return {"-R" + n(a * 20 - 1)};
        case 18: return {"-D" + n(a % 66 - 33)};
        case 19: return {"-Q" + n(a % 33)};
        case 20: return {"-U"};
        case 21: return {"-a"};
        case 22: return {(a & 1) ? "-f" : "-F"};
        case 23: return {"-j"};
        case 24: return {"-B" + n(a % 16) + "," + n(b % 13)};
        case 25: return {"--pure-intonation=" + n(a % 15 - 7) + ((b & 1) ? "m" : "")};
        case 26: return {(a & 1) ? "--volume-compensation" : "--no-volume-compensation"};
        case 27: return {"-P", the_banks().patch};
        case 28: return {"--force-program=" + n(a & 0x7F)};
        case 29: {
            static const char* const texts[] = {"drumset 0\\n50 %font FONT 128 0 50", "bank 0\\n5 %font FONT 0 5",
                                                "map gs2xg 0 0 0 1", "font exclude 0 0", "opt -EFreverb=n,60",
                                                "bank 2\\n0 %sample SAMPLE note=72", "progbase 1"};
            std::string t = texts[a % 7];
            if (auto p = t.find("FONT"); p != std::string::npos) t.replace(p, 4, the_banks().font);
            if (auto p = t.find("SAMPLE"); p != std::string::npos) t.replace(p, 6, scratch_dir() + "/mono.wav");
            return {"-x", t};
        }
        case 30: return {"-M", (a & 1) ? "auto" : "none"};
        default: return {"-t", (a & 1) ? "ascii" : "nocnv"};
    }
}

// --- song kinds --------------------------------------------------------------

struct song_kind {
    const char* suffix;  // the song file's name ends with it
    const char* head;    // put in front of the fuzzed bytes
    size_t head_size;
};

// The suffix makes a module a module for the player (the loaders then know
// the format by its content); RCP and G36 songs and MFi melodies are known
// by their identification, and the suffix tells .r36 and .g18 apart.
const song_kind song_kinds[] = {
    {".mid", "", 0},
    {".rcp", "RCM-PC98V2.0(C)COME ON MUSIC\r\n\0\0", 32},
    {".r36", "RCM-PC98V2.0(C)COME ON MUSIC\r\n\0\0", 32},
    {".g18", "COME ON MUSIC RECOMPOSER RCP3.0", 32},
    {".g36", "COME ON MUSIC RECOMPOSER RCP3.0", 32},
    {".mld", "melo", 4},
    {".mod", "", 0},
    {".xm", "", 0},
    {".s3m", "", 0},
    {".it", "", 0},
    {".669", "", 0},
    {".amf", "", 0},
    {".dsm", "", 0},
    {".far", "", 0},
    {".gdm", "", 0},
    {".imf", "", 0},
    {".med", "", 0},
    {".mtm", "", 0},
    {".stm", "", 0},
    {".stx", "", 0},
    {".ult", "", 0},
    {".uni", "", 0},
};

// Writes the song part of the input to its file; the name, or an empty
// text when it could not be written.
std::string write_song(const uint8_t* data, size_t size) {
    if (size < 2 || data[0] != '.') return fuzz_support::write_input_file(".mid", data, size);
    const song_kind& k = song_kinds[data[1] % (sizeof song_kinds / sizeof song_kinds[0])];
    std::string bytes(k.head, k.head_size);
    bytes.append(reinterpret_cast<const char*>(data + 2), size - 2);
    return fuzz_support::write_input_file(k.suffix, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// --- the run -----------------------------------------------------------------

int blocks_left = 0;

int quota_read(mldn_struct*, int32_t*) { return --blocks_left < 0 ? RC_QUIT : RC_NONE; }
void no_event(mldn_struct*, control_event*) {}

int null_output(mldn_struct*, char*, int32_t) { return 0; }
int null_control(mldn_struct*, int, void*) { return -1; }
int null_open(mldn_struct*) { return 0; }
void null_close(mldn_struct*) {}

// Options that would end the program or wait are never made; these would
// read or write outside the scratch files if the song named them.
int run(const uint8_t* data, size_t size) {
    const banks& bk = the_banks();
    const uint8_t flags = data[0];
    size_t at = 1;
    // Linear interpolation unless an option asks for another: the long
    // kernels take most of the time of a run (the fuzzer still picks them).
    std::vector<std::string> args{"melodune", "-c", bk.cfg, "-EFresamp=l"};
    for (int i = 0; i < (flags >> 4) && at + 3 <= size; i++, at += 3)
        for (std::string& o : make_option(data[at], data[at + 1], data[at + 2])) args.push_back(std::move(o));
    const std::string song = write_song(data + at, size - at);
    if (song.empty()) return 0;
    args.push_back(song);
    if (flags & 8) args.push_back(song);

    // Signed 16-bit stereo and mono, signed and unsigned 8-bit, u-law,
    // A-law mono, byte-swapped 16-bit.
    static const int32_t encodings[8] = {0x06, 0x07, 0x02, 0x03, 0x00, 0x08, 0x11, 0x26};
    play_mode pm{};
    pm.rate = 44100;
    pm.encoding = encodings[flags & 7];
    pm.flag = PF_PCM_STREAM;
    pm.fd = -1;
    pm.id_name = "fuzz output";
    pm.id_character = 'z';
    pm.open_output = null_open;
    pm.close_output = null_close;
    pm.output_data = null_output;
    pm.acntl = null_control;

    // The dumb interface is process-wide: quiet, asking to quit after a
    // while, put back afterwards.
    const control_mode saved = dumb_control_mode;
    dumb_control_mode.cmsg = fuzz_support::quiet_cmsg;
    dumb_control_mode.read = quota_read;
    dumb_control_mode.event = no_event;
    dumb_control_mode.verbosity = -1;
    blocks_left = 50;

    std::vector<char*> argv;
    for (std::string& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    if (mldn_struct_list == nullptr) mldn_base_init();
    mldn_struct* c = new_mldn_struct();
    c->output->play_mode = &pm;
    c->controls->ctl = &dumb_control_mode;
    melodune_main_module* mm = c->melodune_main;
    mm->melodune_start_initialize(c);
    scan_state st;
    scan_state_reset(&st);
    int err = 0;
    for (;;) {
        int longind = -1;
        const int code = scan_option(&st, argc, argv.data(), mm->optcommands, mm->longopts, &longind);
        if (code <= 0) break;
        err = mm->set_kel_opt_long(c, code, st.optarg, longind);
        if (err != 0) break;
    }
    c->resample->initialize_resampler_coeffs(c);
    const int fails = (err != 0) + mm->melodune_post_load_configuration(c);
    // The options may have chosen another output: ours stays.
    c->output->play_mode = &pm;
    if (fails == 0 && st.optind < argc) {
        mm->melodune_init_player(c);
        mm->melodune_play_main(c, argc - st.optind, argv.data() + st.optind);
    }
    c->instrum->free_instruments(c, 0);
    free_global_mblock(c);
    c->readmidi->free_all_midi_file_info(c);
    c->readmidi->free_userdrum(c);
    c->readmidi->free_userinst(c);
    mldn_free_config(c);
    free_effect_buffers(c);
    destroy_mldn_struct(c);

    if (fuzz_support::verbose()) std::fprintf(stderr, "fuzz_play: %d polls left\n", blocks_left);
    dumb_control_mode = saved;
    unlink(song.c_str());
    return 0;
}

}  // namespace fuzz_play

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 16)) return 0;
    return fuzz_play::run(data, size);
}
