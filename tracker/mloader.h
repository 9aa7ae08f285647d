// The module loader library: the loaded-module record every format loader
// fills, the loader list, the typed stream readers, the allocation helpers,
// the UNI track writer and cursor (tracker/munitrk.cpp), the sample loader
// (tracker/sloader.cpp) and the period scales (tracker/periods.cpp).
//
// Writing a format loader (tracker/loaders/load_<fmt>.cpp):
//   - define the record `const module_loader load_<fmt>` (its name is fixed
//     by the list in tracker/mloader.cpp);
//   - every operation gets the load context `lc` after `c`: the stream
//     (`lc->reader`), the module being filled (`lc->module`), the error code
//     (`lc->error`) and the loader's work record (`lc->loader`);
//   - Test looks at the stream (standing at offset 0) and answers nonzero
//     for its format; Init makes the work record for the header and buffers
//     (ml_new_work) and Cleanup frees the buffers; Load fills lc->module (the
//     library has cleared it and preset initial_volume, mix_volume,
//     channel_panning and channel_volume) and answers nonzero on success,
//     else sets lc->error and answers 0;
//   - read through the ml_read_ readers, which keep track of reads past the
//     end of the data (`ml_eof`); seek with `ml_seek`; size anything taken
//     from the file against `ml_bytes_left` (asking for just the bytes it
//     needs) before allocating it;
//   - allocate the module's arrays with AllocPositions, AllocPatterns (it
//     makes pattern_count + 1 patterns: the last one is empty and plays for
//     positions that name a missing pattern), AllocTracks, AllocInstruments
//     and AllocSamples; write tracks with UniReset ... UniNewline ... UniDup;
//   - describe each sample (length in frames, loop, flags with the stored
//     format in the low six bits, seek_position or 0 for "where the stream
//     stands"); the library loads the data after Load returns, as far as
//     the file holds them (a claimed length is never read ahead or
//     allocated as it stands);
//   - name the part being read with ml_reading (pattern t of n, ...): a load
//     that fails after a read or a size check met the end of the data
//     reports the module as cut short there (mlerr_cut_*).
// After every loader ML_Load checks what the player relies on: at most 64
// channels, positions within the pattern table, loops within the samples,
// envelope point counts within their arrays.
#pragma once
#include <cstddef>
#include <cstdio>  // SEEK_SET, SEEK_CUR, SEEK_END for ml_seek
#include <cstdint>
#include <string>
#include <type_traits>

#include "core/context.h"

struct url_stream;

// ---------------------------------------------------------------- records

enum module_flags : uint16_t {
    modf_xm_periods = 0x1,
    modf_linear = 0x2,
    modf_instruments = 0x4,
    modf_nna = 0x8,
    modf_s3m_slides = 0x10,
    modf_bg_slides = 0x20,
    modf_high_bpm = 0x40,
    modf_no_wrap = 0x80,
    modf_keep_zero_effects = 0x100,
    modf_ft2_quirks = 0x200,
    modf_mono = 0x400,  // the tracker mixes in mono: every voice plays in the centre
    // Periods count the Amiga's own (PAL) clock, 1712 being 8287 Hz, as the
    // Amiga trackers play them; without it they count the C-4 rate of the PC
    // trackers, 1712 being 8363 Hz (a sample at C-4 plays at its C-4 rate).
    modf_amiga_clock = 0x800,
    // The tracker holds a note's pitch exactly (Impulse Tracker and
    // UltraTracker keep frequencies): a period of the Amiga scale keeps the
    // fraction that Scream Tracker's whole periods drop.
    modf_unrounded_periods = 0x1000,
};

enum sample_flags : uint16_t {
    smpf_16bit = 0x1,
    smpf_stereo = 0x2,
    smpf_signed = 0x4,
    smpf_big_endian = 0x8,
    smpf_delta = 0x10,
    smpf_it_packed = 0x20,
    smpf_adpcm4 = 0x40,  // 4-bit differences through a 16-entry table (8-bit mono)
    smpf_format_mask = 0x7f,
    smpf_loop = 0x100,
    smpf_bidi = 0x200,
    smpf_reverse = 0x400,
    smpf_sustain = 0x800,
    smpf_own_pan = 0x1000,
    smpf_ust_loop = 0x2000,
};

