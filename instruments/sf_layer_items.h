// The 59 generators of a SoundFont zone: how a preset-level value combines
// with the instrument-level one, how an SBK amount converts, and the default.
#pragma once
#include <cstdint>

constexpr int SF_GENERATOR_COUNT = 59;

// Generator numbers used by name.
enum sf_generator_number : int {
    SF_startAddrs = 0,
    SF_endAddrs = 1,
    SF_startloopAddrs = 2,
    SF_endloopAddrs = 3,
    SF_startAddrsHi = 4,
    SF_lfo1ToPitch = 5,
    SF_lfo2ToPitch = 6,
    SF_env1ToPitch = 7,
    SF_initialFilterFc = 8,
    SF_initialFilterQ = 9,
    SF_lfo1ToFilterFc = 10,
    SF_env1ToFilterFc = 11,
    SF_endAddrsHi = 12,
    SF_lfo1ToVolume = 13,
    SF_pan = 17,
    SF_delayLfo1 = 21,
    SF_freqLfo1 = 22,
    SF_delayLfo2 = 23,
    SF_freqLfo2 = 24,
    SF_delayEnv1 = 25,
    SF_attackEnv1 = 26,
    SF_holdEnv1 = 27,
    SF_decayEnv1 = 28,
    SF_sustainEnv1 = 29,
    SF_releaseEnv1 = 30,
    SF_autoHoldEnv1 = 31,
    SF_autoDecayEnv1 = 32,
    SF_delayEnv2 = 33,
    SF_attackEnv2 = 34,
    SF_holdEnv2 = 35,
    SF_decayEnv2 = 36,
    SF_sustainEnv2 = 37,
    SF_releaseEnv2 = 38,
    SF_autoHoldEnv2 = 39,
    SF_autoDecayEnv2 = 40,
    SF_instrument = 41,
    SF_keyRange = 43,
    SF_velRange = 44,
    SF_startloopAddrsHi = 45,
    SF_keynum = 46,
    SF_velocity = 47,
    SF_initAtten = 48,
    SF_endloopAddrsHi = 50,
    SF_coarseTune = 51,
    SF_fineTune = 52,
    SF_sampleId = 53,
    SF_sampleFlags = 54,
    SF_samplePitch = 55,  // reserved in SoundFont 2; the root key in hundredths in SBK
    SF_scaleTuning = 56,
    SF_keyExclusiveClass = 57,
    SF_rootKey = 58,
};

// How a preset value P meets an instrument value Z.
enum sf_copy_policy : uint8_t {
    L_INHRT = 0,   // Z += P
    L_OVWRT = 1,   // Z = P
    L_RANGE = 2,   // intersect the two ranges (Z = P when Z was unset)
    L_PRSET = 3,   // Z = P when Z was unset
    L_INSTR = 4,   // Z = P when Z was unset
};

// Conversion types; 5..18 are the SBK conversions.
enum sf_conversion_type : uint8_t {
    T_NOP = 0,
    T_NOCONV = 1,
    T_OFFSET = 2,
    T_HI_OFF = 3,
    T_RANGE = 4,
    T_CUTOFF = 5,
    T_FILTERQ = 6,
    T_TENPCT = 7,
    T_PANPOS = 8,
    T_ATTEN = 9,
    T_SCALE = 10,
    T_TIME = 11,
    T_TM_KEY = 12,
    T_FREQ = 13,
    T_PSHIFT = 14,
    T_CSHIFT = 15,
    T_TREMOLO = 16,
    T_MODSUST = 17,
    T_VOLSUST = 18,
    T_EOT = 19,
};

struct sf_layer_item {
    uint8_t copy;
    uint8_t type;
    int16_t defv;     // SoundFont 2 default
    int16_t sbk_defv; // SBK default
};

