// The converter's names and settings file. The settings file lies next to
// the module, named after it with ".m2m": one line per sample with its
// program (a drum key after '*', silenced by '!', a chord letter), the
// transpose, the fine tuning and the volume. When it is missing it is made
// from a pitch and chord analysis of every sample, and then read.
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "output/output.h"
#include "tracker/m2m/freq.h"
#include "tracker/m2m/m2m.h"
#include "tracker/mod2midi.h"

namespace {

// The fundamental of a module sample as it plays at note 36. The analysis
// looks at it at the Amiga's rate and the frequency found then moves by the
// rate it really plays at: the analysis gathers whole bins into each
// pitch, and a rate of its own would shift those bands by a bin here and
// there and turn its close calls (which partial is the fundamental, whether
// three peaks are a chord) where nothing but the rate differs.
double sample_frequency(mldn_struct* c, const sample& s, int* chord) {
    constexpr double AMIGA_OVER_PC = 8287.0 / 8363.0;
    if (c->mod2midi == nullptr || !c->mod2midi->exact_pitch) return c->freq->freq_fourier(c, const_cast<sample*>(&s), chord);
    sample probe = s;
    probe.sample_rate = static_cast<int32_t>(std::lround(s.sample_rate * AMIGA_OVER_PC));
    const double f = c->freq->freq_fourier(c, &probe, chord);
    if (f == DEFAULT_SAMPLE_FREQUENCY || probe.sample_rate <= 0) return f;  // no pitch found
    return f * s.sample_rate / probe.sample_rate;
}

void set_name(mldn_struct* c, char** slot, const std::string& value) {
    *slot = static_cast<char*>(safe_realloc(c, *slot, value.size() + 5));
    std::memcpy(*slot, value.c_str(), value.size() + 1);
}

// A settings field's leading number, its sign dropped.
int leading_number(const char* s, const char** end) {
    while (*s == '-' || *s == '+') s++;
    long v = 0;
    while (std::isdigit(static_cast<unsigned char>(*s)) && v < 100000) v = v * 10 + (*s++ - '0');
    while (std::isdigit(static_cast<unsigned char>(*s))) s++;
    if (end != nullptr) *end = s;
    return static_cast<int>(v);
}

int clamp7(int v) { return v < 0 ? 0 : v > 127 ? 127 : v; }

// A decimal number at the start of a field (what follows it is ignored, as
// a C reader of the format would); false when the field starts with none.
bool decimal(const std::string& field, long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtol(field.c_str(), &end, 10);
    return end != field.c_str() && errno == 0;
}

}  // namespace

int auto_names(mldn_struct* c, const char* name) {
    m2m_module* m = c->m2m;
    std::string n = name != nullptr ? name : "";
    // The directory stays as it is; only the file's own name (an archive's
    // name with its member, for a member) gets the '_'s.
    size_t hash = n.find('#');
    size_t slash = n.rfind('/', hash == std::string::npos ? std::string::npos : hash);
    size_t file_start = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = n.rfind('.');
    std::string base = n;
    if (dot != std::string::npos && dot >= file_start) base = n.substr(0, dot);
    for (size_t i = file_start; i < base.size(); i++)
        if (base[i] == '.' || base[i] == '#' || (hash != std::string::npos && i > hash && base[i] == '/')) base[i] = '_';
    set_name(c, &m->midi_name, base + ".mid");
    set_name(c, &m->cfg_name, base + ".m2m");
    set_name(c, &m->output_name, base + ".mid");
    return 0;
}