enum instrument_flags : uint8_t {
    instf_own_pan = 0x1,
    instf_pitch_pan = 0x2,
};

enum envelope_flags : uint8_t {
    envf_on = 0x1,
    envf_sustain = 0x2,
    envf_loop = 0x4,
    envf_volume_end = 0x8,
};

enum new_note_action : uint8_t { nna_cut = 0, nna_continue = 1, nna_off = 2, nna_fade = 3, nna_mask = 3 };
enum duplicate_check_action : uint8_t { dca_cut = 0, dca_off = 1, dca_fade = 2 };
enum duplicate_check_type : uint8_t { dct_off = 0, dct_note = 1, dct_sample = 2, dct_instrument = 3 };

constexpr int UF_MAXCHAN = 64;        // pattern channels a module may have
constexpr int ENVELOPE_POINTS = 32;   // points an envelope holds
constexpr int INSTRUMENT_NOTES = 120;  // notes an instrument maps

struct uni_envelope_point {
    int16_t pos;  // ticks
    int16_t val;
};

struct uni_envelope {
    uint8_t flags;  // envf_*
    uint8_t point_count;
    uint8_t sustain_begin, sustain_end;
    uint8_t loop_begin, loop_end;
    uni_envelope_point points[ENVELOPE_POINTS];
};

struct uni_sample {
    int16_t panning;  // 0..255, used with smpf_own_pan
    uint32_t speed;   // rate of C-4 in Hz (XM: finetune + 128)
    uint8_t volume;   // 0..64
    uint16_t flags;   // smpf_*; low seven bits: stored format, after loading the in-memory one
    uint32_t length;  // frames; 0 = empty
    uint32_t loop_start, loop_end;        // frames, end exclusive
    uint32_t sustain_start, sustain_end;  // frames
    uint8_t global_volume;  // 0..64
    uint8_t vibrato_flags;
    uint8_t vibrato_type;
    uint8_t vibrato_sweep, vibrato_depth, vibrato_rate;
    char* sample_name;
    uint16_t patch_number;  // special patch once installed, else 0
    uint8_t divfactor;      // 1 after SL_HalveSample
    uint32_t seek_position;  // data offset in the file; 0 = where the stream stands
    int16_t* data;
};

struct uni_instrument {
    char* instrument_name;
    uint8_t flags;  // instf_*
    uint16_t sample_number[INSTRUMENT_NOTES];
    uint8_t sample_note[INSTRUMENT_NOTES];
    uint8_t nna_type;  // new_note_action in the low two bits
    uint8_t dca;
    uint8_t dct;
    uint8_t global_volume;  // 0..64
    uint16_t fadeout;
    int16_t panning;  // 0..255
    uint8_t pitch_pan_separation;
    uint8_t pitch_pan_center;
    uint8_t random_volume, random_panning;  // percent
    uni_envelope volume_envelope;
    uni_envelope panning_envelope;
    uni_envelope pitch_envelope;
};

struct uni_module {
    char* song_name;
    char* type_name;
    char* comment;
    uint16_t flags;  // modf_*
    uint8_t channel_count;
    uint8_t voice_count;
    uint16_t position_count;
    uint16_t pattern_count;
    uint16_t instrument_count;
    uint16_t sample_count;
    uni_instrument* instruments;
    uni_sample* samples;
    uint16_t restart_position;
    uint8_t initial_speed;
    uint16_t initial_tempo;
    uint8_t initial_volume;
    // How loud one voice at full volume plays, as the format's tracker
    // mixes: MIX_VOLUME_PC for most trackers (IT's mix volume and S3M's
    // master volume are on this scale), MIX_VOLUME_AMIGA for a four-channel
    // Amiga module, proportionally between and beyond.
    uint16_t mix_volume;
    uint16_t channel_panning[UF_MAXCHAN];  // 0..255, 512 surround
    uint8_t channel_volume[UF_MAXCHAN];    // 0..64
    uint16_t track_count;
    uint8_t** tracks;
    uint16_t* patterns;      // track per pattern and channel: pattern * channel_count + channel
    uint16_t* pattern_rows;  // rows per pattern
    uint16_t* positions;     // pattern per position; 255 ends the song
};

