// The play-mode records and the output module's record: every floor reads
// the current play mode (its rate, encoding and flags) and reaches the
// output through its slots. The play modes themselves and the converters
// live in output/ (output/output.h).
#pragma once
#include <cstdint>

#include "core/context.h"

// Sample encoding bits of a play mode.
enum play_mode_encoding {
    enc_mono = 0x01,      // one channel; clear = two interleaved, left first
    enc_signed = 0x02,    // clear = unsigned (silence at the midpoint)
    enc_16bit = 0x04,     // clear = 8 bits
    enc_ulaw = 0x08,      // 8-bit u-law
    enc_alaw = 0x10,      // 8-bit A-law
    enc_byteswap = 0x20,  // 16-bit samples least significant byte first;
                          // clear = most significant byte first, on any host
    // Older spellings still used by some callers.
    PE_MONO = enc_mono,
    PE_SIGNED = enc_signed,
    PE_16BIT = enc_16bit,
    PE_ULAW = enc_ulaw,
    PE_ALAW = enc_alaw,
    PE_BYTESWAP = enc_byteswap,
};

// Capability flags of a play mode.
enum play_mode_flag {
    mode_pcm_stream = 0x01,        // takes rendered audio through output_data
    mode_midi_event = 0x02,        // takes the song's events through acntl
    mode_can_trace = 0x04,         // a real device whose queue paces rendering
    mode_buffer_fragments = 0x08,  // takes -B's fragment count in extra_param[0]
    mode_auto_split = 0x10,        // no name given: one output file per song
    PF_PCM_STREAM = mode_pcm_stream,
    PF_MIDI_EVENT = mode_midi_event,
    PF_CAN_TRACE = mode_can_trace,
    PF_BUFF_FRAGM_OPT = mode_buffer_fragments,
    PF_AUTO_SPLIT_FILE = mode_auto_split,
};

// Control requests sent to a play mode's acntl; -1 answers "not supported".
enum acntl_request {
    req_midi_event = 0,
    req_discard = 2,
    req_flush = 3,
    req_get_queue_size = 4,
    req_get_fragment_size = 6,
    req_change_rate = 7,
    req_get_samples = 8,
    req_play_start = 9,
    req_play_end = 10,
    req_get_fillable = 11,
    req_get_filled = 12,
    req_output_finished = 13,
    // The song just played is not to be kept (it could not be rendered):
    // a file writer takes back what it wrote of it; -1 where that cannot be
    // done (the device, a pipe).
    req_drop_song = 14,
    PM_REQ_MIDI = req_midi_event,
    PM_REQ_INST_NAME = 1,
    PM_REQ_DISCARD = req_discard,
    PM_REQ_FLUSH = req_flush,
    PM_REQ_GETQSIZ = req_get_queue_size,
    PM_REQ_SETQSIZ = 5,
    PM_REQ_GETFRAGSIZ = req_get_fragment_size,
    PM_REQ_RATE = req_change_rate,
    PM_REQ_GETSAMPLES = req_get_samples,
    PM_REQ_PLAY_START = req_play_start,
    PM_REQ_PLAY_END = req_play_end,
    PM_REQ_GETFILLABLE = req_get_fillable,
    PM_REQ_GETFILLED = req_get_filled,
    PM_REQ_OUTPUT_FINISH = req_output_finished,
    PM_REQ_DROP_SONG = req_drop_song,
};

struct play_mode {
    int32_t rate;
    int32_t encoding;
    int32_t flag;
    int32_t fd;  // -1 while closed
    int32_t extra_param[5];
    const char* id_name;
    char id_character;
    char* name;  // output file name; null = none given, "-" = standard output
    int (*open_output)(mldn_struct* c);
    void (*close_output)(mldn_struct* c);
    int (*output_data)(mldn_struct* c, char* buf, int32_t bytes);
    int (*acntl)(mldn_struct* c, int request, void* arg);
    int (*detect)(mldn_struct* c);
};

constexpr int MAX_PLAY_MODES = 32;

// Converters from rendered int32 samples (full scale +-2^28) to the output
// encodings, in place; count is in samples, not frames.
using sample_converter_t = void (*)(mldn_struct* c, int32_t* lp, int32_t count);

struct output_module {
    // The output module has no reserved leading word.
    struct play_mode* play_mode_list[MAX_PLAY_MODES];
    struct play_mode* play_mode;
    struct play_mode* pending_play_mode;

    sample_converter_t s32tos8, s32tou8, s32tos16, s32tou16, s32tos16x, s32tou16x, s32toulaw, s32toalaw;
    int32_t (*general_output_convert)(mldn_struct* c, int32_t* buf, int32_t frames);
    int32_t (*validate_encoding)(mldn_struct* c, int32_t enc, int32_t include_enc, int32_t exclude_enc);
    const char* (*output_encoding_string)(mldn_struct* c, int32_t enc);
    char* (*create_auto_output_name)(mldn_struct* c, const char* input_filename, const char* ext_str,
                                     const char* output_dir, int mode);
    // The files the run reads its songs from, by identity: no output is
    // ever written over one of them (output/file_output.h).
    struct input_file_set* input_files;
};