void initialize_m2m_stuff(mldn_struct* c) {
    m2m_module* m = c->m2m;
    for (int t = 0; t < M2M_TRACKS; t++) {
        delete m->track_data[t];
        m->track_data[t] = nullptr;
        m->track_time[t] = 0;
        m->track_length[t] = 0;
        m->track_used[t] = 0;
        m->slot_idle[t] = 1;
        m->slot_sample[t] = 255;
        m->slot_expression[t] = 0;
        m->track_volume[t] = 0;
        m->track_bank[t] = 0;
        m->track_program[t] = 0;
        m->track_note[t] = -1;
        m->slot_note[t] = -1;
        m->early_end_time[t] = 0;
        m->early_end_note[t] = m->early_end_velocity[t] = m->early_end_track[t] = 0;
        m->track_shift[t] = 0;
        m->track_bend_offset[t] = 0;
    }
    for (int i = 0; i < M2M_SAMPLES; i++) {
        m->sample_bank[i] = m->sample_transpose[i] = m->sample_drum[i] = m->sample_silent[i] = 0;
        m->sample_fine_tune[i] = 0;
        // Programs stay in MIDI's seven bits.
        m->sample_program[i] = clamp7(i <= 127 ? i : i - 127);
        m->sample_chord[i] = -1;
        m->sample_volume[i] = 100;
    }
    m->failed = 0;
    midi_file_info* fi = c->readmidi->current_file_info;
    const char* song = fi != nullptr && fi->file_name != nullptr ? fi->file_name : "";
    auto_names(c, song);
    const play_mode* pm = c->output->play_mode;
    const bool named_output = pm != nullptr && pm->name != nullptr && pm->name[0] != '\0';
    // Standard input and commands have no name to put a file next to.
    const size_t len = std::strlen(song);
    const bool nameless = len == 0 || std::strcmp(song, "-") == 0 || song[len - 1] == '|';
    const bool to_stdout = named_output && std::strcmp(pm->name, "-") == 0;
    if (named_output && !(nameless && to_stdout)) {
        set_name(c, &m->output_name, pm->name);
        if (nameless) {
            // The settings go next to the MIDI file then.
            std::string out = pm->name;
            size_t dot = out.rfind('.');
            size_t slash = out.rfind('/');
            if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) out.resize(dot);
            set_name(c, &m->cfg_name, out + ".m2m");
        }
    } else if (nameless) {
        cmsg(c, msg_error, level_essential, "%s: the MIDI file of a song without a file name needs -o and a file name",
             len == 0 ? "-" : song);
        m->failed = 1;
    }
    cmsg(c, msg_info, level_essential, "Output %s", m->output_name);

    m->output_divisions = 480;
    m->module_divisions = static_cast<uint16_t>(fi != nullptr ? fi->divisions & 0xFFFF : 24);
    if (m->module_divisions == 0) m->module_divisions = 24;
    m->tick_scale = static_cast<double>(m->output_divisions / m->module_divisions);
    m->tracks_used = 0;
    m->tempo = 500000;
    m->notes_killed = 0;
    m->slides_over_2_octaves = m->slides_over_4_octaves = 0;
    m->bend_range = 24;
    m->source_bend_range = 128;
    m->semitones_per_step = 24.0f / 8191.0f;
    m->steps_per_semitone = 8191.0f / 24.0f;
    m->rpn_msb = m->rpn_lsb = 0;
    m->tempo_track = -1;
    m->refugee_track = -1;
    m->refugee_needed = 0;
    m->sample_count = 0;
    for (int i = 255; i >= 1; i--)
        if (c->instrum->special_patches[i] != nullptr) {
            m->sample_count = i;
            break;
        }
}

int create_m2m_cfg_file(mldn_struct* c, const char* name) {
    m2m_module* m = c->m2m;
    // Made only where no file is: one that appeared meanwhile is kept.
    int fd = open(name, O_WRONLY | O_CREAT | O_EXCL, 0644);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) close(fd);
        cmsg(c, msg_info, level_essential, "Could not open cfg file %s for writing", name);
        return 0;
    }
    std::fprintf(f, "# Sample\tProgram\t\tTranspose\tFineTuning\t%%Volume\n\n");
    for (int i = 1; i <= m->sample_count; i++) {
        if (c->instrum->special_patches[i] == nullptr) {
            std::fprintf(f, "# %d unused\n", i);
            continue;
        }
        std::string chord;
        int id = m->sample_chord[i];
        if (id >= 0 && id < 12) {
            chord += m->chord_letters[id / 3];
            if (id % 3) chord += static_cast<char>('0' + id % 3);
        }
        std::fprintf(f, "%d\t\t%d%s\t\t%d\t\t!%.6f\t100\n", i, m->sample_program[i], chord.c_str(), m->sample_transpose[i],
                     m->sample_fine_tune[i] * m->semitones_per_step);
    }
    bool ok = std::fflush(f) == 0 && !std::ferror(f);
    ok = std::fclose(f) == 0 && ok;
    if (!ok) {
        cmsg(c, msg_info, level_essential, "Could not open cfg file %s for writing", name);
        unlink(name);
        return 0;
    }
    return 1;
}