constexpr uint16_t PAN_SURROUND = 512;
// The mix volume of FT2, of IT and S3M files at their usual setting, and of
// most trackers of the PC: each voice leaves room for many channels.
constexpr uint16_t MIX_VOLUME_PC = 48;
// A four-channel Amiga module: each channel has an output of its own at full
// level, two to a side.
constexpr uint16_t MIX_VOLUME_AMIGA = 64;

// The mix volume of a song saved by early ModPlug Tracker versions, which
// mix each voice more quietly the more channels the song has: a share of
// the mix volume `mix` by channel pairs (1, 2-3, 4-5, ... 30-31, more), in
// 192nds, as openmpt123 plays such files (two thirds up to five channels,
// half at eight, about a third from 30). At least 1: no song goes silent.
inline uint16_t modplug_mix_volume(uint16_t mix, int channels) {
    static constexpr uint8_t share[16] = {128, 128, 128, 109, 96, 90, 85, 80, 76, 74, 73, 71, 69, 68, 66, 65};
    const int pair = (channels < 1 ? 1 : channels > 31 ? 31 : channels) / 2;
    const uint32_t v = (uint32_t{mix} * share[pair] + 96) / 192;
    return static_cast<uint16_t>(v < 1 ? 1 : v);
}

struct ml_load_context;

// A format loader. Test looks at the stream (standing at offset 0) and
// answers nonzero for its format; Init makes the loader's work record
// (ml_new_work) and Cleanup frees what the record holds; Load fills the
// context's module; LoadTitle gives the title alone.
struct module_loader {
    const char* type;
    const char* version;
    int (*Init)(mldn_struct* c, ml_load_context* lc);
    int (*Test)(mldn_struct* c, ml_load_context* lc);
    int (*Load)(mldn_struct* c, ml_load_context* lc, int extra_orders);
    void (*Cleanup)(mldn_struct* c, ml_load_context* lc);
    char* (*LoadTitle)(mldn_struct* c, ml_load_context* lc);
};

// The eighteen loaders in the order they are tried.
extern const module_loader load_xm, load_s3m, load_mod, load_it, load_669, load_amf, load_dsm, load_far, load_gdm,
    load_imf, load_med, load_mtm, load_okt, load_stm, load_stx, load_ult, load_uni, load_m15;

enum ml_error_code {
    mlerr_none = 0,
    mlerr_open_file = 1,
    mlerr_no_memory = 2,
    mlerr_dynamic_link = 3,
    mlerr_sample_memory = 4,
    mlerr_sample_handles = 5,
    mlerr_sample_format = 6,
    mlerr_pattern = 7,
    mlerr_track = 8,
    mlerr_header = 9,
    mlerr_sample_info = 10,
    mlerr_unknown_format = 11,
    mlerr_module_sample_format = 12,
    mlerr_med_synth = 13,
    mlerr_bad_compressed_sample = 14,
    // The data end before the part of the module that the header announces
    // (ml_reading names which one when the loader says so).
    mlerr_cut_header = 15,
    mlerr_cut_pattern = 16,
    mlerr_cut_instrument = 17,
    mlerr_cut_sample_info = 18,
    mlerr_cut_sample_data = 19,
};

// The parts of a module a loader reads one after another, for the message
// of a module cut short.
enum ml_part : uint8_t {
    mlpart_none = 0,
    mlpart_header,
    mlpart_pattern,
    mlpart_track,
    mlpart_instrument,
    mlpart_sample_info,
    mlpart_sample_data,
};

// What a load tells besides the module: the error, and for a module cut
// short the part being read when the data ended (index from 1 of count; 0
// when not known). A module that loads may still have lost sample data:
// some sample ended early (`samples_cut`), or the module's samples hold
// more than a module may keep (`samples_limited`).
struct ml_load_report {
    int error;
    ml_part part;
    uint32_t index, count;
    bool samples_cut;
    bool samples_limited;
};

