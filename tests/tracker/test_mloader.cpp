// The loader library: the loader list, ML_Load's presets and checks, the
// typed readers, text fields, comments and the array helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/support/module_writer.h"
#include "tests/support/test_context.h"
#include "tracker/mloader.h"

namespace {

// Holds one load context, lc, which the tests hand to the loader helpers directly. Tests that only
// load whole modules borrow its error field.
class MloaderTest : public ContextTest {
protected:
    // The load context is freed while c still exists; the base class tears the context down
    // afterwards.
    void TearDown() override {
        ML_FreeLoadContext(c, &lc);
        ContextTest::TearDown();
    }
    // A stream over the bytes as the context's reader, for the helpers that
    // read it.
    url_stream* reader(const std::string& bytes) {
        // The extra byte keeps the request above zero for empty input. The tests never free this
        // buffer: the final 1 passes it to the stream, which the caller closes.
        char* mem = static_cast<char*>(std::malloc(bytes.size() + 1));
        std::memcpy(mem, bytes.data(), bytes.size());
        url_stream* u = url_mem_open(c, mem, static_cast<long>(bytes.size()), 1);
        lc.reader = u;
        // These flags describe the stream read before. A test may open several readers one after
        // another, and a leftover end or size would falsify the answers for the new one.
        lc.ended = lc.sized = false;
        return u;
    }
    ml_load_context lc{};
};

// The signature and the channel count have to agree, as in "32CH" with 32, because the signature
// is what tells a MOD loader how many channels each row has.
mod_file one_pattern_mod(const std::string& sig = "M.K.", int channels = 4) {
    mod_file f;
    f.title = "test";
    f.signature = sig;
    f.channels = channels;
    f.orders = {0};
    f.samples.push_back({"s1", ramp_data(64)});
    f.cell(0, 0, 0) = {428, 1, 0, 0};
    return f;
}

// An S3M and an IT module that both use the order tables of the S3M/IT
// helpers; the IT one sets up the filter macros and uses them.
s3m_file jumping_s3m() {
    s3m_file f;
    f.title = "outer";
    // In an S3M order list 254 is a marker to step over and 255 is the end. Order 2 is therefore
    // the second pattern played, so the B02 below lands correctly only if its target is translated
    // once the marker is dropped from the list.
    f.orders = {0, 254, 1, 255, 0};
    s3m_sample smp;
    smp.name = "ramp";
    smp.data = std::string(32, '\x10');
    f.samples.push_back(smp);
    f.cell(0, 0, 0).note = 0x40;
    f.cell(0, 0, 0).instrument = 1;
    f.cell(0, 1, 0).command = 2;  // B02: to the order behind the marker
    f.cell(0, 1, 0).info = 2;
    f.cell(0, 0, 1).command = 26;  // Z: no filter in an S3M file
    f.cell(0, 0, 1).info = 0x10;
    return f;
}

it_file filtering_it() {
    it_file f;
    f.title = "inner";
    f.compatible_with = 0x216;
    // The song starts with pattern 1, and B01 on that pattern's second row goes to order 1, which
    // is pattern 0. In the cells -1 leaves a field empty.
    f.orders = {1, 0};
    it_sample smp;
    smp.name = "saw";
    for (int i = 0; i < 64; i++) smp.values.push_back(static_cast<int16_t>(i * 2 - 64));
    f.samples.push_back(smp);
    f.cell(0, 0, 0) = {48, 1, 64, -1, 0};
    f.cell(1, 0, 0) = {50, 1, -1, 26, 0x10};  // Z10: the cut-off
    f.cell(1, 1, 0) = {-1, -1, -1, 2, 1};     // B01
    return f;
}

// A stream over module bytes that starts a whole second load from inside
// the first one, once the outer loader has read past the header.
struct nesting_stream {
    // base must stay the first member: the callbacks receive a pointer to it and cast that back to
    // the whole nesting_stream.
    url_stream base;
    url_stream* inner;
    std::string nested_bytes;
    uni_module* nested;
    int nested_error;
    bool done;
};

// Runs ahead of every read of the outer loader and does nothing until 100 bytes have been passed.
// done is set before the load starts, so the second module is loaded once, between two reads of
// the first.
void start_nested(mldn_struct* c, nesting_stream* s) {
    if (s->done || url_tell(c, s->inner) < 100) return;
    s->done = true;
    s->nested = load_module_bytes(c, s->nested_bytes, &s->nested_error);
}

long nesting_read(mldn_struct* c, url_stream* u, void* buffer, long n) {
    auto* s = reinterpret_cast<nesting_stream*>(u);
    start_nested(c, s);
    long r = url_read(c, s->inner, buffer, n);
    // The outer loader looks at the wrapper's own end flag, so the flag of the inner stream is
    // copied after each read. Without this the end of the data would go unnoticed.
    u->eof = s->inner->eof;
    return r;
}

// Loaders also fetch single bytes, which bypass nesting_read, so the trigger and the copy of the
// end flag are needed here too.
int nesting_getc(mldn_struct* c, url_stream* u) {
    auto* s = reinterpret_cast<nesting_stream*>(u);
    start_nested(c, s);
    int b = mc_url_getc(c, s->inner);
    u->eof = s->inner->eof;
    return b;
}

long nesting_seek(mldn_struct* c, url_stream* u, long offset, int whence) {
    auto* s = reinterpret_cast<nesting_stream*>(u);
    // A seek makes reading possible again, so an end met earlier must not linger in the wrapper.
    u->eof = 0;
    return url_seek(c, s->inner, offset, whence);
}

long nesting_tell(mldn_struct* c, url_stream* u) { return url_tell(c, reinterpret_cast<nesting_stream*>(u)->inner); }

// The wrapper owns the inner stream and the nested module, and deletes itself last. Neither s nor
// s->nested may be used once this stream has been closed.
void nesting_close(mldn_struct* c, url_stream* u) {
    auto* s = reinterpret_cast<nesting_stream*>(u);
    url_close(c, s->inner);
    ML_Free(c, s->nested);
    delete s;
}

TEST_F(MloaderTest, LoadersAreListedOnceInTheirOrder) {
    // The list comes as one allocated string that the caller frees, so it is copied before the
    // checks.
    char* info = ML_InfoLoader(c);
    ASSERT_NE(info, nullptr);
    std::string s = info;
    std::free(info);
    // Position 0 means that the list begins with these four lines, in this order.
    EXPECT_EQ(s.find("XM (FastTracker 2)\nS3M (Scream Tracker 3)\nMOD (31 instruments)\nIT (Impulse Tracker)\n"), 0u);
    EXPECT_EQ(s.substr(s.rfind('\n') + 1), "MOD (15 instruments)");
    // The last line has no newline behind it, so counting starts at 1: 17 newlines make 18
    // loaders.
    int lines = 1;
    for (char ch : s) lines += ch == '\n';
    EXPECT_EQ(lines, 18);
}

TEST_F(MloaderTest, ErrorTexts) {
    EXPECT_STREQ(ML_strerror(c, 0), "No error");
    EXPECT_STREQ(ML_strerror(c, 4), "Out of memory to load sample");
    EXPECT_STREQ(ML_strerror(c, 11), "Module format not recognized");
    EXPECT_STREQ(ML_strerror(c, 14), "Compressed sample is invalid");
    EXPECT_STREQ(ML_strerror(c, mlerr_cut_sample_data), "module is cut short: sample data missing");
    // One code beyond the texts and one below zero: both must give the fallback and not index
    // outside the table.
    EXPECT_STREQ(ML_strerror(c, 20), "Invalid error code");
    EXPECT_STREQ(ML_strerror(c, -1), "Invalid error code");
}

TEST_F(MloaderTest, UnknownDataIsRefusedAndTheStreamRewound) {
    // 3000 bytes are more than the 1084 of a 31-instrument MOD header, so the refusal has to come
    // from the contents and not from a short read.
    std::string junk(3000, 'x');
    url_stream* u = reader(junk);
    EXPECT_EQ(ML_Load(c, u, 32, 0, &lc.error), nullptr);
    EXPECT_EQ(lc.error, mlerr_unknown_format);
    // The title and test calls below use the same stream, so each depends on the one before having
    // gone back to the start.
    EXPECT_EQ(url_tell(c, u), 0);
    EXPECT_EQ(ML_LoadTitle(c, u, &lc.error), nullptr);
    EXPECT_EQ(lc.error, mlerr_unknown_format);
    EXPECT_EQ(ML_Test(c, u), 0);
    url_close(c, u);
}

TEST_F(MloaderTest, PresetsPanningAndVolume) {
    uni_module* m = load_module_bytes(c, one_pattern_mod().bytes(), &lc.error);
    ASSERT_NE(m, nullptr) << lc.error;
    EXPECT_EQ(m->initial_volume, 128);
    // The Amiga layout of left, right, right, left, repeated for every four channels. It is preset
    // beyond the four channels this module has.
    const uint16_t expect[] = {0, 255, 255, 0, 0, 255, 255, 0};
    for (int t = 0; t < 8; t++) EXPECT_EQ(m->channel_panning[t], expect[t]) << t;
    EXPECT_EQ(m->channel_volume[63], 64);
    ML_Free(c, m);
}

TEST_F(MloaderTest, ChannelLimitTurnsOnNewNoteActions) {
    // The flag goes on only when the module has more channels than the limit: 32 over 16 sets it,
    // while 16 under 32 and 16 equal to 16 do not.
    for (auto [sig, ch, limit, nna] : {std::tuple{"32CH", 32, 16, true}, std::tuple{"16CH", 16, 32, false},
                                       std::tuple{"16CH", 16, 16, false}}) {
        std::string bytes = one_pattern_mod(sig, ch).bytes();
        char* mem = static_cast<char*>(std::malloc(bytes.size()));
        std::memcpy(mem, bytes.data(), bytes.size());
        url_stream* u = url_mem_open(c, mem, static_cast<long>(bytes.size()), 1);
        uni_module* m = ML_Load(c, u, limit, 0, &lc.error);
        url_close(c, u);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ((m->flags & modf_nna) != 0, nna) << sig << " " << limit;
        ML_Free(c, m);
    }
}

// Loads share nothing: a module loads the same after any other, and a load
// started while another one reads its file leaves both whole.
TEST_F(MloaderTest, LoadsOneAfterAnotherAndOneInsideAnother) {
    // Each module is first loaded alone and dumped as text. Those two dumps are the reference for
    // the repeated load and for the nested pair further down.
    const std::string outer = jumping_s3m().bytes(), inner = filtering_it().bytes();
    int error = mlerr_none;
    uni_module* m = load_module_bytes(c, outer, &error);
    ASSERT_NE(m, nullptr) << ML_strerror(c, error);
    const std::string outer_dump = dump_uni_module(m, 2);
    ML_Free(c, m);
    m = load_module_bytes(c, inner, &error);
    ASSERT_NE(m, nullptr) << ML_strerror(c, error);
    const std::string inner_dump = dump_uni_module(m, 2);
    // Makes sure that the IT module really uses its filter macros; otherwise the S3M check after
    // it could not show a leak between loads.
    EXPECT_NE(inner_dump.find("it_filter"), std::string::npos) << inner_dump;
    ML_Free(c, m);
    // Once more after the IT module: its filter macros give the S3M's Zxx
    // no meaning.
    m = load_module_bytes(c, outer, &error);
    ASSERT_NE(m, nullptr) << ML_strerror(c, error);
    EXPECT_EQ(dump_uni_module(m, 2), outer_dump);
    EXPECT_EQ(outer_dump.find("it_filter"), std::string::npos) << outer_dump;
    ML_Free(c, m);

    char* mem = static_cast<char*>(std::malloc(outer.size()));
    std::memcpy(mem, outer.data(), outer.size());
    // Allocated with new because nesting_close deletes it. The braces zero everything, so done
    // starts false and the read limit has to be set explicitly.
    auto* s = new nesting_stream{};
    s->base.url_read = nesting_read;
    s->base.url_fgetc = nesting_getc;
    s->base.url_seek = nesting_seek;
    s->base.url_tell = nesting_tell;
    s->base.url_close = nesting_close;
    s->base.readlimit = URL_NO_READLIMIT;
    s->inner = url_mem_open(c, mem, static_cast<long>(outer.size()), 1);
    s->nested_bytes = inner;
    m = ML_Load(c, &s->base, 32, 0, &error);
    // If the second load had never been triggered, the outer comparison would pass without testing
    // anything.
    ASSERT_TRUE(s->done);
    ASSERT_NE(s->nested, nullptr) << ML_strerror(c, s->nested_error);
    // Both dumps are compared before the stream is closed, since closing it frees the nested
    // module.
    EXPECT_EQ(dump_uni_module(s->nested, 2), inner_dump);
    ASSERT_NE(m, nullptr) << ML_strerror(c, error);
    EXPECT_EQ(dump_uni_module(m, 2), outer_dump);
    ML_Free(c, m);
    url_close(c, &s->base);
}

TEST_F(MloaderTest, TitleComesFromTheRecognisingLoader) {
    mod_file f = one_pattern_mod();
    f.title = "My Song  ";
    EXPECT_EQ(module_title_bytes(c, f.bytes()), "My Song");
}

TEST_F(MloaderTest, DupStrTrimsAndMasks) {
    // With stop set, the text ends at the first zero byte; otherwise a zero is masked with a dot
    // like other unprintable bytes, so "ab\0cd" gives "ab" or "ab.cd". Blanks and unprintable
    // bytes at the end are cut, not masked. One literal is split after \xE9 because the escape
    // would otherwise take the c and d behind it as hex digits.
    struct tcase {
        std::string in;
        int stop;
        std::string out;
    } cases[] = {
        {std::string("Title  "), 1, "Title"},
        {std::string(20, '\0'), 1, ""},
        {std::string("ab\xE9" "cd"), 0, "ab.cd"},
        {std::string("abc\xE9"), 0, "abc"},
        {std::string("ab\0cd", 5), 1, "ab"},
        {std::string("ab\0cd", 5), 0, "ab.cd"},
        {std::string("a\tb"), 0, "a.b"},
    };
    for (const tcase& t : cases) {
        // The length is passed separately because some inputs contain zero bytes. The result is an
        // allocated string that the caller frees.
        char* s = DupStr(c, &lc, t.in.data(), static_cast<uint16_t>(t.in.size()), t.stop);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(std::string(s), t.out) << t.in;
        std::free(s);
    }
}

TEST_F(MloaderTest, TypedReadersAndTheEndOfTheData) {
    url_stream* u = reader(std::string("\x12\x34\x56\x78\x9A\xBC\xDE\xF0\x01", 9));
    // The big-endian read takes 12 34; the little-endian one then takes 56 78 and yields 0x7856.
    EXPECT_EQ(ml_read_be_u16(c, &lc), 0x1234);
    EXPECT_EQ(ml_read_le_u16(c, &lc), 0x7856);
    ml_seek(c, &lc, 0, SEEK_SET);
    EXPECT_EQ(ml_read_be_u32(c, &lc), 0x12345678u);
    // The bytes 9A BC DE F0 make 0xF0DEBC9A, whose top bit is set, so the signed reader must
    // return a negative number.
    EXPECT_EQ(ml_read_le_s32(c, &lc), static_cast<int32_t>(0xF0DEBC9Au));
    EXPECT_FALSE(ml_eof(c, &lc));
    // Eight of nine bytes are used up. Reaching for four finds the single one left.
    EXPECT_EQ(ml_bytes_left(c, &lc, 4), 1);
    uint16_t w[2];
    EXPECT_EQ(ml_read_be_u16s(c, &lc, w, 2), 0);  // runs past the end
    // The first word gets the last byte, 0x01, and then the end of the data, which reads as 0xFF
    // in the missing half.
    EXPECT_EQ(w[0], 0x01FF);
    EXPECT_TRUE(ml_eof(c, &lc));
    ml_seek(c, &lc, 8, SEEK_SET);
    EXPECT_FALSE(ml_eof(c, &lc));
    EXPECT_EQ(ml_read_be_s16(c, &lc), static_cast<int16_t>(0x01FF));
    url_close(c, u);
}

// A stream that learns its size only by reading (a recording over a pipe
// or a decompressor) reads ahead just the bytes a check asks for and comes
// back; once it has met the end it answers exactly without reading. A
// block of memory gives its real count whatever is asked.
TEST_F(MloaderTest, BytesLeftReadsAheadOnlyWhatIsAsked) {
    const std::string data = url_test::pattern(100000);
    url_stream* fake = url_test::open_fake(c, data);
    url_stream* u = url_cache_open(c, fake, 1);
    ASSERT_NE(u, nullptr);
    lc.reader = u;
    lc.ended = lc.sized = false;
    // Counts the bytes pulled from the fake source below the cache. This shows how far a check
    // really read, where ml_tell gives only the loader's position.
    auto fetched = [&] { return reinterpret_cast<url_test::fake_stream*>(fake)->pos; };
    char head[10];
    ASSERT_EQ(ml_read_block(c, &lc, head, 10), 10);
    EXPECT_EQ(ml_bytes_left(c, &lc, 1000), 1000);
    // 10 bytes read plus the 1000 asked for; the position stays at 10.
    EXPECT_EQ(fetched(), 1010u);
    EXPECT_EQ(ml_tell(c, &lc), 10);
    EXPECT_EQ(ml_read_u8(c, &lc), static_cast<uint8_t>(data[10]));
    EXPECT_EQ(ml_bytes_left(c, &lc, 5000), 5000);
    // One more byte was read, out of what had been fetched already, so the reach is 11 + 5000.
    EXPECT_EQ(fetched(), 5011u);
    EXPECT_EQ(ml_bytes_left(c, &lc, 0), 0);
    EXPECT_EQ(fetched(), 5011u);
    // Asking beyond the end finds it.
    EXPECT_EQ(ml_bytes_left(c, &lc, 1u << 20), 100000 - 11);
    EXPECT_EQ(fetched(), 100000u);
    EXPECT_EQ(ml_tell(c, &lc), 11);
    // The end is known by now, so the full 99989 comes back although just 1 was asked for.
    EXPECT_EQ(ml_bytes_left(c, &lc, 1), 100000 - 11);
    ml_seek(c, &lc, 99990, SEEK_SET);
    EXPECT_EQ(ml_bytes_left(c, &lc, 4), 10);
    EXPECT_EQ(ml_read_u8(c, &lc), static_cast<uint8_t>(data[99990]));
    url_close(c, u);

    u = reader(std::string(64, 'x'));
    EXPECT_EQ(ml_bytes_left(c, &lc, 1), 64);
    url_close(c, u);
}

TEST_F(MloaderTest, Comments) {
    lc.module = uni_module{};
    url_stream* u = reader("line1\rline2");
    // A length of zero succeeds without storing anything and leaves the stream at its start, so
    // the next call still finds all 11 bytes.
    EXPECT_EQ(ReadComment(c, &lc, 0), 1);
    EXPECT_EQ(lc.module.comment, nullptr);
    EXPECT_EQ(ReadComment(c, &lc, 11), 1);
    ASSERT_NE(lc.module.comment, nullptr);
    EXPECT_STREQ(lc.module.comment, "line1\nline2");
    url_close(c, u);

    // A field of nothing but zero bytes is no error either, but it leaves no comment. The old
    // comment is freed and cleared first so that the null check means something.
    u = reader(std::string(5, '\0'));
    std::free(lc.module.comment);
    lc.module.comment = nullptr;
    EXPECT_EQ(ReadComment(c, &lc, 5), 1);
    EXPECT_EQ(lc.module.comment, nullptr);
    url_close(c, u);

    // Lines: trailing blanks go, every line ends with a carriage return.
    u = reader("ab     cd     ");
    // The text is stored as 2 lines of 7 characters each, padded with blanks and without
    // separators; the reader cuts it by width.
    EXPECT_EQ(ReadLinedComment(c, &lc, 2, 7), 1);
    ASSERT_NE(lc.module.comment, nullptr);
    EXPECT_STREQ(lc.module.comment, "ab\rcd\r");
    url_close(c, u);
    std::free(lc.module.comment);
    lc.module.comment = nullptr;
    u = reader(std::string(14, ' '));
    EXPECT_EQ(ReadLinedComment(c, &lc, 2, 7), 1);
    EXPECT_EQ(lc.module.comment, nullptr);
    // A line count the file cannot hold reads only the lines there are.
    url_close(c, u);
    u = reader("only one line ");
    // 60000 lines of 14 characters would be 840000 bytes, while the stream holds 14. The count
    // must be cut to the one line there is.
    EXPECT_EQ(ReadLinedComment(c, &lc, 60000, 14), 1);
    ASSERT_NE(lc.module.comment, nullptr);
    EXPECT_STREQ(lc.module.comment, "only one line\r");
    url_close(c, u);
}

TEST_F(MloaderTest, ArrayHelpers) {
    lc.module = uni_module{};
    // A song without positions is refused, and the helper itself sets the error.
    EXPECT_EQ(AllocPositions(c, &lc, 0), 0);
    EXPECT_EQ(lc.error, mlerr_unknown_format);
    lc.error = 0;
    EXPECT_EQ(AllocPatterns(c, &lc), 0);
    lc.module.pattern_count = 2;
    lc.module.channel_count = 3;
    ASSERT_EQ(AllocPatterns(c, &lc), 1);
    // The loop reaches p = 2 although pattern_count is 2: one extra pattern of 64 rows is
    // allocated behind the last. Tracks are numbered through, p * 3 + ch, so the extra pattern
    // owns tracks 6 to 8.
    for (int p = 0; p < 3; p++) {
        EXPECT_EQ(lc.module.pattern_rows[p], 64);
        for (int ch = 0; ch < 3; ch++) EXPECT_EQ(lc.module.patterns[p * 3 + ch], p * 3 + ch);
    }
    lc.module.instrument_count = 2;
    ASSERT_EQ(AllocInstruments(c, &lc), 1);
    // By default a note plays itself and every key of instrument n uses sample n; loaders change
    // just what differs.
    EXPECT_EQ(lc.module.instruments[1].sample_number[119], 1);
    EXPECT_EQ(lc.module.instruments[1].sample_note[77], 77);
    EXPECT_EQ(lc.module.instruments[0].global_volume, 64);
    lc.module.sample_count = 1;
    ASSERT_EQ(AllocSamples(c, &lc), 1);
    EXPECT_EQ(lc.module.samples[0].panning, 128);
    EXPECT_EQ(lc.module.samples[0].volume, 64);
    EXPECT_EQ(lc.module.samples[0].global_volume, 64);
}

TEST_F(MloaderTest, CheckMendsWhatThePlayerReliesOn) {
    uni_module m{};
    // One more than the 64 channels allowed. This cannot be mended, so the check fails with an
    // error where the faults below are corrected.
    m.channel_count = 65;
    EXPECT_EQ(ML_CheckModule(c, &m, &lc.error), 0);
    EXPECT_EQ(lc.error, mlerr_header);

    lc.module = uni_module{};
    lc.module.channel_count = 4;
    lc.module.pattern_count = 2;
    ASSERT_EQ(AllocPatterns(c, &lc), 1);
    ASSERT_EQ(AllocPositions(c, &lc, 4), 1);
    lc.module.position_count = 4;
    // With two patterns, 1 is valid, 7 does not exist and becomes 2, 255 is a marker and stays,
    // and 2 already names the extra empty pattern.
    const uint16_t pos[] = {1, 7, 255, 2};
    std::memcpy(lc.module.positions, pos, sizeof pos);
    lc.module.sample_count = 1;
    ASSERT_EQ(AllocSamples(c, &lc), 1);
    // The loop from 150 to 300 lies wholly behind the 100 frames of the sample. Both ends are
    // pulled back to 100, which leaves an empty loop.
    lc.module.samples[0].length = 100;
    lc.module.samples[0].loop_start = 150;
    lc.module.samples[0].loop_end = 300;
    lc.module.instrument_count = 1;
    ASSERT_EQ(AllocInstruments(c, &lc), 1);
    // A reference into the module, so the checks after the call see the mended envelope. Its 200
    // points are cut to the table size and the sustain point, 90, to the last index.
    uni_envelope& e = lc.module.instruments[0].volume_envelope;
    e.flags = envf_on | envf_sustain;
    e.point_count = 200;
    e.sustain_begin = e.sustain_end = 90;
    uni_envelope& p = lc.module.instruments[0].panning_envelope;
    p.flags = envf_on;
    p.point_count = 1;

    ASSERT_EQ(ML_CheckModule(c, &lc.module, &lc.error), 1);
    // Missing patterns play the empty pattern behind the last one.
    EXPECT_EQ(lc.module.positions[0], 1);
    EXPECT_EQ(lc.module.positions[1], 2);
    EXPECT_EQ(lc.module.positions[2], 255);
    EXPECT_EQ(lc.module.positions[3], 2);
    EXPECT_EQ(lc.module.pattern_rows[2], 64);
    EXPECT_EQ(lc.module.samples[0].loop_end, 100u);
    EXPECT_EQ(lc.module.samples[0].loop_start, 100u);
    EXPECT_EQ(e.point_count, ENVELOPE_POINTS);
    EXPECT_EQ(e.sustain_begin, ENVELOPE_POINTS - 1);
    EXPECT_TRUE(e.flags & envf_on);
    EXPECT_FALSE(p.flags & envf_on);  // one point is no envelope
}

}  // namespace
