// The context record: one pointer per module object. Every operation of the
// system takes the context first and reaches other modules through it.
#pragma once
#include <cstdint>

struct melodune_main_module;
struct output_module;
struct aq_module;
struct controls_module;
struct instrum_module;
struct resample_module;
struct readmidi_module;
struct playmidi_module;
struct common_module;
struct filter_module;
struct mix_module;
struct sffile_module;
struct freq_module;
struct mod_module;
struct mod2midi_module;
struct m2m_module;
struct miditrace_module;
struct wrd_module;
struct recache_module;
struct quantity_module;
struct reverb_module;
struct utils_module;
struct modlib_module;
struct arclib_module;

struct mldn_struct {
    int32_t reserved;
    melodune_main_module* melodune_main;
    output_module* output;
    aq_module* aq;
    controls_module* controls;
    instrum_module* instrum;
    resample_module* resample;
    readmidi_module* readmidi;
    playmidi_module* playmidi;
    common_module* common;
    filter_module* filter;
    mix_module* mix;
    sffile_module* sffile;
    freq_module* freq;
    mod_module* mod;
    mod2midi_module* mod2midi;
    m2m_module* m2m;
    miditrace_module* miditrace;
    wrd_module* wrd;
    recache_module* recache;
    quantity_module* quantity;
    reverb_module* reverb;
    utils_module* utils;
    modlib_module* modlib;
    arclib_module* arclib;
};

// Building and destroying a context, and the process-wide list of live
// contexts, belong to the program's shell: app/context.h.