// The most sample frames one module keeps, all samples together (64 MiB
// of 16-bit data, some twelve minutes at 44.1 kHz): more comes only from
// sizes that no tracker writes, and would hold memory without bound.
constexpr uint32_t ML_MAX_SAMPLE_FRAMES = uint32_t{1} << 25;
// The most a module read through a stream that cannot seek (a gzip file, a
// decompressor, an archive member) may take of it: the recording that lets
// the loaders seek back holds no more, and the data seem to end there.
constexpr long ML_MAX_STREAM_BYTES = 64L << 20;

// ------------------------------------------------------- the load context

// The UNI track writer: the track being written, where the row being
// written starts (`row`) and where the last finished row group starts.
struct uni_writer {
    uint8_t* buf;
    uint16_t max;
    uint16_t pc;
    uint16_t row;
    uint16_t last;
};

struct filter_setting {
    uint8_t filter;
    uint8_t inf;
};

struct sample_load_entry;

// Everything one load works on. ML_Load, ML_LoadTitle and ML_Test start a
// fresh one (all zero) for each stream and pass it to every helper: loads
// share nothing and need no reset between them.
struct ml_load_context {
    uni_module module;   // the module the loader fills
    url_stream* reader;  // the stream being read
    int error;           // ml_error_code
    // A read ran past the end of the data (until the next seek); the size
    // of the data once known (`sized`; -1 when the stream cannot tell).
    bool ended;
    bool sized;
    long size;
    uni_writer uni;
    sample_load_entry* samples;  // the sample queue, in order
    // Work tables of the S3M, IT and IMF loaders (tracker/periods.cpp): the
    // note of each sample's rate, the file's order list and where each of
    // its entries went, the IT filter macros and what each Zxx sets.
    int* noteindex;
    int noteindexcount;
    uint16_t* origpositions;
    uint8_t poslookupcnt;
    uint8_t poslookup[256];
    int filters;
    uint8_t filtermacros[16];
    uint8_t activemacro;
    filter_setting filtersettings[256];
    // A read or a size check met the end of the data (since the format was
    // recognised; ml_seek does not clear it), and the part being read then.
    bool data_ended;
    ml_part part;
    uint32_t part_index, part_count;
    // Sample data that ended early or went beyond ML_MAX_SAMPLE_FRAMES, and
    // the frames kept so far.
    bool samples_cut;
    bool samples_limited;
    uint32_t frames_kept;
    uint16_t sample_table_size;  // the module's sample count when samples were queued
    // The current loader's work record (its header and buffers), made by
    // its Init; the library frees the record itself after Cleanup.
    void* loader;
};

void* ml_malloc(mldn_struct* c, ml_load_context* lc, size_t size);
void* ml_calloc(mldn_struct* c, ml_load_context* lc, size_t count, size_t size);

// The loader's work record, a zeroed T kept in lc->loader (none when
// memory is short, with the error code set).
template <typename T>
T* ml_new_work(mldn_struct* c, ml_load_context* lc) {
    // The record is zeroed memory that the library frees as it is.
    static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
    lc->loader = ml_calloc(c, lc, 1, sizeof(T));
    return static_cast<T*>(lc->loader);
}
template <typename T>
T* ml_work(ml_load_context* lc) {
    return static_cast<T*>(lc->loader);
}

// ---------------------------------------------------------------- library

// Loads a module from the stream: none when no loader knows it or its
// loader refuses it, with the reason in *error (when error is given).
uni_module* ML_Load(mldn_struct* c, url_stream* stream, int max_channels, int extra_orders, int* error);
// ML_Load that fills `report` (which may be none).
uni_module* ML_LoadReported(mldn_struct* c, url_stream* stream, int max_channels, int extra_orders,
                            ml_load_report* report);