int apply_m2m_cfg_line(mldn_struct* c, const char* line, int line_number) {
    m2m_module* m = c->m2m;
    if (line[0] == '#' || line[0] == '\n' || line[0] == '\r' || line[0] == '\0') return 0;
    auto bad = [&](const char* why) {
        cmsg(c, msg_warning, level_normal, "%s: line %d: %s; the line is skipped", m->cfg_name, line_number, why);
        return -1;
    };
    // Five fields separated by white space; the program and fine-tune
    // fields are cut to 19 characters, the rest of them dropped.
    std::string field[5];
    const char* at = line;
    for (std::string& f : field) {
        while (*at != '\0' && std::isspace(static_cast<unsigned char>(*at))) at++;
        while (*at != '\0' && !std::isspace(static_cast<unsigned char>(*at))) f += *at++;
        if (f.empty()) return bad("five fields are needed");
    }
    long sample = 0, transpose = 0, volume = 0;
    if (!decimal(field[0], &sample) || !decimal(field[2], &transpose) || !decimal(field[4], &volume))
        return bad("the sample, transpose and volume fields are decimal numbers");
    if (sample < 0 || sample >= M2M_SAMPLES) return bad("no such sample number");
    if (transpose < -127 || transpose > 127) return bad("transpose out of range");
    if (volume < 0 || volume > 10000) return bad("volume out of range");
    char program[20] = {}, fine[20] = {};
    std::snprintf(program, sizeof program, "%s", field[1].c_str());
    std::snprintf(fine, sizeof fine, "%s", field[3].c_str());

    const char* end = nullptr;
    int first = leading_number(program, &end);
    int bank = -1, prog = first;
    if (const char* slash = std::strchr(program, '/')) {
        bank = first;
        prog = leading_number(slash + 1, nullptr);
    }
    const bool drum = std::strchr(program, '*') != nullptr;
    int chord = -2;  // none found
    if (!drum) {
        static const char letters[] = "Mmdf";
        for (int t = 0; t < 4 && chord == -2; t++) {
            const char* at = std::strchr(program, letters[t]);
            if (at == nullptr) continue;
            int sub = 0;
            if (std::isdigit(static_cast<unsigned char>(at[1]))) {
                sub = at[1] - '0';
                if (sub > 2) return bad("chord subtypes are 0, 1 and 2");
            }
            chord = t * 3 + sub;
        }
    }
    double semis = 0;
    if (std::strchr(fine, '!') == nullptr) {
        char* fend = nullptr;
        semis = std::strtod(fine, &fend);
        if (!std::isfinite(semis) || std::fabs(semis) > 128) return bad("fine tuning out of range");
    }

    if (std::strchr(program, '!') != nullptr) m->sample_silent[sample] = 1;
    if (bank >= 0) m->sample_bank[sample] = clamp7(bank);
    m->sample_program[sample] = clamp7(prog);
    m->sample_transpose[sample] = static_cast<int32_t>(transpose);
    m->sample_fine_tune[sample] = static_cast<int32_t>(semis * m->steps_per_semitone);
    m->sample_volume[sample] = static_cast<int32_t>(volume);
    if (drum) m->sample_drum[sample] = 1;
    if (chord >= 0) m->sample_chord[sample] = chord;
    return 1;
}

void read_m2m_cfg_file(mldn_struct* c) {
    m2m_module* m = c->m2m;
    FILE* f = std::fopen(m->cfg_name, "r");
    if (f == nullptr) {
        cmsg(c, msg_info, level_essential, "Couldn't open '%s' cfg file.  Creating %s ...", m->cfg_name, m->cfg_name);
        freq_module* fq = c->freq;
        for (int i = 1; i <= m->sample_count; i++) {
            special_patch* sp = c->instrum->special_patches[i];
            if (sp == nullptr || sp->samples == nullptr) continue;
            int chord = -1;
            double f = sample_frequency(c, sp->samples[0], &chord);
            // An estimate that is no frequency says nothing of the pitch.
            if (!std::isfinite(f) || f <= 0) f = DEFAULT_SAMPLE_FREQUENCY;
            int pitch = fq->assign_pitch_to_freq(c, static_cast<float>(f));
            double steps = (std::log(f) * 17.312339782714844 - 36.37631607055664 - pitch) * m->steps_per_semitone;
            m->sample_fine_tune[i] = static_cast<int32_t>(steps);
            char text[160];
            std::snprintf(text, sizeof text, "Sample %3d Freq %10.4f Pitch %3d Transpose %4d", i, f, pitch, pitch - 36);
            if (chord >= 0 && chord < 12) {
                size_t l = std::strlen(text);
                std::snprintf(text + l, sizeof text - l, " Chord %c Subtype %d", m->chord_letters[chord / 3], chord % 3);
            }
            cmsg(c, msg_info, level_essential, "%s", text);
            m->sample_transpose[i] = pitch - 36;
            m->sample_chord[i] = chord;
        }
        create_m2m_cfg_file(c, m->cfg_name);
        f = std::fopen(m->cfg_name, "r");
        if (f == nullptr) {
            cmsg(c, msg_info, level_essential, "Couldn't open mod cfg file!  Proceeding without it.");
            return;
        }
    }
    int number = 0;
    while (std::fgets(m->line_buffer, sizeof m->line_buffer, f) != nullptr) {
        number++;
        apply_m2m_cfg_line(c, m->line_buffer, number);
        // The rest of an over-long line is not a line of its own.
        size_t l = std::strlen(m->line_buffer);
        if (l > 0 && m->line_buffer[l - 1] != '\n') {
            int ch;
            while ((ch = std::fgetc(f)) != EOF && ch != '\n') {
            }
        }
    }
    std::fclose(f);
}
