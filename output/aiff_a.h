// AIFF writer helpers shared with tests.
#pragma once
#include <cstdint>

// The rate as an IEEE 754 80-bit extended value, most significant byte
// first (10 bytes).
void write_ieee_80bitfloat(uint8_t* bytes, double num);
