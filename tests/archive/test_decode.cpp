// The text-decoding streams: base64, quoted-printable, uuencode, BinHex 4.0.
// Fixtures come from Python's email and binascii, sharutils' uuencode and
// macutils' binhex/hexbin; each test skips when its tool is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "core/url.h"
#include "archive/arclib.h"
#include "tests/core/url_test_support.h"
#include "tests/support/arc_tools.h"
#include "tests/support/test_context.h"

using arc_tools::have_tool;
using arc_tools::python;
using arc_tools::run_tool;
using arc_tools::sample_bytes;

namespace {

using opener = std::function<url_stream*(mldn_struct*, url_stream*)>;

url_stream* mem_stream(mldn_struct* c, const std::string& s) {
    char* m = static_cast<char*>(std::malloc(s.size() + 1));
    std::memcpy(m, s.data(), s.size());
    return url_mem_open(c, m, static_cast<long>(s.size()), 1);
}

const opener b64 = [](mldn_struct* c, url_stream* r) { return url_b64decode_open(c, r, 1); };
const opener qp = [](mldn_struct* c, url_stream* r) { return url_qsdecode_open(c, r, 1); };
const opener uu = [](mldn_struct* c, url_stream* r) { return url_uudecode_open(c, r, 1); };
const opener hqx_data = [](mldn_struct* c, url_stream* r) { return url_hqxdecode_open(c, r, 1, 1); };
const opener hqx_image = [](mldn_struct* c, url_stream* r) { return url_hqxdecode_open(c, r, 0, 1); };

class DecodeTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        saved_unquote = uudecode_unquote_html;
        uudecode_unquote_html = 1;  // as start-up sets it
    }
    void TearDown() override {
        uudecode_unquote_html = saved_unquote;
        ContextTest::TearDown();
    }
    // Everything the stream delivers, read in one piece size.
    std::string decode(const opener& open, const std::string& in, long piece = 4096) {
        url_stream* d = open(c, mem_stream(c, in));
        EXPECT_NE(d, nullptr);
        if (d == nullptr) return "";
        std::string out;
        std::string buf(static_cast<size_t>(piece), '\0');
        long n;
        while ((n = url_read(c, d, buf.data(), piece)) > 0) out.append(buf.data(), static_cast<size_t>(n));
        EXPECT_EQ(url_read(c, d, buf.data(), piece), 0) << "a read after the end";
        EXPECT_EQ(url_tell(c, d), static_cast<long>(out.size()));
        url_close(c, d);
        return out;
    }
    // The same through the byte reader, checking tell on the way.
    std::string decode_bytes(const opener& open, const std::string& in) {
        url_stream* d = open(c, mem_stream(c, in));
        std::string out;
        int ch;
        while ((ch = url_fgetc(c, d)) != -1) {
            out.push_back(static_cast<char>(ch));
            if (url_tell(c, d) != static_cast<long>(out.size())) {
                ADD_FAILURE() << "tell " << url_tell(c, d) << " after " << out.size() << " bytes";
                break;
            }
        }
        EXPECT_EQ(url_fgetc(c, d), -1);
        url_close(c, d);
        return out;
    }
    // Both ways, and in small pieces that cut the kind's buffer anywhere.
    void expect_decodes(const opener& open, const std::string& in, const std::string& want) {
        EXPECT_EQ(decode(open, in), want);
        EXPECT_EQ(decode(open, in, 7), want);
        EXPECT_EQ(decode_bytes(open, in), want);
    }
    int saved_unquote = 0;
};

TEST_F(DecodeTest, Base64Cases) {
    struct row {
        const char* in;
        std::string want;
    } rows[] = {
        {"TWlkaQ==", "Midi"},
        {"TWk", "Mi"},      // unpadded: the last group gives what it holds
        {"TQ", "M"},
        {"T", ""},          // one character makes no byte
        {"", ""},
        {"TWlk\r\naQ==\r\n", "Midi"},
        // Bytes outside the alphabet are passed over, not taken as zero bits.
        {" TW lk\taQ==", "Midi"},
        {"TW*lk-aQ==", "Midi"},
        {"TWlkaQ==TWlkaQ==", "Midi"},  // "=" ends the data
        {"/+/+", "\xff\xef\xfe"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        expect_decodes(b64, r.in, r.want);
    }
}

TEST_F(DecodeTest, Base64FromPythonEmail) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string data = sample_bytes(20000);
    const std::string text = python(
        "import sys, email.charset, email.mime.application as a\n"
        "m = a.MIMEApplication(sys.stdin.buffer.read())\n"
        "sys.stdout.write(m.get_payload())\n",
        data);
    ASSERT_GT(text.size(), data.size());
    expect_decodes(b64, text, data);
    // Mail that went through a system with CR LF line ends.
    std::string crlf;
    for (char ch : text) {
        if (ch == '\n') crlf += '\r';
        crlf += ch;
    }
    EXPECT_EQ(decode(b64, crlf), data);
}

