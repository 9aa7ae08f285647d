// The loaders' tools: zeroed allocation with the library's error code, typed
// big- and little-endian readers that note a read past the end of the data,
// fixed-width text fields, module comments and the module's arrays.
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/common.h"
#include "core/url.h"
#include "tracker/mloader.h"

namespace {

// Larger requests come only from broken sizes: the loaders cap every size
// against the data that is there, so this is a last line.
constexpr size_t ML_MAX_ALLOCATION = size_t{1} << 30;

}  // namespace

// This is ml_calloc with a count of one, so the memory is zeroed here too and the same size limit
// and error code apply. Callers below rely on the zeroes to end text after a short read.
void* ml_malloc(mldn_struct* c, ml_load_context* lc, size_t size) { return ml_calloc(c, lc, 1, size); }

void* ml_calloc(mldn_struct* c, ml_load_context* lc, size_t count, size_t size) {
    // Loaders allocate in loops the file's counts decide.
    termination_point(c);
    // Dividing the limit instead of multiplying the request keeps the test itself from
    // overflowing; the product is formed only after it passes. With a size of 2, a count above
    // 2^29 is refused. A size of 0 must skip the test, since it would divide by zero.
    if (size != 0 && count > ML_MAX_ALLOCATION / size) {
        lc->error = mlerr_no_memory;
        return nullptr;
    }
    size_t n = count * size;
    // A request for no bytes still gets one byte, so a null result means failure and nothing else.
    void* p = std::calloc(n == 0 ? 1 : n, 1);
    if (p == nullptr) lc->error = mlerr_no_memory;
    return p;
}

// Forgets an earlier short read in ended, so that reading can go on from the new place. data_ended
// stays set: it remembers that data ran out at some point, whatever seeks follow.
int ml_seek(mldn_struct* c, ml_load_context* lc, long offset, int whence) {
    lc->ended = false;
    return url_seek(c, lc->reader, offset, whence) == -1 ? -1 : 0;
}

long ml_tell(mldn_struct* c, ml_load_context* lc) { return url_tell(c, lc->reader); }

int ml_eof(mldn_struct* c, ml_load_context* lc) { return mc_url_eof(c, lc->reader) || lc->ended; }

namespace {

// Gives the bytes between the current position and the end, or LONG_MAX when that cannot be told.
// Once sized is set, size holds the end position, or -1 for unknown, and later calls no longer
// probe the stream. A stream that is neither file nor memory may answer with just the part of need
// that it could reach.
long bytes_left(mldn_struct* c, ml_load_context* lc, uint64_t need) {
    url_stream* s = lc->reader;
    long pos = url_tell(c, s);
    if (pos < 0) return LONG_MAX;
    if (!lc->sized) {
        if (s->url_seek == nullptr) {
            lc->sized = true;
            lc->size = -1;
        } else if (s->type == url_type_file || s->type == url_type_mem) {
            // A file or a block of memory knows its size without reading.
            lc->sized = true;
            lc->size = -1;
            // If this seek fails, size keeps the -1 set above and the length counts as unknown.
            // Otherwise the position is put back, because callers go on reading from where they
            // were.
            if (url_seek(c, s, 0, SEEK_END) != -1) {
                lc->size = url_tell(c, s);
                url_seek(c, s, pos, SEEK_SET);
            }
        } else {
            // Any other stream (a recording over a pipe, a decompressor or
            // an archive member) learns its size only by reading it all: it
            // reads ahead just the bytes asked for, and comes back. A short
            // look-ahead found the end, which answers every later question.
            long want = static_cast<long>(std::min<uint64_t>(need, static_cast<uint64_t>(LONG_MAX - pos)));
            if (want == 0) return 0;
            if (url_seek(c, s, pos + want, SEEK_SET) == -1) return LONG_MAX;
            long reached = url_tell(c, s);
            if (url_seek(c, s, pos, SEEK_SET) == -1 || url_tell(c, s) != pos) return LONG_MAX;
            if (reached < pos) return LONG_MAX;
            // Stopping short of the target means the end was found. At position 40 with a need of
            // 100, reaching only 90 stores a size of 90 and returns 50; a later call at position
            // 60 gets 30 without seeking. When the full distance is reached nothing is stored, as
            // the stream may go on.
            if (reached - pos < want) {
                lc->sized = true;
                lc->size = reached;
            }
            return reached - pos;
        }
    }
    if (lc->size < 0) return LONG_MAX;
    // A position beyond the end counts as nothing left, not as a negative amount.
    return std::max(0L, lc->size - pos);
}

}  // namespace

// Works like bytes_left, but also sets data_ended when less than need remains, before a read has
// failed. An unknown length comes back as LONG_MAX and so satisfies a need up to that value.
long ml_bytes_left(mldn_struct* c, ml_load_context* lc, uint64_t need) {
    long left = bytes_left(c, lc, need);
    if (static_cast<uint64_t>(std::max(left, 0L)) < need) lc->data_ended = true;
    return left;
}

