// MT19937, the 32-bit Mersenne Twister; one process-wide state shared by the
// output stage's dither and the synthesis tables.
#pragma once
#include <cstdint>

void init_genrand(uint32_t s);
void init_by_array(const uint32_t init_key[], int key_length);
uint32_t genrand_int32();
// The next n outputs of genrand_int32, in order, without a call per number.
void genrand_fill(uint32_t* out, int n);
int32_t genrand_int31();
double genrand_real1();
double genrand_real2();
double genrand_real3();
double genrand_res53();