TEST_F(DecodeTest, QuotedPrintableCases) {
    struct row {
        const char* in;
        std::string want;
    } rows[] = {
        {"a=3Db", "a=b"},
        {"a=3db", std::string("a\x30") + "b"},  // lower-case digits count 0
        {"ab=\ncd", "abcd"},                    // soft line break
        {"ab=\r\ncd", "abcd"},
        {"=\r=41", "A"},                        // "=\r" then a new escape
        {"=\rX", "X"},
        {"line one\nline two\n", "line one\nline two\n"},
        {"=FF=00=90", std::string("\xff\x00\x90", 3)},
        {"ab=4", "ab"},                         // an escape cut by the end is dropped
        {"ab=", "ab"},
        {"", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        expect_decodes(qp, r.in, r.want);
    }
}

TEST_F(DecodeTest, QuotedPrintableFromPythonEmail) {
    if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    const std::string data = sample_bytes(6000, 7);
    const std::string text = python(
        "import sys, quopri\n"
        "sys.stdout.buffer.write(quopri.encodestring(sys.stdin.buffer.read()))\n",
        data);
    ASSERT_FALSE(text.empty());
    expect_decodes(qp, text, data);
}

TEST_F(DecodeTest, UuencodeCases) {
    struct row {
        const char* in;
        std::string want;
    } rows[] = {
        {"#0V%T\n", "Cat"},
        {"#0V%T\n`\nend\n", "Cat"},  // the zero-length line ends the data
        {"`\n#0V%T\n", ""},
        {"#0V%T\r\n", "Cat"},
        {"", ""},
        // A line whose "<" a mail program wrote as "&lt;" (the encoder's line
        // is "\"  <  ", two bytes 0x00 0x07).
        {"\"  &lt;\n", std::string("\x00\x07", 2)},
        {"\"  <\n", std::string("\x00\x07", 2)},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.in);
        expect_decodes(uu, r.in, r.want);
    }
}

TEST_F(DecodeTest, ShortUuencodeLineGivesZerosNotTheLineBefore) {
    // A full line, then a line whose count (13) asks for more than its two
    // characters hold: the missing ones count as zeros, as binascii has it.
    const std::string full = "M" + std::string(60, 'V') + "\n";
    std::string want(45, '\0');
    for (size_t i = 0; i < 45; i += 3) want.replace(i, 3, "\xdb\x6d\xb6");
    want += std::string("C`", 2) + std::string(11, '\0');
    EXPECT_EQ(decode(uu, full + "-0V\n"), want);
    if (have_tool("python3")) {
        EXPECT_EQ(python("import sys, binascii\n"
                         "for l in sys.stdin.buffer.read().splitlines(): "
                         "sys.stdout.buffer.write(binascii.a2b_uu(l))\n",
                         full + "-0V\n"),
                  want);
    }
}

TEST_F(DecodeTest, UuencodeFromSharutils) {
    if (!have_tool("uuencode")) GTEST_SKIP() << "uuencode (sharutils) is not installed";
    for (size_t n : {0u, 1u, 44u, 45u, 46u, 5000u}) {
        SCOPED_TRACE(n);
        const std::string data = sample_bytes(n, 3);
        for (bool historic : {true, false}) {
            std::vector<std::string> argv = {"uuencode"};
            if (!historic) argv.push_back("-m");  // base64 form, to compare both decoders
            argv.push_back("song.mid");
            std::string text = run_tool(argv, data).out;
            ASSERT_EQ(text.compare(0, 6, historic ? "begin " : "begin-"), 0) << text;
            std::string body = text.substr(text.find('\n') + 1);
            EXPECT_EQ(decode(historic ? uu : b64, body), data);
        }
    }
}

