// The loaders' tools: zeroed allocation with the library's error code, typed
// big- and little-endian readers that note a read past the end of the data,
// fixed-width text fields, module comments and the module's arrays.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/url.h"
#include "tracker/mloader.h"

namespace {

// Larger requests come only from broken sizes: the loaders cap every size
// against the data that is there, so this is a last line.
constexpr size_t ML_MAX_ALLOCATION = size_t{1} << 30;

// The stream whose data ended under a read, until the next seek.
url_stream* ended_stream = nullptr;
// The size of the data of one stream, found once.
url_stream* sized_stream = nullptr;
long stream_size = -1;

void note_end(url_stream* s) { ended_stream = s; }

}  // namespace

void ml_forget_stream_state() {
    ended_stream = nullptr;
    sized_stream = nullptr;
    stream_size = -1;
}

void* ml_malloc(mldn_struct* c, size_t size) { return ml_calloc(c, 1, size); }

void* ml_calloc(mldn_struct*, size_t count, size_t size) {
    if (size != 0 && count > ML_MAX_ALLOCATION / size) {
        ML_errno = mlerr_no_memory;
        return nullptr;
    }
    size_t n = count * size;
    void* p = std::calloc(n == 0 ? 1 : n, 1);
    if (p == nullptr) ML_errno = mlerr_no_memory;
    return p;
}

int ml_seek(mldn_struct* c, url_stream* s, long offset, int whence) {
    if (ended_stream == s) ended_stream = nullptr;
    return url_seek(c, s, offset, whence) == -1 ? -1 : 0;
}

long ml_tell(mldn_struct* c, url_stream* s) { return url_tell(c, s); }

int ml_eof(mldn_struct* c, url_stream* s) { return mc_url_eof(c, s) || ended_stream == s; }

long ml_bytes_left(mldn_struct* c, url_stream* s) {
    long pos = url_tell(c, s);
    if (pos < 0) return LONG_MAX;
    if (sized_stream != s) {
        sized_stream = s;
        stream_size = -1;
        if (s->url_seek != nullptr && url_seek(c, s, 0, SEEK_END) != -1) {
            stream_size = url_tell(c, s);
            url_seek(c, s, pos, SEEK_SET);
        }
    }
    if (stream_size < 0) return LONG_MAX;
    return std::max(0L, stream_size - pos);
}

uint8_t ml_read_u8(mldn_struct* c, url_stream* s) {
    int b = mc_url_getc(c, s);
    if (b < 0) note_end(s);
    return static_cast<uint8_t>(b);
}

int8_t ml_read_s8(mldn_struct* c, url_stream* s) { return static_cast<int8_t>(ml_read_u8(c, s)); }

long ml_read_block(mldn_struct* c, void* buffer, int count, url_stream* s) {
    if (count <= 0) return 0;
    long n = url_nread(c, s, buffer, count);
    if (n < count) note_end(s);
    return n;
}

int ml_read_u8s(mldn_struct* c, void* buffer, int count, url_stream* s) {
    ml_read_block(c, buffer, count, s);
    return !ml_eof(c, s);
}

int ml_read_s8s(mldn_struct* c, void* buffer, int count, url_stream* s) {
    return ml_read_u8s(c, buffer, count, s);
}

uint16_t ml_read_be_u16(mldn_struct* c, url_stream* s) {
    uint16_t hi = ml_read_u8(c, s);
    return static_cast<uint16_t>(hi << 8 | ml_read_u8(c, s));
}

uint16_t ml_read_le_u16(mldn_struct* c, url_stream* s) {
    uint16_t lo = ml_read_u8(c, s);
    return static_cast<uint16_t>(lo | ml_read_u8(c, s) << 8);
}

int16_t ml_read_be_s16(mldn_struct* c, url_stream* s) { return static_cast<int16_t>(ml_read_be_u16(c, s)); }
int16_t ml_read_le_s16(mldn_struct* c, url_stream* s) { return static_cast<int16_t>(ml_read_le_u16(c, s)); }

