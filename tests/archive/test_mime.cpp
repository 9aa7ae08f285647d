// The MIME mail reader. Mails are written by Python's email package where it
// writes the form (multipart, base64, quoted-printable, names in headers),
// by hand for the forms it does not, with uuencode lines from binascii and
// BinHex text from macutils' binhex.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/url.h"
#include "tests/core/url_test_support.h"
#include "tests/input/message_capture.h"
#include "tests/support/arc_tools.h"
#include "tests/support/lzh_support.h"
#include "tests/support/test_context.h"

using arc_tools::have_tool;
using arc_tools::python;

namespace {

struct member {
    std::string name;
    int comptype;
    std::string data;  // as read through the member stream ("<none>" when it cannot be opened)
};

class MimeTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        url_test::register_kinds(c);
        if (!have_tool("python3")) GTEST_SKIP() << "python3 is not installed";
    }
    // The members of a mail written to a .mime file, each read back.
    std::vector<member> members(const std::string& mail) {
        std::string path = t.file("m" + std::to_string(++files) + ".mime", mail);
        std::vector<member> out;
        arc_filelist_node* node = regist_archive(c, path.c_str());
        if (node == nullptr) return out;
        for (entry_node* e = node->entry_list; e != nullptr; e = e->next) {
            member m{e->name, e->comptype, "<none>"};
            if (url_stream* u = url_arc_open(c, (path + "#" + e->name).c_str())) {
                m.data = url_test::read_all(c, u);
                url_close(c, u);
            }
            out.push_back(m);
        }
        return out;
    }
    std::vector<std::string> names(const std::vector<member>& ms) {
        std::vector<std::string> v;
        for (const member& m : ms) v.push_back(m.name);
        return v;
    }
    url_test::TempDir t;
    int files = 0;
};

const std::string song = arc_tools::sample_bytes(3000, 41);

// A Python program's mail on standard output; the song is on its input.
std::string email(const std::string& body) {
    return python("import sys\n"
                  "from email.mime.multipart import MIMEMultipart\n"
                  "from email.mime.application import MIMEApplication\n"
                  "from email.mime.audio import MIMEAudio\n"
                  "from email.mime.text import MIMEText\n"
                  "from email.mime.base import MIMEBase\n"
                  "from email import encoders\n"
                  "song = sys.stdin.buffer.read()\n" +
                      body + "sys.stdout.write(m.as_string())\n",
                  song);
}

TEST_F(MimeTest, MultipartWithAPreambleAndBase64Parts) {
    std::string mail = email(
        "m = MIMEMultipart()\n"
        "m['Subject'] = 'songs'\n"
        "m.preamble = 'This is a multi-part message in MIME format.'\n"
        "for n in ('a.mid', 'b.mid'):\n"
        "    p = MIMEApplication(song[:1000] if n == 'a.mid' else song, Name=n)\n"
        "    p.add_header('Content-Disposition', 'attachment', filename=n)\n"
        "    m.attach(p)\n");
    std::vector<member> ms = members(mail);
    ASSERT_EQ(names(ms), (std::vector<std::string>{"part1", "a.mid", "b.mid"}));
    EXPECT_EQ(ms[0].data.find("This is a multi-part message"), 0u);
    EXPECT_EQ(ms[1].data, song.substr(0, 1000));
    EXPECT_EQ(ms[2].data, song);
    // Behind a MacBinary header the mail reads the same.
    std::vector<member> mb = members(std::string(128, '\0') + mail);
    ASSERT_EQ(names(mb), names(ms));
    EXPECT_EQ(mb[2].data, song);
}

