// What is known of one song file during the run. Records are made on first
// need, kept in readmidi_module::midi_file_info_list and freed at shutdown.
#pragma once
#include <cstdint>

struct tf_handle;

struct midi_file_info {
    int32_t read_done;        // 1 once the file has been read as a song
    char* file_name;          // the expanded name; the list's key
    char* sequence_name;      // the song's title
    char* karaoke_title;      // "@T" titles joined with spaces
    char* first_text;         // first text event of track 0
    uint8_t manufacturer_id;  // of the file's System Exclusive messages
    int16_t header_end;       // stream position after the SMF header, or -1
    int16_t format;           // SMF format 0..2; 0 tracker module, 1 MFi
    int16_t track_count;
    int32_t divisions;        // ticks per quarter note
    int32_t time_sig_numerator;  // first time signature
    int32_t time_sig_denominator;
    int32_t time_sig_clocks;
    int32_t time_sig_32nds;
    uint32_t drum_channels;      // bit c = channel c
    uint32_t drum_channel_mask;  // channels whose drum state the file may not change
    int32_t total_samples;       // song length after grooming
    int32_t max_channel;         // highest channel after folding
    midi_file_info* next;
    int32_t file_cache_compressed;  // 1: file_cache holds deflated data
    void* file_cache;               // a copy opened instead of the file
    int32_t file_cache_size;
    int32_t file_type;  // midi_file_type
    int32_t pcm_mode;   // 0 synthesize, 1 WAV file, 2 AIFF file instead
    char* pcm_file_name;
    tf_handle* pcm_file;
};

// The title through the title choice: sequence name, karaoke title or first
// text, none for formats above 1 or a text of only spaces.
char* get_midi_title1(midi_file_info* p);