// A MacBinary file with both forks, as binhex reads it.
std::string macbinary(const std::string& name, const std::string& data, const std::string& rsrc) {
    std::string h(128, '\0');
    h[1] = static_cast<char>(name.size());
    h.replace(2, name.size(), name);
    h.replace(65, 8, "MidiMELD");
    auto put32 = [&](size_t at, size_t v) {
        for (int i = 0; i < 4; i++) h[at + static_cast<size_t>(i)] = static_cast<char>(v >> (24 - 8 * i));
    };
    put32(83, data.size());
    put32(87, rsrc.size());
    auto pad = [](std::string s) { return s.append((128 - s.size() % 128) % 128, '\0'); };
    return h + pad(data) + pad(rsrc);
}

TEST_F(DecodeTest, BinHexDataForkFromMacutils) {
    if (!have_tool("binhex")) GTEST_SKIP() << "binhex (macutils) is not installed";
    url_test::TempDir t;
    for (size_t n : {0u, 1u, 300u, 9000u}) {
        SCOPED_TRACE(n);
        // Runs of 0x90 and of other bytes: the encoder codes them as runs.
        const std::string data = sample_bytes(n, 5);
        std::string path = t.file("song.mid", data);
        std::string text = run_tool({"binhex", "-d", "song.mid"}, "", t.path).out;
        size_t colon = text.find("\n:");
        ASSERT_NE(colon, std::string::npos) << text;
        const std::string body = text.substr(colon + 2);
        expect_decodes(hqx_data, body, data);
    }
}

TEST_F(DecodeTest, BinHexImageMatchesHexbin) {
    if (!have_tool("binhex") || !have_tool("hexbin")) GTEST_SKIP() << "macutils is not installed";
    url_test::TempDir t;
    const std::string data = sample_bytes(1000, 9), rsrc = sample_bytes(333, 11);
    t.file("song.bin", macbinary("song.mid", data, rsrc));
    std::string text = run_tool({"binhex", "song.bin"}, "", t.path).out;
    size_t colon = text.find("\n:");
    ASSERT_NE(colon, std::string::npos) << text;
    std::string image = decode(hqx_image, text.substr(colon + 1 + 1));
    std::string oracle = run_tool({"hexbin", "-s"}, text).out;
    ASSERT_EQ(image.size(), 128u + 1024u + 384u);
    ASSERT_EQ(oracle.size(), image.size());
    EXPECT_EQ(image.substr(128), oracle.substr(128)) << "forks and their padding";
    EXPECT_EQ(image.substr(128, data.size()), data);
    EXPECT_EQ(image.substr(128 + 1024, rsrc.size()), rsrc);
    // The header fields the image carries: name, type, creator, flags, lengths.
    for (auto [from, len] : {std::pair{1, 64}, {65, 10}, {83, 8}})
        EXPECT_EQ(image.substr(from, len), oracle.substr(from, len)) << "header bytes " << from;
    EXPECT_EQ(decode_bytes(hqx_image, text.substr(colon + 2)), image);
}

TEST_F(DecodeTest, BinHexCutShortEndsTheData) {
    // Header of a 10-byte data fork, then the text ends after a few bytes.
    if (!have_tool("binhex")) GTEST_SKIP() << "binhex (macutils) is not installed";
    url_test::TempDir t;
    t.file("a", "0123456789");
    std::string text = run_tool({"binhex", "-d", "a"}, "", t.path).out;
    std::string body = text.substr(text.find("\n:") + 2);
    std::string whole = decode(hqx_data, body);
    ASSERT_EQ(whole, "0123456789");
    for (size_t cut = 0; cut < body.size(); cut++) {
        std::string part = decode(hqx_data, body.substr(0, cut));
        EXPECT_EQ(part, whole.substr(0, part.size())) << cut;
    }
}

TEST_F(DecodeTest, CloseClosesTheReaderOnlyWhenAsked) {
    static int closes;
    closes = 0;
    auto counting_close = [](mldn_struct* cc, url_stream* u) {
        closes++;
        url_test::fake_close(cc, u);
    };
    for (int autoclose : {0, 1}) {
        url_stream* r = url_test::open_fake(c, "TWlkaQ==");
        r->url_close = counting_close;
        url_stream* d = url_b64decode_open(c, r, autoclose);
        EXPECT_EQ(d->type, url_type_b64decode);
        EXPECT_EQ(url_test::read_all(c, d), "Midi");
        url_close(c, d);
        EXPECT_EQ(closes, autoclose);
        if (!autoclose) url_close(c, r);
        closes = 0;
    }
}

}  // namespace