TEST_F(MimeTest, MailNamedByItsPrefix) {
    // A mail file of any name, marked "mail:" or "mime:".
    const std::string box = t.file("inbox", "Content-Type: multipart/mixed; boundary=b\n\n--b\n"
                                            "Content-Disposition: attachment; filename=\"a.mid\"\n"
                                            "Content-Transfer-Encoding: base64\n\nTWlkaQ==\n--b--\n");
    for (const char* mark : {"mail:", "mime:"}) {
        url_stream* u = url_arc_open(c, (mark + box + "#A.MID").c_str());
        ASSERT_NE(u, nullptr) << mark;
        EXPECT_EQ(url_test::read_all(c, u), "Midi");
        url_close(c, u);
    }
    std::string name = "mail:" + box;
    char* in[] = {name.data()};
    int n = 1;
    char** out = expand_archive_names(c, &n, in);
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(n, 2);
    EXPECT_EQ(std::string(out[1]), name + "#a.mid");
    std::free(out[0]);
    std::free(out);
}

TEST_F(MimeTest, NamesFromEveryHeaderThatGivesOne) {
    // The name parameter of Content-Type without a Content-Disposition, in
    // any place among the parameters; header names in any case.
    std::string mail = email(
        "m = MIMEMultipart()\n"
        "p = MIMEAudio(song, 'midi', name='x.mid')\n"
        "m.attach(p)\n"
        "q = MIMEBase('audio', 'midi')\n"
        "q.set_payload(song[:10])\n"
        "encoders.encode_base64(q)\n"
        "q.set_param('charset', 'us-ascii')\n"
        "q.set_param('name', 'y.mid')\n"
        "m.attach(q)\n");
    std::vector<member> ms = members(mail);
    ASSERT_EQ(names(ms), (std::vector<std::string>{"part1", "x.mid", "y.mid"}));
    EXPECT_EQ(ms[1].data, song);
    EXPECT_EQ(ms[2].data, song.substr(0, 10));

    std::string hand =
        "content-type: Multipart/Mixed; charset=us-ascii; BOUNDARY=XyZ\n\n"
        "--XyZ\n"
        "CONTENT-DISPOSITION: attachment; filename=bare.mid\n"
        "Content-Transfer-Encoding: BASE64\n\n"
        "TWlkaQ==\n"
        "--XyZ--\n";
    ms = members(hand);
    ASSERT_EQ(names(ms), (std::vector<std::string>{"part1", "bare.mid"}));
    EXPECT_EQ(ms[1].data, "Midi") << "encoding names are not case sensitive";
}

TEST_F(MimeTest, QuotedPrintableUuencodeAndBinHexParts) {
    // Quoted-printable with line-end bytes escaped too (binary data), and a
    // text part holding a uuencoded file after its begin line.
    std::string mail = email(
        "import binascii\n"
        "def qp(part):\n"
        "    part.set_payload(binascii.b2a_qp(part.get_payload(decode=True), istext=False).decode())\n"
        "    part['Content-Transfer-Encoding'] = 'quoted-printable'\n"
        "m = MIMEMultipart()\n"
        "m.attach(MIMEApplication(song, _encoder=qp, Name='q.mid'))\n"
        "uu = ''.join(binascii.b2a_uu(song[i:i + 45]).decode() for i in range(0, len(song), 45))\n"
        "m.attach(MIMEText('see the song below\\n\\nbegin 644 u.mid\\n' + uu + '`\\nend\\n'))\n");
    std::vector<member> ms = members(mail);
    ASSERT_EQ(names(ms), (std::vector<std::string>{"part1", "q.mid", "u.mid"}));
    EXPECT_EQ(ms[1].data, song);
    EXPECT_EQ(ms[2].data, song);

    if (!have_tool("binhex")) GTEST_SKIP() << "binhex (macutils) is not installed";
    t.file("h.mid", song);
    std::string hqx = arc_tools::run_tool({"binhex", "-d", "h.mid"}, "", t.path).out;
    std::string text = "Content-Type: multipart/mixed; boundary=\"b1\"\n\n--b1\nContent-Type: text/plain\n\n" + hqx +
                       "\n--b1--\n";
    ms = members(text);
    ASSERT_EQ(names(ms), (std::vector<std::string>{"part1", "part2"}));
    EXPECT_EQ(ms[1].data, song) << "the data fork";
}