// Answers only for files and memory, so the look-ahead in bytes_left is not entered. Unknown is -1
// here, not LONG_MAX, and data_ended is left alone.
long ml_known_bytes_left(mldn_struct* c, ml_load_context* lc) {
    const url_stream* s = lc->reader;
    if (s->url_seek == nullptr || (s->type != url_type_file && s->type != url_type_mem)) return -1;
    long left = bytes_left(c, lc, 0);
    return left == LONG_MAX ? -1 : left;
}

// Records what is being loaded. The index comes in from zero and is stored from one, so index 0 of
// 31 becomes 1 of 31; a stored 0 means no number.
void ml_reading(ml_load_context* lc, ml_part part, long index, long count) {
    lc->part = part;
    // Without a count the part is named without a number.
    const bool numbered = count > 0 && index >= 0 && index < count;
    lc->part_index = numbered ? static_cast<uint32_t>(std::min<long>(index, UINT32_MAX - 1) + 1) : 0;
    lc->part_count = numbered ? static_cast<uint32_t>(std::min<long>(count, UINT32_MAX)) : 0;
}

uint8_t ml_read_u8(mldn_struct* c, ml_load_context* lc) {
    int b = mc_url_getc(c, lc->reader);
    // At the end the caller still gets a value, the low byte of the negative result. It looks like
    // data, so ml_eof or data_ended has to be asked.
    if (b < 0) lc->ended = lc->data_ended = true;
    return static_cast<uint8_t>(b);
}

int8_t ml_read_s8(mldn_struct* c, ml_load_context* lc) { return static_cast<int8_t>(ml_read_u8(c, lc)); }

// Returns what url_nread delivered; a short count sets both end flags. A count of zero or less
// reads nothing and leaves the flags as they were.
long ml_read_block(mldn_struct* c, ml_load_context* lc, void* buffer, int count) {
    if (count <= 0) return 0;
    long n = url_nread(c, lc->reader, buffer, count);
    if (n < count) lc->ended = lc->data_ended = true;
    return n;
}

int ml_read_u8s(mldn_struct* c, ml_load_context* lc, void* buffer, int count) {
    ml_read_block(c, lc, buffer, count);
    // The answer is the state of the stream, not of this call alone: a short read since the last
    // ml_seek also makes it 0.
    return !ml_eof(c, lc);
}

int ml_read_s8s(mldn_struct* c, ml_load_context* lc, void* buffer, int count) {
    return ml_read_u8s(c, lc, buffer, count);
}

uint16_t ml_read_be_u16(mldn_struct* c, ml_load_context* lc) {
    // The first byte is read in its own statement because C++ does not fix which operand of | is
    // evaluated first. The bytes 12 34 (hex) give 0x1234.
    uint16_t hi = ml_read_u8(c, lc);
    return static_cast<uint16_t>(hi << 8 | ml_read_u8(c, lc));
}

uint16_t ml_read_le_u16(mldn_struct* c, ml_load_context* lc) {
    uint16_t lo = ml_read_u8(c, lc);
    return static_cast<uint16_t>(lo | ml_read_u8(c, lc) << 8);
}

// The signed readers keep the bits and reinterpret them: the bytes FF FE give -2.
int16_t ml_read_be_s16(mldn_struct* c, ml_load_context* lc) { return static_cast<int16_t>(ml_read_be_u16(c, lc)); }
int16_t ml_read_le_s16(mldn_struct* c, ml_load_context* lc) { return static_cast<int16_t>(ml_read_le_u16(c, lc)); }

uint32_t ml_read_be_u32(mldn_struct* c, ml_load_context* lc) {
    uint32_t hi = ml_read_be_u16(c, lc);
    return hi << 16 | ml_read_be_u16(c, lc);
}

uint32_t ml_read_le_u32(mldn_struct* c, ml_load_context* lc) {
    uint32_t lo = ml_read_le_u16(c, lc);
    // The cast comes before the shift because a uint16_t is promoted to a signed int, which an
    // upper half of 0x8000 or more would overflow.
    return lo | static_cast<uint32_t>(ml_read_le_u16(c, lc)) << 16;
}

int32_t ml_read_be_s32(mldn_struct* c, ml_load_context* lc) { return static_cast<int32_t>(ml_read_be_u32(c, lc)); }
int32_t ml_read_le_s32(mldn_struct* c, ml_load_context* lc) { return static_cast<int32_t>(ml_read_le_u32(c, lc)); }