uint32_t ml_read_be_u32(mldn_struct* c, url_stream* s) {
    uint32_t hi = ml_read_be_u16(c, s);
    return hi << 16 | ml_read_be_u16(c, s);
}

uint32_t ml_read_le_u32(mldn_struct* c, url_stream* s) {
    uint32_t lo = ml_read_le_u16(c, s);
    return lo | static_cast<uint32_t>(ml_read_le_u16(c, s)) << 16;
}

int32_t ml_read_be_s32(mldn_struct* c, url_stream* s) { return static_cast<int32_t>(ml_read_be_u32(c, s)); }
int32_t ml_read_le_s32(mldn_struct* c, url_stream* s) { return static_cast<int32_t>(ml_read_le_u32(c, s)); }

namespace {
template <typename T, T (*read)(mldn_struct*, url_stream*)>
int read_array(mldn_struct* c, T* buffer, int count, url_stream* s) {
    for (int i = 0; i < count; i++) buffer[i] = read(c, s);
    return !ml_eof(c, s);
}
}  // namespace

int ml_read_be_u16s(mldn_struct* c, uint16_t* b, int n, url_stream* s) { return read_array<uint16_t, ml_read_be_u16>(c, b, n, s); }
int ml_read_be_s16s(mldn_struct* c, int16_t* b, int n, url_stream* s) { return read_array<int16_t, ml_read_be_s16>(c, b, n, s); }
int ml_read_le_u16s(mldn_struct* c, uint16_t* b, int n, url_stream* s) { return read_array<uint16_t, ml_read_le_u16>(c, b, n, s); }
int ml_read_le_s16s(mldn_struct* c, int16_t* b, int n, url_stream* s) { return read_array<int16_t, ml_read_le_s16>(c, b, n, s); }
int ml_read_be_u32s(mldn_struct* c, uint32_t* b, int n, url_stream* s) { return read_array<uint32_t, ml_read_be_u32>(c, b, n, s); }
int ml_read_be_s32s(mldn_struct* c, int32_t* b, int n, url_stream* s) { return read_array<int32_t, ml_read_be_s32>(c, b, n, s); }
int ml_read_le_u32s(mldn_struct* c, uint32_t* b, int n, url_stream* s) { return read_array<uint32_t, ml_read_le_u32>(c, b, n, s); }
int ml_read_le_s32s(mldn_struct* c, int32_t* b, int n, url_stream* s) { return read_array<int32_t, ml_read_le_s32>(c, b, n, s); }

char* DupStr(mldn_struct* c, const char* text, uint16_t length, int stop_at_nul) {
    // Trailing blanks, control codes and bytes from 0x80 up go.
    while (length > 0 && static_cast<signed char>(text[length - 1]) <= 32) length--;
    if (stop_at_nul) {
        const void* z = std::memchr(text, 0, length);
        if (z != nullptr) length = static_cast<uint16_t>(static_cast<const char*>(z) - text);
    }
    char* s = static_cast<char*>(ml_malloc(c, size_t{length} + 1));
    if (s == nullptr) return nullptr;
    for (uint16_t i = 0; i < length; i++) s[i] = static_cast<signed char>(text[i]) <= 31 ? '.' : text[i];
    s[length] = '\0';
    return s;
}

int ReadComment(mldn_struct* c, uint16_t length) {
    if (length == 0) return 1;
    char* text = static_cast<char*>(ml_malloc(c, size_t{length} + 1));
    if (text == nullptr) return 0;
    ml_read_block(c, text, length, modreader);
    for (uint16_t i = 0; i < length; i++)
        if (text[i] == '\r') text[i] = '\n';
    text[length] = '\0';
    std::free(of.comment);
    of.comment = nullptr;
    if (text[0] == '\0')
        std::free(text);
    else
        of.comment = text;
    return 1;
}