// The message for a load that failed: the error's text, naming the part
// that is missing when the module is cut short ("module is cut short:
// pattern 12 of 40 missing").
std::string ML_ReportText(mldn_struct* c, const ml_load_report& report);
char* ML_LoadTitle(mldn_struct* c, url_stream* stream, int* error);
int ML_Test(mldn_struct* c, url_stream* stream);
void ML_Free(mldn_struct* c, uni_module* m);
char* ML_InfoLoader(mldn_struct* c);
const char* ML_strerror(mldn_struct* c, int code);
// What ML_Load checks and mends after a loader (see the top of this file).
// Returns 1, or 0 with *error set when the module cannot be played.
int ML_CheckModule(mldn_struct* c, uni_module* m, int* error);
// Frees what the context holds: the module's arrays, the UNI writer's
// buffer, the sample queue, the work tables and the loader's work record.
void ML_FreeLoadContext(mldn_struct* c, ml_load_context* lc);

// --------------------------------------------------------- loader helpers

// Stream access for the loaders, on lc->reader. A byte read past the end
// gives 255 (the end value kept in a byte) and marks the stream as ended
// until the next ml_seek; block reads past the end leave the buffer's rest
// as it was.
int ml_seek(mldn_struct* c, ml_load_context* lc, long offset, int whence);
long ml_tell(mldn_struct* c, ml_load_context* lc);
int ml_eof(mldn_struct* c, ml_load_context* lc);
// Bytes from the current position to the end of the data, as far as a
// check of `need` bytes wants to know: an answer below `need` is the exact
// count; a stream that learns its size only by reading (a recording over a
// pipe, a decompressor, an archive member) reads ahead no more than `need`
// bytes and may answer `need` itself when at least that much is there. A
// file or memory gives its real count; LONG_MAX when the stream cannot tell.
long ml_bytes_left(mldn_struct* c, ml_load_context* lc, uint64_t need);
// The bytes left when the stream knows its size without reading (a file, a
// block of memory), else -1.
long ml_known_bytes_left(mldn_struct* c, ml_load_context* lc);
// Notes which part the loader reads now (index from 0 of count; a count of
// 0 names the part without a number), so that a module cut short there is
// reported as missing it.
void ml_reading(ml_load_context* lc, ml_part part, long index, long count);
uint8_t ml_read_u8(mldn_struct* c, ml_load_context* lc);
int8_t ml_read_s8(mldn_struct* c, ml_load_context* lc);
// Block reads: ml_read_block gives the bytes read, the others 1 unless the
// data ended.
long ml_read_block(mldn_struct* c, ml_load_context* lc, void* buffer, int count);
int ml_read_u8s(mldn_struct* c, ml_load_context* lc, void* buffer, int count);
int ml_read_s8s(mldn_struct* c, ml_load_context* lc, void* buffer, int count);
uint16_t ml_read_be_u16(mldn_struct* c, ml_load_context* lc);
int16_t ml_read_be_s16(mldn_struct* c, ml_load_context* lc);
uint32_t ml_read_be_u32(mldn_struct* c, ml_load_context* lc);
int32_t ml_read_be_s32(mldn_struct* c, ml_load_context* lc);
uint16_t ml_read_le_u16(mldn_struct* c, ml_load_context* lc);
int16_t ml_read_le_s16(mldn_struct* c, ml_load_context* lc);
uint32_t ml_read_le_u32(mldn_struct* c, ml_load_context* lc);
int32_t ml_read_le_s32(mldn_struct* c, ml_load_context* lc);
int ml_read_be_u16s(mldn_struct* c, ml_load_context* lc, uint16_t* buffer, int count);
int ml_read_be_s16s(mldn_struct* c, ml_load_context* lc, int16_t* buffer, int count);
int ml_read_le_u16s(mldn_struct* c, ml_load_context* lc, uint16_t* buffer, int count);
int ml_read_le_s16s(mldn_struct* c, ml_load_context* lc, int16_t* buffer, int count);
int ml_read_be_u32s(mldn_struct* c, ml_load_context* lc, uint32_t* buffer, int count);
int ml_read_be_s32s(mldn_struct* c, ml_load_context* lc, int32_t* buffer, int count);
int ml_read_le_u32s(mldn_struct* c, ml_load_context* lc, uint32_t* buffer, int count);
int ml_read_le_s32s(mldn_struct* c, ml_load_context* lc, int32_t* buffer, int count);

