// Play modes: every place the rendered music can go, and the conversion of
// rendered samples into the current play mode's encoding.
#pragma once
#include <array>
#include <cstdint>

#include "core/context.h"
#include "core/play_mode.h"

output_module* new_output();
void destroy_output(output_module* m);

// The play-mode records, process-wide, in list order.
extern play_mode darwin_play_mode;
extern play_mode wave_play_mode;
extern play_mode raw_play_mode;
extern play_mode au_play_mode;
extern play_mode aiff_play_mode;
extern play_mode list_play_mode;

void s32tos8(mldn_struct* c, int32_t* lp, int32_t count);
void s32tou8(mldn_struct* c, int32_t* lp, int32_t count);
void s32tos16(mldn_struct* c, int32_t* lp, int32_t count);
void s32tou16(mldn_struct* c, int32_t* lp, int32_t count);
void s32tos16x(mldn_struct* c, int32_t* lp, int32_t count);
void s32tou16x(mldn_struct* c, int32_t* lp, int32_t count);
void s32toulaw(mldn_struct* c, int32_t* lp, int32_t count);
void s32toalaw(mldn_struct* c, int32_t* lp, int32_t count);

// Converts a block of frames to the current play mode's encoding in place;
// returns the byte count of the result.
int32_t general_output_convert(mldn_struct* c, int32_t* buf, int32_t frames);
// (enc | include_enc) & ~exclude_enc, made consistent; a changed encoding is
// reported as a notice.
int32_t validate_encoding(mldn_struct* c, int32_t enc, int32_t include_enc, int32_t exclude_enc);
const char* output_encoding_string(mldn_struct* c, int32_t enc);
// The output file name derived from a song's name; the caller frees it.
char* create_auto_output_name(mldn_struct* c, const char* input_filename, const char* ext_str,
                              const char* output_dir, int mode);

// Bytes per sample frame of an encoding.
inline int32_t encoding_frame_bytes(int32_t enc) {
    return ((enc & enc_mono) ? 1 : 2) * ((enc & enc_16bit) ? 2 : 1);
}

// The G.711 code tables indexed by a 14-bit two's-complement value (the
// 16-bit sample shifted right by 2), and the table-driven converters for
// 8-bit codes (output/g711.cpp).
extern const std::array<uint8_t, 16384> s2u_table;
extern const std::array<uint8_t, 16384> s2a_table;
extern const std::array<uint8_t, 256> u2c_table;
extern const std::array<uint8_t, 256> c2u_table;
extern const std::array<uint8_t, 256> a2c_table;
extern const std::array<uint8_t, 256> c2a_table;
extern const std::array<int16_t, 256> u2s_table;
extern const std::array<int16_t, 256> a2s_table;
extern const std::array<uint8_t, 256> u2a_table;
extern const std::array<uint8_t, 256> a2u_table;

void convert_u2c(const uint8_t* from, int8_t* to, int32_t n);
void convert_c2u(const int8_t* from, uint8_t* to, int32_t n);
void convert_a2c(const uint8_t* from, int8_t* to, int32_t n);
void convert_c2a(const int8_t* from, uint8_t* to, int32_t n);
void convert_u2s(const uint8_t* from, int16_t* to, int32_t n);
void convert_s2u(const int16_t* from, uint8_t* to, int32_t n);
void convert_a2s(const uint8_t* from, int16_t* to, int32_t n);
void convert_s2a(const int16_t* from, uint8_t* to, int32_t n);
void convert_u2a(const uint8_t* from, uint8_t* to, int32_t n);
void convert_a2u(const uint8_t* from, uint8_t* to, int32_t n);
