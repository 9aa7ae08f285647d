// The loader library's module object: its operations and tables reached
// through the context (the loaders and the player call them directly too;
// see tracker/mloader.h).
#pragma once
#include <cstdint>

#include "core/context.h"
#include "tracker/mloader.h"

// A plain struct set up from a positional list in tracker/modlib.cpp: a member added, removed or
// moved here needs the same change there. Functions that read a track take a uni_cursor, those
// that build one take the ml_load_context.
struct modlib_module {
    void (*UniSetRow)(mldn_struct* c, uni_cursor* u, uint8_t* group);
    uint8_t (*UniGetByte)(mldn_struct* c, uni_cursor* u);
    uint16_t (*UniGetWord)(mldn_struct* c, uni_cursor* u);
    // The player keeps the result as the channel's row and takes null as a row with nothing to
    // read.
    uint8_t* (*UniFindRow)(mldn_struct* c, uint8_t* track, uint16_t row);
    void (*UniSkipOpcode)(mldn_struct* c, uni_cursor* u, uint8_t opcode);
    void (*UniReset)(mldn_struct* c, ml_load_context* lc);
    int (*UniWriteByte)(mldn_struct* c, ml_load_context* lc, uint8_t value);
    int (*UniWriteWord)(mldn_struct* c, ml_load_context* lc, uint16_t value);
    int (*UniNewline)(mldn_struct* c, ml_load_context* lc);
    uint8_t* (*UniDup)(mldn_struct* c, ml_load_context* lc);
    int (*UniInit)(mldn_struct* c, ml_load_context* lc);
    void (*UniCleanup)(mldn_struct* c, ml_load_context* lc);
    void (*UniEffect)(mldn_struct* c, ml_load_context* lc, uint16_t opcode, uint16_t value);
    void (*UniPTEffect)(mldn_struct* c, ml_load_context* lc, uint8_t effect, uint8_t value);
    void (*UniVolEffect)(mldn_struct* c, ml_load_context* lc, uint16_t kind, uint8_t value);
    // The player passes the note doubled to the three note-to-period functions, so its note 36
    // arrives as 72.
    uint16_t (*getlinearperiod)(mldn_struct* c, uint16_t note, uint32_t fine);
    uint16_t (*getlogperiod)(mldn_struct* c, uint16_t note, uint32_t fine);
    uint16_t (*getoldperiod)(mldn_struct* c, uint16_t note, uint32_t speed);
    uint32_t (*getfrequency)(mldn_struct* c, uint16_t flags, uint32_t period);
    uint32_t (*getAmigaPeriod)(mldn_struct* c, uint16_t flags, uint32_t period);
    // A table, not a function; the object borrows it and does not free it.
    const uint16_t* finetune;
    char* (*ML_InfoLoader)(mldn_struct* c);
    int (*ML_Test)(mldn_struct* c, url_stream* stream);
    uni_module* (*ML_Load)(mldn_struct* c, url_stream* stream, int max_channels, int extra_orders, int* error);
    char* (*ML_LoadTitle)(mldn_struct* c, url_stream* stream, int* error);
    void (*ML_Free)(mldn_struct* c, uni_module* m);
    // How the sample loader stores module samples: the program keeps them
    // in 16 bits (eight_bit_samples 0) and in mono (mono_samples 1).
    int eight_bit_samples;
    int mono_samples;
};

// Each call returns a separate copy, which the caller releases with destroy_modlib.
modlib_module* new_modlib(mldn_struct* c);
void destroy_modlib(mldn_struct* c, modlib_module* m);