namespace {
// The element reader is a template argument, so one loop serves the eight array readers below. The
// loop does not stop at the end of the data; the elements after it are filled from failed reads,
// and the result is then 0.
template <typename T, T (*read)(mldn_struct*, ml_load_context*)>
int read_array(mldn_struct* c, ml_load_context* lc, T* buffer, int count) {
    for (int i = 0; i < count; i++) buffer[i] = read(c, lc);
    return !ml_eof(c, lc);
}
}  // namespace

int ml_read_be_u16s(mldn_struct* c, ml_load_context* lc, uint16_t* b, int n) { return read_array<uint16_t, ml_read_be_u16>(c, lc, b, n); }
int ml_read_be_s16s(mldn_struct* c, ml_load_context* lc, int16_t* b, int n) { return read_array<int16_t, ml_read_be_s16>(c, lc, b, n); }
int ml_read_le_u16s(mldn_struct* c, ml_load_context* lc, uint16_t* b, int n) { return read_array<uint16_t, ml_read_le_u16>(c, lc, b, n); }
int ml_read_le_s16s(mldn_struct* c, ml_load_context* lc, int16_t* b, int n) { return read_array<int16_t, ml_read_le_s16>(c, lc, b, n); }
int ml_read_be_u32s(mldn_struct* c, ml_load_context* lc, uint32_t* b, int n) { return read_array<uint32_t, ml_read_be_u32>(c, lc, b, n); }
int ml_read_be_s32s(mldn_struct* c, ml_load_context* lc, int32_t* b, int n) { return read_array<int32_t, ml_read_be_s32>(c, lc, b, n); }
int ml_read_le_u32s(mldn_struct* c, ml_load_context* lc, uint32_t* b, int n) { return read_array<uint32_t, ml_read_le_u32>(c, lc, b, n); }
int ml_read_le_s32s(mldn_struct* c, ml_load_context* lc, int32_t* b, int n) { return read_array<int32_t, ml_read_le_s32>(c, lc, b, n); }

// Copies a text field into a new string, trimming on the right before looking for a NUL. The six
// bytes "AB", NUL, "C" and two blanks are cut to four; with stop_at_nul the result is "AB",
// without it "AB.C". Returns null, with the error set, when memory runs out.
char* DupStr(mldn_struct* c, ml_load_context* lc, const char* text, uint16_t length, int stop_at_nul) {
    // Trailing blanks, control codes and bytes from 0x80 up go.
    while (length > 0 && static_cast<signed char>(text[length - 1]) <= 32) length--;
    if (stop_at_nul) {
        const void* z = std::memchr(text, 0, length);
        if (z != nullptr) length = static_cast<uint16_t>(static_cast<const char*>(z) - text);
    }
    char* s = static_cast<char*>(ml_malloc(c, lc, size_t{length} + 1));
    if (s == nullptr) return nullptr;
    // Read as signed, bytes from 0x80 up are negative, so they become dots along with the control
    // codes. A blank inside the text is kept.
    for (uint16_t i = 0; i < length; i++) s[i] = static_cast<signed char>(text[i]) <= 31 ? '.' : text[i];
    s[length] = '\0';
    return s;
}

// Replaces the module's comment with a block of text, carriage returns turned into newlines. A
// length of 0 keeps the comment there was, and a short read still counts as success; only failed
// memory returns 0.
int ReadComment(mldn_struct* c, ml_load_context* lc, uint16_t length) {
    if (length == 0) return 1;
    char* text = static_cast<char*>(ml_malloc(c, lc, size_t{length} + 1));
    if (text == nullptr) return 0;
    ml_read_block(c, lc, text, length);
    for (uint16_t i = 0; i < length; i++)
        if (text[i] == '\r') text[i] = '\n';
    text[length] = '\0';
    // The old comment goes only once the new buffer exists, so a failed allocation leaves it in
    // place. Text that starts with a NUL leaves the module without a comment.
    std::free(lc->module.comment);
    lc->module.comment = nullptr;
    if (text[0] == '\0')
        std::free(text);
    else
        lc->module.comment = text;
    return 1;
}