int ReadLinedComment(mldn_struct* c, uint16_t lines, uint16_t line_length) {
    if (lines == 0 || line_length == 0) return 1;
    // Only the lines the file holds are read: a count from a broken header
    // neither allocates beyond the data nor reads past the scratch buffer.
    long left = ml_bytes_left(c, modreader);
    uint32_t have = static_cast<uint32_t>(std::min<long>(lines, (left + line_length - 1) / line_length));
    if (have == 0) return 1;
    size_t total = size_t{have} * line_length;
    char* scratch = static_cast<char*>(ml_malloc(c, total + 1));
    if (scratch == nullptr) return 0;
    ml_read_block(c, scratch, static_cast<int>(total), modreader);
    std::string joined;
    size_t texts = 0;
    for (uint32_t l = 0; l < have; l++) {
        char* line = scratch + size_t{l} * line_length;
        int end = line_length;
        while (end > 0 && line[end - 1] == ' ') line[--end] = '\0';
        size_t len = strnlen(line, line_length);
        texts += len + 1;
        joined.append(line, len);
        joined.push_back('\r');
    }
    std::free(scratch);
    if (texts > have) {
        char* text = static_cast<char*>(ml_malloc(c, joined.size() + 1));
        if (text == nullptr) return 0;
        std::memcpy(text, joined.c_str(), joined.size() + 1);
        std::free(of.comment);
        of.comment = text;
    }
    return 1;
}

int AllocPositions(mldn_struct* c, int count) {
    if (count <= 0) {
        ML_errno = mlerr_unknown_format;
        return 0;
    }
    std::free(of.positions);
    of.positions = static_cast<uint16_t*>(ml_calloc(c, static_cast<size_t>(count), sizeof(uint16_t)));
    return of.positions != nullptr;
}

int AllocPatterns(mldn_struct* c) {
    if (of.pattern_count == 0 || of.channel_count == 0) {
        ML_errno = mlerr_unknown_format;
        return 0;
    }
    size_t patterns = size_t{of.pattern_count} + 1;
    std::free(of.patterns);
    std::free(of.pattern_rows);
    of.patterns = static_cast<uint16_t*>(ml_calloc(c, patterns * of.channel_count, sizeof(uint16_t)));
    of.pattern_rows = static_cast<uint16_t*>(ml_calloc(c, patterns, sizeof(uint16_t)));
    if (of.patterns == nullptr || of.pattern_rows == nullptr) return 0;
    size_t track = 0;
    for (size_t p = 0; p < patterns; p++) {
        of.pattern_rows[p] = 64;
        for (size_t t = 0; t < of.channel_count; t++, track++) of.patterns[track] = static_cast<uint16_t>(track);
    }
    return 1;
}

int AllocTracks(mldn_struct* c) {
    if (of.track_count == 0) {
        ML_errno = mlerr_unknown_format;
        return 0;
    }
    std::free(of.tracks);
    of.tracks = static_cast<uint8_t**>(ml_calloc(c, of.track_count, sizeof(uint8_t*)));
    return of.tracks != nullptr;
}

int AllocInstruments(mldn_struct* c) {
    if (of.instrument_count == 0) {
        ML_errno = mlerr_unknown_format;
        return 0;
    }
    std::free(of.instruments);
    of.instruments = static_cast<uni_instrument*>(ml_calloc(c, of.instrument_count, sizeof(uni_instrument)));
    if (of.instruments == nullptr) return 0;
    for (uint16_t i = 0; i < of.instrument_count; i++) {
        uni_instrument& in = of.instruments[i];
        for (int n = 0; n < INSTRUMENT_NOTES; n++) {
            in.sample_number[n] = i;
            in.sample_note[n] = static_cast<uint8_t>(n);
        }
        in.global_volume = 64;
    }
    return 1;
}

int AllocSamples(mldn_struct* c) {
    if (of.sample_count == 0) {
        ML_errno = mlerr_unknown_format;
        return 0;
    }
    std::free(of.samples);
    of.samples = static_cast<uni_sample*>(ml_calloc(c, of.sample_count, sizeof(uni_sample)));
    if (of.samples == nullptr) return 0;
    for (uint16_t i = 0; i < of.sample_count; i++) {
        of.samples[i].panning = 128;
        of.samples[i].volume = 64;
        of.samples[i].global_volume = 64;
    }
    return 1;
}