inline constexpr sf_layer_item layer_items[SF_GENERATOR_COUNT] = {
    {L_INHRT, T_OFFSET, 0, 0},          // 0 startAddrs
    {L_INHRT, T_OFFSET, 0, 0},          // 1 endAddrs
    {L_INHRT, T_OFFSET, 0, 0},          // 2 startloopAddrs
    {L_INHRT, T_OFFSET, 0, 0},          // 3 endloopAddrs
    {L_INHRT, T_HI_OFF, 0, 0},          // 4 startAddrsHi
    {L_INHRT, T_PSHIFT, 0, 0},          // 5 lfo1ToPitch
    {L_INHRT, T_PSHIFT, 0, 0},          // 6 lfo2ToPitch
    {L_INHRT, T_PSHIFT, 0, 0},          // 7 env1ToPitch
    {L_INHRT, T_CUTOFF, 13500, 13500},  // 8 initialFilterFc
    {L_INHRT, T_FILTERQ, 0, 0},         // 9 initialFilterQ
    {L_INHRT, T_CSHIFT, 0, 0},          // 10 lfo1ToFilterFc
    {L_INHRT, T_CSHIFT, 0, 0},          // 11 env1ToFilterFc
    {L_INHRT, T_HI_OFF, 0, 0},          // 12 endAddrsHi
    {L_INHRT, T_TREMOLO, 0, 0},         // 13 lfo1ToVolume
    {L_INHRT, T_NOP, 0, 0},             // 14 unused
    {L_INHRT, T_TENPCT, 0, 0},          // 15 chorus send
    {L_INHRT, T_TENPCT, 0, 0},          // 16 reverb send
    {L_INHRT, T_PANPOS, 0, 0},          // 17 pan
    {L_INHRT, T_NOP, 0, 0},             // 18 unused
    {L_INHRT, T_NOP, 0, 0},             // 19 unused
    {L_INHRT, T_NOP, 0, 0},             // 20 unused
    {L_INHRT, T_TIME, -12000, -12000},  // 21 delayLfo1
    {L_INHRT, T_FREQ, 0, -725},         // 22 freqLfo1
    {L_INHRT, T_TIME, -12000, -12000},  // 23 delayLfo2
    {L_INHRT, T_FREQ, 0, -15600},       // 24 freqLfo2
    {L_INHRT, T_TIME, -12000, -12000},  // 25 delayEnv1
    {L_INHRT, T_TIME, -12000, -12000},  // 26 attackEnv1
    {L_INHRT, T_TIME, -12000, -12000},  // 27 holdEnv1
    {L_INHRT, T_TIME, -12000, -12000},  // 28 decayEnv1
    {L_INHRT, T_MODSUST, 0, 1000},      // 29 sustainEnv1
    {L_INHRT, T_TIME, -12000, -12000},  // 30 releaseEnv1
    {L_INHRT, T_TM_KEY, 0, 0},          // 31 autoHoldEnv1
    {L_INHRT, T_TM_KEY, 0, 0},          // 32 autoDecayEnv1
    {L_INHRT, T_TIME, -12000, -12000},  // 33 delayEnv2
    {L_INHRT, T_TIME, -12000, -12000},  // 34 attackEnv2
    {L_INHRT, T_TIME, -12000, -12000},  // 35 holdEnv2
    {L_INHRT, T_TIME, -12000, -12000},  // 36 decayEnv2
    {L_INHRT, T_VOLSUST, 0, 1000},      // 37 sustainEnv2
    {L_INHRT, T_TIME, -12000, -12000},  // 38 releaseEnv2
    {L_INHRT, T_TM_KEY, 0, 0},          // 39 autoHoldEnv2
    {L_INHRT, T_TM_KEY, 0, 0},          // 40 autoDecayEnv2
    {L_PRSET, T_NOCONV, 0, 0},          // 41 instrument
    {L_INHRT, T_NOP, 0, 0},             // 42 reserved
    {L_RANGE, T_RANGE, 0x7F00, 0x7F00}, // 43 keyRange
    {L_RANGE, T_RANGE, 0x7F00, 0x7F00}, // 44 velRange
    {L_INHRT, T_HI_OFF, 0, 0},          // 45 startloopAddrsHi
    {L_OVWRT, T_NOCONV, -1, -1},        // 46 keynum
    {L_OVWRT, T_NOCONV, -1, -1},        // 47 velocity
    {L_INHRT, T_ATTEN, 0, 0},           // 48 initAtten
    {L_INHRT, T_NOP, 0, 0},             // 49 reserved
    {L_INHRT, T_HI_OFF, 0, 0},          // 50 endloopAddrsHi
    {L_INHRT, T_NOCONV, 0, 0},          // 51 coarseTune
    {L_INHRT, T_NOCONV, 0, 0},          // 52 fineTune
    {L_INSTR, T_NOCONV, 0, 0},          // 53 sampleId
    {L_OVWRT, T_NOCONV, 0, 0},          // 54 sampleFlags
    {L_OVWRT, T_NOCONV, 0, 0},          // 55 samplePitch
    {L_INHRT, T_SCALE, 100, 100},       // 56 scaleTuning
    {L_OVWRT, T_NOCONV, 0, 0},          // 57 keyExclusiveClass
    {L_OVWRT, T_NOCONV, -1, -1},        // 58 rootKey
};