char* DupStr(mldn_struct* c, ml_load_context* lc, const char* text, uint16_t length, int stop_at_nul);
int ReadComment(mldn_struct* c, ml_load_context* lc, uint16_t length);
int ReadLinedComment(mldn_struct* c, ml_load_context* lc, uint16_t lines, uint16_t line_length);
int AllocPositions(mldn_struct* c, ml_load_context* lc, int count);
int AllocPatterns(mldn_struct* c, ml_load_context* lc);
int AllocTracks(mldn_struct* c, ml_load_context* lc);
int AllocInstruments(mldn_struct* c, ml_load_context* lc);
int AllocSamples(mldn_struct* c, ml_load_context* lc);


// ------------------------------------------------------------- UNI tracks

enum uni_opcode : uint8_t {
    op_none = 0,
    op_note,
    op_instrument,
    op_pt_0,
    op_pt_1,
    op_pt_2,
    op_pt_3,
    op_pt_4,
    op_pt_5,
    op_pt_6,
    op_pt_7,
    op_pt_8,
    op_pt_9,
    op_pt_a,
    op_pt_b,
    op_pt_c,
    op_pt_d,
    op_pt_e,
    op_pt_f,
    op_s3m_speed,
    op_s3m_volslide,
    op_s3m_porta_down,
    op_s3m_porta_up,
    op_s3m_tremor,
    op_s3m_retrig,
    op_s3m_tremolo,
    op_s3m_tempo,
    op_s3m_fine_vibrato,
    op_key_off,
    op_key_fade,
    op_volume_column,
    op_xm_vibrato,
    op_xm_volslide,
    op_xm_fine_porta_up,
    op_xm_fine_porta_down,
    op_xm_fine_volslide_up,
    op_xm_fine_volslide_down,
    op_xm_global_volume,
    op_xm_global_volslide,
    op_xm_envelope_pos,
    op_xm_panslide,
    op_xm_extra_fine_porta_up,
    op_xm_extra_fine_porta_down,
    op_it_porta,
    op_it_vibrato,
    op_it_tremor,
    op_it_channel_volume,
    op_it_channel_volslide,
    op_it_channel_panslide,
    op_it_tempo_slide,
    op_it_fine_vibrato,
    op_it_global_volslide,
    op_it_panbrello,
    op_it_filter,
    op_it_special,
    op_ult_fine_offset,
    op_med_speed,
    op_med_f1,
    op_med_f2,
    op_med_f3,
    op_last  // 60
};

// Kinds of the volume-column opcode.
enum volume_column_kind : uint8_t {
    vol_none = 0,
    vol_volume = 1,
    vol_panning = 2,
    vol_volslide = 3,
    vol_pitch_slide_down = 4,
    vol_pitch_slide_up = 5,
    vol_porta = 6,
    vol_vibrato = 7,
};

extern const uint16_t unioperands[op_last];

// Writer (lc->uni).
int UniInit(mldn_struct* c, ml_load_context* lc);
void UniCleanup(mldn_struct* c, ml_load_context* lc);
void UniReset(mldn_struct* c, ml_load_context* lc);
int UniWriteByte(mldn_struct* c, ml_load_context* lc, uint8_t value);
int UniWriteWord(mldn_struct* c, ml_load_context* lc, uint16_t value);
int UniNewline(mldn_struct* c, ml_load_context* lc);
uint8_t* UniDup(mldn_struct* c, ml_load_context* lc);
void UniEffect(mldn_struct* c, ml_load_context* lc, uint16_t opcode, uint16_t value);
void UniPTEffect(mldn_struct* c, ml_load_context* lc, uint8_t effect, uint8_t value);
void UniVolEffect(mldn_struct* c, ml_load_context* lc, uint16_t kind, uint8_t value);
inline void UniInstrument(mldn_struct* c, ml_load_context* lc, uint8_t i) { UniEffect(c, lc, op_instrument, i); }
inline void UniNote(mldn_struct* c, ml_load_context* lc, uint8_t n) { UniEffect(c, lc, op_note, n); }
// Cursor: reads one row group; the player keeps its own.
struct uni_cursor {
    const uint8_t* pc;
    const uint8_t* end;
};
uint8_t* UniFindRow(mldn_struct* c, uint8_t* track, uint16_t row);
void UniSetRow(mldn_struct* c, uni_cursor* u, uint8_t* group);
uint8_t UniGetByte(mldn_struct* c, uni_cursor* u);
uint16_t UniGetWord(mldn_struct* c, uni_cursor* u);
void UniSkipOpcode(mldn_struct* c, uni_cursor* u, uint8_t opcode);
// For tracks taken from a file as they are: 1 when the walk over the group
// headers of the `length` bytes ends at a zero byte among them, so that the
// cursor never leaves the track.
int UniCheckTrack(const uint8_t* track, size_t length);

