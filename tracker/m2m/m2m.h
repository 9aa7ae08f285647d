// The module-to-MIDI-file converter: with the 'M' play mode the player
// hands it a module's groomed event list, which it writes as a format-1
// Standard MIDI File of 480 ticks per quarter note and up to 34 tracks,
// mapping each module sample to a General MIDI program or drum key as the
// module's settings file (".m2m", written from a pitch analysis when it is
// missing) says. tracker/m2m/m2m.cpp holds the conversion,
// m2m_settings.cpp the names and the settings file, m2m_tweaks.cpp the
// slide transposition and the early note ends.
#pragma once
#include <cstdint>
#include <vector>

#include "core/context.h"
#include "input/midi_event.h"

constexpr int M2M_TRACKS = 34;
constexpr int M2M_SAMPLES = 256;
constexpr int M2M_DRUM_TRACK = 9;

struct m2m_module {
    int32_t reserved;
    void (*convert)(mldn_struct* c, midi_event* events);
    char* midi_name;
    char* output_name;
    char* cfg_name;
    uint8_t header[14];
    uint8_t track_tag[4];
    uint8_t event_bytes[11];
    uint8_t delta_bytes[4];
    std::vector<uint8_t>* track_data[M2M_TRACKS];
    uint32_t track_time[M2M_TRACKS];
    int32_t track_length[M2M_TRACKS];
    int32_t track_used[M2M_TRACKS];
    int32_t slot_idle[M2M_TRACKS];
    int32_t slot_sample[M2M_TRACKS];
    int32_t slot_expression[M2M_TRACKS];
    int32_t track_volume[M2M_TRACKS];
    int32_t track_bank[M2M_TRACKS];
    int32_t track_program[M2M_TRACKS];
    int32_t track_note[M2M_TRACKS];
    int32_t slot_note[M2M_TRACKS];
    uint32_t early_end_time[M2M_TRACKS];
    int32_t early_end_note[M2M_TRACKS];
    int32_t early_end_velocity[M2M_TRACKS];
    int32_t early_end_track[M2M_TRACKS];
    int32_t track_shift[M2M_TRACKS];
    int32_t track_bend_offset[M2M_TRACKS];
    uint16_t output_divisions;
    uint16_t module_divisions;
    double tick_scale;
    int32_t delta_length;
    int32_t tracks_used;
    int32_t tempo;
    int32_t notes_killed;
    int32_t slides_over_2_octaves;
    int32_t slides_over_4_octaves;
    int32_t bend_range;
    int32_t source_bend_range;
    float semitones_per_step;
    float steps_per_semitone;
    int32_t rpn_msb, rpn_lsb;
    int32_t tempo_track;
    int32_t refugee_track;
    int32_t refugee_needed;
    int32_t sample_silent[M2M_SAMPLES];
    int32_t sample_chord[M2M_SAMPLES];
    int32_t sample_program[M2M_SAMPLES];
    int32_t sample_bank[M2M_SAMPLES];
    int32_t sample_transpose[M2M_SAMPLES];
    int32_t sample_drum[M2M_SAMPLES];
    int32_t sample_volume[M2M_SAMPLES];
    char line_buffer[256];
    int32_t sample_fine_tune[M2M_SAMPLES];
    double samples_per_tick;
    int32_t sample_count;
    char chord_letters[4];
    uint8_t volume_pairs[128][2];
    int32_t failed;  // the conversion cannot go on (no output name, a bad output)
    const midi_event* events;  // the array being converted
};

m2m_module* new_m2m(mldn_struct* c);
void destroy_m2m(mldn_struct* c, m2m_module* m);

// The only entry: converts the groomed event array (ended by ME_EOT).
void convert_mod_to_midi_file(mldn_struct* c, midi_event* events);

// Settings (tracker/m2m/m2m_settings.cpp).
void initialize_m2m_stuff(mldn_struct* c);
int auto_names(mldn_struct* c, const char* name);
void read_m2m_cfg_file(mldn_struct* c);
int create_m2m_cfg_file(mldn_struct* c, const char* name);
// Applies one settings line; 1 when it was a sample line, 0 for a comment
// or an empty line, -1 (after a message naming the line) for a bad one.
int apply_m2m_cfg_line(mldn_struct* c, const char* line, int line_number);

// Conversion (tracker/m2m/m2m.cpp).
void m2m_prescan(mldn_struct* c, const midi_event* events);
void m2m_process_events(mldn_struct* c, const midi_event* events);
int m2m_output_midi_file(mldn_struct* c);
int set_dt_array(mldn_struct* c, int32_t delta);
// Channel slot of an event channel 0..31.
inline int m2m_slot(int channel) { return channel <= 24 ? channel : channel + 1; }
// Appends a delta time and bytes to a track.
void m2m_append(mldn_struct* c, int track, uint32_t delta, const uint8_t* bytes, int n);
// Appends the chord notes of a sample after a note event.
void m2m_append_chord(mldn_struct* c, int track, int sample, uint8_t status, int note, uint8_t last);
inline int m2m_fold(int note) {
    while (note > 127) note -= 12;
    while (note < 0) note += 12;
    return note;
}

// Slides and early note ends (tracker/m2m/m2m_tweaks.cpp).
void scan_ahead_for_m2m_tweaks(mldn_struct* c, const midi_event* note_on, int track, int note, int sample);
void m2m_kill_notes_early(mldn_struct* c, const midi_event* event, double T);
