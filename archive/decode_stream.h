// The common part of the text-decoding streams (base64, quoted-printable,
// uuencode, BinHex): a stream stacked on its reader that decodes forwards
// into a buffer and hands the buffer out; a refill of its kind decodes the
// next piece. None of them can seek.
#pragma once
#include <cstdint>

#include "core/url.h"

struct decode_stream {
    url_stream common;
    url_stream* reader;  // the encoded input
    long beg;  // decoded bytes handed out before the buffer's contents
    int rptr;  // next byte of the buffer
    int end;  // decoded bytes in the buffer
    int eof;  // everything has been handed out
    int decode_end;  // the encoded input has ended: the next refill is the last
    int autoclose;  // close the reader with this stream
    // Decodes the next piece into buf (at most bufsize bytes) and returns its
    // length; 0 when nothing more comes.
    int (*refill)(mldn_struct* c, decode_stream* d);
    unsigned char* buf;
    int bufsize;
};

// Fills in the head (type, read, fgetc, tell, close) and the common fields
// of a record allocated by the opener (record_size bytes, the decode_stream
// first); buf and bufsize describe the kind's buffer inside the record.
void decode_stream_init(decode_stream* d, int type, url_stream* reader, int autoclose,
                        int (*refill)(mldn_struct*, decode_stream*), unsigned char* buf, int bufsize);

// The next byte of the encoded input (-1 at its end).
inline int decode_getc(mldn_struct* c, decode_stream* d) { return mc_url_getc(c, d->reader); }