// --------------------------------------------------------- sample loading

struct sample_load_entry {
    sample_load_entry* next;
    uint16_t number;  // the sample's index in the module
    uint32_t length, loop_start, loop_end;
    uint16_t in_format, out_format;
    int scale_factor;
    uni_sample* sample;
};

// Queues the sample, whose data lc->reader holds.
sample_load_entry* SL_RegisterSample(mldn_struct* c, ml_load_context* lc, uni_sample* s);
void SL_Sample8to16(mldn_struct* c, sample_load_entry* e);
void SL_Sample16to8(mldn_struct* c, sample_load_entry* e);
void SL_SampleSigned(mldn_struct* c, sample_load_entry* e);
void SL_SampleUnsigned(mldn_struct* c, sample_load_entry* e);
void SL_HalveSample(mldn_struct* c, sample_load_entry* e);
// Reads every queued sample and empties the queue; 0 on success.
int SL_LoadSamples(mldn_struct* c, ml_load_context* lc);
void FreeSampleList(mldn_struct* c, ml_load_context* lc);
uint32_t SampleTotal(mldn_struct* c, ml_load_context* lc);
uint32_t RealSpeed(mldn_struct* c, sample_load_entry* e);
// Queues every sample of the context's module that has data.
int ML_LoadSamples(mldn_struct* c, ml_load_context* lc);

// ---------------------------------------------------------------- periods

extern const uint16_t finetune[16];
extern const uint16_t oldperiods[24];
extern const uint16_t logtab[104];
extern const uint32_t lintab[768];

uint16_t getlinearperiod(mldn_struct* c, uint16_t note, uint32_t fine);
uint16_t getlogperiod(mldn_struct* c, uint16_t note, uint32_t fine);
uint16_t getoldperiod(mldn_struct* c, uint16_t note, uint32_t speed);
uint32_t getfrequency(mldn_struct* c, uint16_t flags, uint32_t period);
// 0 for linear periods too low in pitch to have an Amiga period (14615 and
// above): the caller stops the voice.
uint32_t getAmigaPeriod(mldn_struct* c, uint16_t flags, uint32_t period);
// The Amiga period of a linear period without rounding: the pitch the scale
// stands for (8363 Hz at 4608), which the frequency table only comes near.
double linear_amiga_period(uint32_t period);
// getoldperiod without the rounding to whole periods (0 for a speed of 0).
double unrounded_old_period(uint16_t note, uint32_t speed);
int16_t Interpolate(int16_t p, int16_t pa, int16_t pb, int16_t va, int16_t vb);
// The C-4 rate of MOD finetune value n (its low four bits).
inline uint16_t finetune_rate(unsigned n) { return finetune[n & 15]; }
// The same in exact eighths of a semitone from 8363 Hz (the table above
// lies up to 8 cents below them), truncated to whole hertz.
uint32_t finetune_step_rate(unsigned n);

// The S3M, IT and IMF loaders' helpers, on the context's work tables.
int speed_to_finetune(mldn_struct* c, ml_load_context* lc, uint32_t speed, int sample);
int* AllocLinear(mldn_struct* c, ml_load_context* lc);
void FreeLinear(mldn_struct* c, ml_load_context* lc);
void S3MIT_CreateOrders(mldn_struct* c, ml_load_context* lc, int extra_orders);
void S3MIT_ProcessCmd(mldn_struct* c, ml_load_context* lc, uint8_t command, uint8_t value, uint8_t flags);
