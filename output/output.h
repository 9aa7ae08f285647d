// Play modes: every place the rendered music can go, and the conversion of
// rendered samples into the current play mode's encoding.
#pragma once
#include <cstdint>

#include "core/context.h"

enum play_mode_encoding {
    PE_MONO = 0x01,
    PE_SIGNED = 0x02,
    PE_16BIT = 0x04,
    PE_ULAW = 0x08,
    PE_ALAW = 0x10,
    PE_BYTESWAP = 0x20,
};

enum play_mode_flag {
    PF_PCM_STREAM = 0x01,
    PF_MIDI_EVENT = 0x02,
    PF_CAN_TRACE = 0x04,
    PF_BUFF_FRAGM_OPT = 0x08,
    PF_AUTO_SPLIT_FILE = 0x10,
};

enum acntl_request {
    PM_REQ_MIDI = 0,
    PM_REQ_INST_NAME = 1,
    PM_REQ_DISCARD = 2,
    PM_REQ_FLUSH = 3,
    PM_REQ_GETQSIZ = 4,
    PM_REQ_SETQSIZ = 5,
    PM_REQ_GETFRAGSIZ = 6,
    PM_REQ_RATE = 7,
    PM_REQ_GETSAMPLES = 8,
    PM_REQ_PLAY_START = 9,
    PM_REQ_PLAY_END = 10,
    PM_REQ_GETFILLABLE = 11,
    PM_REQ_GETFILLED = 12,
    PM_REQ_OUTPUT_FINISH = 13,
};

struct play_mode {
    int32_t rate;
    int32_t encoding;
    int32_t flag;
    int32_t fd;
    int32_t extra_param[5];
    const char* id_name;
    char id_character;
    char* name;
    int (*open_output)(mldn_struct* c);
    void (*close_output)(mldn_struct* c);
    int (*output_data)(mldn_struct* c, char* buf, int32_t bytes);
    int (*acntl)(mldn_struct* c, int request, void* arg);
    int (*detect)(mldn_struct* c);
};

constexpr int MAX_PLAY_MODES = 32;

struct output_module {
    // The output module has no reserved leading word.
    struct play_mode* play_mode_list[MAX_PLAY_MODES];
    struct play_mode* play_mode;
    struct play_mode* pending_play_mode;
};

output_module* new_output();
void destroy_output(output_module* m);
