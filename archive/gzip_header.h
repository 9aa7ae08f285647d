// The gzip member header parser behind skip_gzip_header, over any byte
// source (next_byte gives 0..255, or -1 at the end).
#pragma once

// ARC_DEFLATE_CODE (4) when a whole header was read, -1 when the bytes are
// no gzip header with the deflate method or end inside it. With
// allow_macbinary a first byte of 0 starts a 128-byte MacBinary header.
int gzip_header_parse(int (*next_byte)(void*), void* src, bool allow_macbinary);