TEST_F(MimeTest, NestedMultipartsAndArchivesInParts) {
    // An LHa archive part contributes its members; a zip part that holds
    // none adds nothing and the parse goes on.
    std::string lzh = lzh_support::lzh_header(2, "-lh0-", "in1.mid", "first", 5, 0) +
                      lzh_support::lzh_header(2, "-lh0-", "in2.mid", "second", 6, 0) + std::string(1, '\0');
    std::string mail = arc_tools::run_tool({"python3", "-c",
                                            "import sys\n"
                                            "from email.mime.multipart import MIMEMultipart\n"
                                            "from email.mime.application import MIMEApplication\n"
                                            "lzh = sys.stdin.buffer.read()\n"
                                            "m = MIMEMultipart()\n"
                                            "inner = MIMEMultipart()\n"
                                            "inner.attach(MIMEApplication(b'inner', Name='i.mid'))\n"
                                            "m.attach(inner)\n"
                                            "m.attach(MIMEApplication(lzh, Name='songs.lzh'))\n"
                                            "m.attach(MIMEApplication(b'not a zip', Name='empty.zip'))\n"
                                            "m.attach(MIMEApplication(b'last', Name='z.mid'))\n"
                                            "sys.stdout.write(m.as_string())\n"},
                                           lzh)
                           .out;
    std::vector<member> ms = members(mail);
    // part1: the outer preamble; part2: the inner preamble; part4: what lies
    // between the inner closing boundary and the next outer one.
    ASSERT_EQ(names(ms), (std::vector<std::string>{"part1", "part2", "i.mid", "part4", "in1.mid", "in2.mid", "z.mid"}));
    EXPECT_EQ(ms[2].data, "inner");
    EXPECT_EQ(ms[4].data, "first");
    EXPECT_EQ(ms[5].data, "second");
    EXPECT_EQ(ms[6].data, "last");
}

TEST_F(MimeTest, GzipBodiesAndSingleParts) {
    const std::string gz =
        python("import sys, gzip\nsys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))\n", song);
    std::string mail = arc_tools::run_tool({"python3", "-c",
                                            "import sys\n"
                                            "from email.mime.multipart import MIMEMultipart\n"
                                            "from email.mime.application import MIMEApplication\n"
                                            "m = MIMEMultipart()\n"
                                            "m.attach(MIMEApplication(sys.stdin.buffer.read(), Name='x.mid.gz'))\n"
                                            "sys.stdout.write(m.as_string())\n"},
                                           gz)
                           .out;
    std::string path = t.file("gz.mime", mail);
    arc_filelist_node* node = regist_archive(c, path.c_str());
    ASSERT_NE(node, nullptr);
    entry_node* e = node->entry_list->next;
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "x.mid");
    EXPECT_EQ(e->comptype, comp_deflated);
    EXPECT_EQ(e->origsize, -1);
    EXPECT_EQ(e->compsize, static_cast<int64_t>(gz.size()) - 10) << "what stands behind the gzip header is kept";
    url_stream* u = url_arc_open(c, (path + "#x.mid").c_str());
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(url_test::read_all(c, u), song) << "inflated behind the gzip header";
    url_close(c, u);

    // A mail without parts is one member: its body.
    std::vector<member> ms = members("Subject: hello\nFrom: a@b\n\nJust text.\n");
    ASSERT_EQ(names(ms), std::vector<std::string>{"part1"});
    EXPECT_EQ(ms[0].data, "Just text.\n");
}