int ReadLinedComment(mldn_struct* c, ml_load_context* lc, uint16_t lines, uint16_t line_length) {
    if (lines == 0 || line_length == 0) return 1;
    // Only the lines the file holds are read: a count from a broken header
    // neither allocates beyond the data nor reads past the scratch buffer.
    long left = ml_bytes_left(c, lc, uint64_t{lines} * line_length);
    uint32_t have = static_cast<uint32_t>(std::min<long>(lines, (left + line_length - 1) / line_length));
    if (have == 0) return 1;
    size_t total = size_t{have} * line_length;
    char* scratch = static_cast<char*>(ml_malloc(c, lc, total + 1));
    if (scratch == nullptr) return 0;
    ml_read_block(c, lc, scratch, static_cast<int>(total));
    std::string joined;
    size_t texts = 0;
    for (uint32_t l = 0; l < have; l++) {
        char* line = scratch + size_t{l} * line_length;
        int end = line_length;
        while (end > 0 && line[end - 1] == ' ') line[--end] = '\0';
        // A line that fills its whole width has no NUL of its own, so the search is bounded by the
        // width.
        size_t len = strnlen(line, line_length);
        texts += len + 1;
        joined.append(line, len);
        joined.push_back('\r');
    }
    std::free(scratch);
    // Each line adds its length plus one, so the sum exceeds the line count only if some line has
    // text. Lengths 5, 0 and 2 give 10 against 3 lines; three blank lines give 3, and the existing
    // comment stays.
    if (texts > have) {
        char* text = static_cast<char*>(ml_malloc(c, lc, joined.size() + 1));
        if (text == nullptr) return 0;
        std::memcpy(text, joined.c_str(), joined.size() + 1);
        std::free(lc->module.comment);
        lc->module.comment = text;
    }
    return 1;
}

int AllocPositions(mldn_struct* c, ml_load_context* lc, int count) {
    // The array functions from here on treat an empty count as a broken file, not as an empty
    // array.
    if (count <= 0) {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    std::free(lc->module.positions);
    lc->module.positions = static_cast<uint16_t*>(ml_calloc(c, lc, static_cast<size_t>(count), sizeof(uint16_t)));
    return lc->module.positions != nullptr;
}

// Needs pattern_count and channel_count to be set first. Tracks are numbered in sequence, pattern
// by pattern: with 4 channels, pattern 2 gets tracks 8 to 11.
int AllocPatterns(mldn_struct* c, ml_load_context* lc) {
    if (lc->module.pattern_count == 0 || lc->module.channel_count == 0) {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    // One pattern more than the module counts is set up, with its own track numbers and 64 rows.
    size_t patterns = size_t{lc->module.pattern_count} + 1;
    std::free(lc->module.patterns);
    std::free(lc->module.pattern_rows);
    lc->module.patterns = static_cast<uint16_t*>(ml_calloc(c, lc, patterns * lc->module.channel_count, sizeof(uint16_t)));
    lc->module.pattern_rows = static_cast<uint16_t*>(ml_calloc(c, lc, patterns, sizeof(uint16_t)));
    // Both pointers are already in the module, so if just one allocation failed the other array is
    // still owned there.
    if (lc->module.patterns == nullptr || lc->module.pattern_rows == nullptr) return 0;
    size_t track = 0;
    for (size_t p = 0; p < patterns; p++) {
        lc->module.pattern_rows[p] = 64;
        for (size_t t = 0; t < lc->module.channel_count; t++, track++) lc->module.patterns[track] = static_cast<uint16_t>(track);
    }
    return 1;
}

// Makes only the table of track pointers, each null at first; the tracks themselves are not
// allocated here.
int AllocTracks(mldn_struct* c, ml_load_context* lc) {
    if (lc->module.track_count == 0) {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    std::free(lc->module.tracks);
    lc->module.tracks = static_cast<uint8_t**>(ml_calloc(c, lc, lc->module.track_count, sizeof(uint8_t*)));
    return lc->module.tracks != nullptr;
}

int AllocInstruments(mldn_struct* c, ml_load_context* lc) {
    if (lc->module.instrument_count == 0) {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    std::free(lc->module.instruments);
    lc->module.instruments = static_cast<uni_instrument*>(ml_calloc(c, lc, lc->module.instrument_count, sizeof(uni_instrument)));
    if (lc->module.instruments == nullptr) return 0;
    for (uint16_t i = 0; i < lc->module.instrument_count; i++) {
        uni_instrument& in = lc->module.instruments[i];
        for (int n = 0; n < INSTRUMENT_NOTES; n++) {
            // The default map sends each note to the sample with the instrument's own number, at
            // its own pitch: instrument 3 plays sample 3, and note 60 stays 60.
            in.sample_number[n] = i;
            in.sample_note[n] = static_cast<uint8_t>(n);
        }
        in.global_volume = 64;
    }
    return 1;
}

// Sets starting values that a loader can overwrite. The other fields are zero, including
// patch_number, and Voice_Play starts no note for a sample whose patch_number is still 0.
int AllocSamples(mldn_struct* c, ml_load_context* lc) {
    if (lc->module.sample_count == 0) {
        lc->error = mlerr_unknown_format;
        return 0;
    }
    std::free(lc->module.samples);
    lc->module.samples = static_cast<uni_sample*>(ml_calloc(c, lc, lc->module.sample_count, sizeof(uni_sample)));
    if (lc->module.samples == nullptr) return 0;
    for (uint16_t i = 0; i < lc->module.sample_count; i++) {
        lc->module.samples[i].panning = 128;
        lc->module.samples[i].volume = 64;
        lc->module.samples[i].global_volume = 64;
    }
    return 1;
}