// Parts are decoded as they are read. A BinHex part whose run lengths make
// it far longer than its text is kept, deflated, when it is an ordinary
// part; a gzip part of that kind is left out and a zip part cut where it
// passes eight times its text, each told. A stored member of a zip part is
// read back as it was written.
TEST_F(MimeTest, PartsThatRunOutAreBoundedAndStoredZipMembersKept) {
    // Each BinHex part: a zero and 8192 runs of 254 more (about 2 MB from
    // 22 KB of text). The zip part is a stored member of those zeros.
    const std::string program = R"PY(
import base64, io, struct, sys, zipfile
alphabet = b'!"#$%&\'()*+,-012345689@ABCDEFGHIJKLMNPQRSTUVXYZ[`abcdefhijklmpqr'
def esc(b):
    return b.replace(b'\x90', b'\x90\x00')
runs = 8192
zeros_len = 1 + 254 * runs
zeros = b'\0' + b'\x90\xff' * runs
def binhex(part_name, fork, fork_len):
    head = bytes([len(part_name)]) + part_name + b'\0TEXTttxt\0\0' + struct.pack('>II', fork_len, 0) + b'\0\0'
    raw = esc(head) + fork + b'\0\0\0\0'
    raw += bytes(-len(raw) % 3)
    out = bytearray()
    for i in range(0, len(raw), 3):
        v = int.from_bytes(raw[i:i + 3], 'big')
        out += bytes(alphabet[(v >> s) & 63] for s in (18, 12, 6, 0))
    lines = b'\n'.join(out[i:i + 64] for i in range(0, len(out), 64))
    return (b'--b1\nContent-Type: application/mac-binhex40; name="' + part_name + b'"\n\n'
            b'(This file must be converted with BinHex 4.0)\n\n:' + lines + b':\n\n')
name = b'z.mid'
local = struct.pack('<IHHHHHIIIHH', 0x04034b50, 10, 0, 0, 0, 0x21, 0, zeros_len, zeros_len, len(name), 0) + name
central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014b50, 10, 10, 0, 0, 0, 0x21, 0, zeros_len, zeros_len,
                      len(name), 0, 0, 0, 0, 0, 0) + name
tail = central + struct.pack('<IHHHHIIH', 0x06054b50, 0, 0, 1, 1, len(central), len(local) + zeros_len, 0)
song = sys.stdin.buffer.read()
zbuf = io.BytesIO()
with zipfile.ZipFile(zbuf, 'w', zipfile.ZIP_STORED) as zf:
    zf.writestr('stored.mid', song)
    zf.writestr(zipfile.ZipInfo('deflated.mid'), song, zipfile.ZIP_DEFLATED)
mail = (b'Content-Type: multipart/mixed; boundary="b1"\n\n' +
        binhex(b'runs.mid', zeros, zeros_len) +
        binhex(b'runs.mid.gz', zeros, zeros_len) +
        binhex(b'runs.zip', esc(local) + zeros + esc(tail), len(local) + zeros_len + len(tail)) +
        b'--b1\nContent-Type: application/zip; name="songs.zip"\nContent-Transfer-Encoding: base64\n\n' +
        base64.encodebytes(zbuf.getvalue()) + b'\n--b1--\n')
sys.stdout.buffer.write(mail)
)PY";
    std::string mail = python(program, song);
    ASSERT_GT(mail.size(), 60000u);
    message_capture mc(c);
    c->arclib->arc->arc_error_handler = [](mldn_struct* cc, const char* m) { cmsg(cc, msg_warning, 0, "%s", m); };
    std::vector<member> ms = members(mail);
    c->arclib->arc->arc_error_handler = nullptr;
    ASSERT_EQ(names(ms), (std::vector<std::string>{"part1", "runs.mid", "stored.mid", "deflated.mid"}));
    EXPECT_EQ(ms[1].data, std::string(1 + 254 * 8192, '\0'));
    EXPECT_EQ(ms[2].comptype, comp_deflated) << "stored data are deflated as they are read";
    EXPECT_EQ(ms[2].data, song);
    EXPECT_EQ(ms[3].data, song);
    std::vector<std::string> told;
    for (const auto& m : mc.messages()) told.push_back(m.text);
    const std::string mail_path = t.path + "/m1.mime";
    ASSERT_GE(told.size(), 2u);
    EXPECT_EQ(told[0].rfind(mail_path + ": runs.mid.gz: decodes to more than ", 0), 0u) << told[0];
    EXPECT_EQ(told[1].rfind(mail_path + ": runs.zip: decodes to more than ", 0), 0u) << told[1];
}

}  // namespace
