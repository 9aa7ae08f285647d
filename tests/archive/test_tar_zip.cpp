// tar and zip archives made by Python's tarfile and zipfile and by the zip
// tool: member lists in archive order, patterns, members opened as streams,
// data descriptors, damaged headers, and names that must never run.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/arclib.h"
#include "core/common.h"
#include "core/fileio.h"
#include "core/url.h"
#include "tests/archive/archive_test_support.h"
#include "tests/core/url_test_support.h"
#include "tests/input/message_capture.h"
#include "tests/support/test_context.h"

using namespace arc_test;
using url_test::TempDir;

namespace {

// Members every archive of the tests holds, in this order.
struct member {
    std::string name;
    std::string data;
};

std::vector<member> sample_members() {
    return {
        {"song.mid", text_bytes(1000, 4)},
        {"sub/Deep.MID", random_bytes(513, 5)},
        {"empty.mid", ""},
        {std::string(60, 'd') + "/" + std::string(70, 'n') + ".mid", text_bytes(3000, 6)},  // over 100 bytes
        {"big.mid", text_bytes(100000, 7) + random_bytes(40000, 8)},  // past the 32 KiB window
    };
}

// A Python list literal of the members: [(name, bytes), ...].
std::string py_members(const std::vector<member>& ms) {
    std::string s = "[";
    for (const member& m : ms) {
        s += "('" + m.name + "', bytes.fromhex('";
        static const char* hex = "0123456789abcdef";
        for (unsigned char ch : m.data) {
            s += hex[ch >> 4];
            s += hex[ch & 15];
        }
        s += "')),";
    }
    return s + "]";
}

// Writes an archive with Python; `body` sees `members`, `out` (the file name)
// and the modules.
void make_archive(const std::string& out, const std::string& body, const std::vector<member>& ms) {
    std::string prog = "import sys, io, tarfile, zipfile, gzip, time\n"
                       "members = " + py_members(ms) + "\n"
                       "out = '" + out + "'\n" + body;
    bool ok = false;
    python(prog, "", &ok);
    ASSERT_TRUE(ok) << body;
}

// The Python lines that write `members` into a tar archive opened with the
// given arguments after the file name.
std::string tar_body(const std::string& open_args) {
    return "with tarfile.open(out, " + open_args +
           ") as tf:\n"
           "    for name, data in members:\n"
           "        ti = tarfile.TarInfo(name)\n"
           "        ti.size = len(data)\n"
           "        tf.addfile(ti, io.BytesIO(data))\n";
}

class TarZipTest : public ContextTest {
protected:
    TempDir t;
    void SetUp() override {
        ContextTest::SetUp();
        url_test::register_kinds(c);
    }
    std::vector<std::string> expand(const std::string& name) {
        std::string copy = name;
        char* names[1] = {copy.data()};
        int n = 1;
        char** out = expand_archive_names(c, &n, names);
        std::vector<std::string> v;
        for (int i = 0; i < n; i++) v.emplace_back(out[i]);
        if (out != nullptr) {
            std::free(out[0]);
            std::free(out);
        }
        return v;
    }
    // The whole member, read through the member stream; "<none>" when it
    // does not open.
    std::string member_data(const std::string& name, long step = 4096) {
        url_stream* u = url_arc_open(c, name.c_str());
        if (u == nullptr) return "<none>";
        std::string s;
        std::vector<char> buf(static_cast<size_t>(step));
        long n;
        while ((n = url_read(c, u, buf.data(), step)) > 0) s.append(buf.data(), static_cast<size_t>(n));
        EXPECT_EQ(n, 0) << name;
        EXPECT_EQ(url_read(c, u, buf.data(), step), 0) << name;
        url_close(c, u);
        return s;
    }
    void expect_members(const std::string& archive, const std::vector<member>& ms) {
        std::vector<std::string> want;
        for (const member& m : ms) want.push_back(archive + "#" + m.name);
        EXPECT_EQ(expand(archive), want) << archive;
        for (const member& m : ms) {
            EXPECT_TRUE(member_data(archive + "#" + m.name) == m.data) << archive << "#" << m.name;
            EXPECT_TRUE(member_data(archive + "#" + m.name, 1) == m.data) << archive << "#" << m.name;
        }
    }
};

}  // namespace

TEST_F(TarZipTest, TarArchivesOfEveryFormat) {
    std::vector<member> ms = sample_members();
    struct row {
        const char* file;
        const char* body;
    } rows[] = {
        {"ustar.tar", "fmt = tarfile.USTAR_FORMAT\nmode = 'w'\n"},
        {"gnu.tar", "fmt = tarfile.GNU_FORMAT\nmode = 'w'\n"},
        {"pax.tar", "fmt = tarfile.PAX_FORMAT\nmode = 'w'\n"},
        {"gnu.tgz", "fmt = tarfile.GNU_FORMAT\nmode = 'w:gz'\n"},
        {"pax.tar.gz", "fmt = tarfile.PAX_FORMAT\nmode = 'w:gz'\n"},
    };
    const std::string writer =
        "with tarfile.open(out, mode, format=fmt) as tf:\n"
        "    d = tarfile.TarInfo('sub')\n"
        "    d.type = tarfile.DIRTYPE\n"
        "    tf.addfile(d)\n"
        "    for name, data in members:\n"
        "        ti = tarfile.TarInfo(name)\n"
        "        ti.size = len(data)\n"
        "        tf.addfile(ti, io.BytesIO(data))\n";
    for (const row& r : rows) {
        std::string path = t.path + "/" + r.file;
        std::string body = r.body + writer;
        make_archive(path, body, ms);
        SCOPED_TRACE(r.file);
        expect_members(path, ms);
    }
    // A MacBinary header in front: the same members, 128 bytes later.
    std::string plain = read_file(t.path + "/gnu.tar");
    write_file(t.path + "/mac.tar", std::string(128, '\0') + plain);
    expect_members(t.path + "/mac.tar", ms);
}

TEST_F(TarZipTest, ZipArchivesFromPythonAndTheZipTool) {
    std::vector<member> ms = sample_members();
    std::string zip = t.path + "/py.zip";
    make_archive(zip,
                 "with zipfile.ZipFile(out, 'w') as zf:\n"
                 "    zf.writestr('sub/', b'')\n"
                 "    for i, (name, data) in enumerate(members):\n"
                 "        zf.writestr(name, data, zipfile.ZIP_DEFLATED if i % 2 else zipfile.ZIP_STORED)\n",
                 ms);
    expect_members(zip, ms);

    // Written to a stream that cannot seek: every size comes after its data
    // in a data descriptor.
    std::string streamed = t.path + "/streamed.zip";
    make_archive(streamed,
                 "class Pipe(io.RawIOBase):\n"
                 "    def __init__(self, f): self.f = f\n"
                 "    def writable(self): return True\n"
                 "    def write(self, b): return self.f.write(b)\n"
                 "with open(out, 'wb') as f:\n"
                 "    with zipfile.ZipFile(Pipe(f), 'w') as zf:\n"
                 "        for i, (name, data) in enumerate(members):\n"
                 "            zi = zipfile.ZipInfo(name)\n"
                 "            zi.compress_type = zipfile.ZIP_DEFLATED if i % 2 == 0 else zipfile.ZIP_STORED\n"
                 "            with zf.open(zi, 'w') as w:\n"
                 "                w.write(data)\n",
                 ms);
    expect_members(streamed, ms);

    if (access("/usr/bin/zip", X_OK) != 0) GTEST_SKIP() << "the zip tool is not installed (scripts/deps.d)";
    std::string src = t.sub("src");
    for (const member& m : ms) {
        std::string p = src + "/" + m.name;
        std::system(("mkdir -p \"$(dirname '" + p + "')\"").c_str());
        write_file(p, m.data);
    }
    std::string tool = t.path + "/tool.zip";
    std::string list;
    for (const member& m : ms) list += " '" + m.name + "'";
    ASSERT_EQ(std::system(("cd " + src + " && zip -q -X " + tool + list).c_str()), 0);
    expect_members(tool, ms);
    // From standard input to a pipe: the member "-" with a data descriptor.
    std::string piped = t.path + "/piped.zip";
    ASSERT_EQ(std::system(("zip -q - - < " + src + "/big.mid | cat > " + piped).c_str()), 0);
    expect_members(piped, {{"-", ms[4].data}});
}

TEST_F(TarZipTest, PatternsAndNames) {
    std::string dir = t.sub("a#b");  // an archive name may hold "#" itself
    std::string zip = dir + "/a.zip";
    make_archive(zip,
                 "with zipfile.ZipFile(out, 'w') as zf:\n"
                 "    for name, data in members:\n"
                 "        zf.writestr(name, data)\n",
                 {{"x.mid", "first"}, {"X.MID", "second"}, {"notes.txt", "text"}});
    EXPECT_EQ(expand(zip + "#*.MID"), (std::vector<std::string>{zip + "#x.mid", zip + "#X.MID"}));
    EXPECT_EQ(expand(zip + "#[!x]*"), (std::vector<std::string>{zip + "#notes.txt"}));
    EXPECT_EQ(expand(zip + "#"), std::vector<std::string>{});  // only a member without a name
    EXPECT_EQ(expand(zip + "#nothing*"), std::vector<std::string>{});
    // Case is ignored; of two names that differ only in case the first wins.
    EXPECT_EQ(member_data(zip + "#X.mid"), "first");
    EXPECT_EQ(member_data(zip + "#notes.TXT"), "text");
    EXPECT_EQ(member_data(zip + "#missing.mid"), "<none>");
    // A name whose key is no archive is passed on whole.
    EXPECT_EQ(expand(t.path + "/notes.txt#x"), std::vector<std::string>{t.path + "/notes.txt#x"});
    // Named twice, parsed once.
    expand(zip);
    int registered = 0;
    for (arc_filelist_node* a = c->arclib->arc->arc_filelist; a != nullptr; a = a->next) registered++;
    EXPECT_EQ(registered, 1);

    // Archives inside a directory expand into their members.
    std::string songs = t.sub("songs");
    make_archive(songs + "/in.tar",
                 tar_body("'w'"),
                 {{"t.mid", "tar member"}});
    write_file(songs + "/plain.mid", "plain");
    std::vector<std::string> got = expand(songs + "/");
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{songs + "/in.tar#t.mid", songs + "/plain.mid"}));
}

TEST_F(TarZipTest, MembersThatCannotBeDecodedAreListedOnly) {
    // Method 1 (shrunk) and 7 (tokenized) are listed; method 9 ends the list.
    std::string zip =
        t.file("methods.zip", zip_local(0, "a.mid", "aaaa") + zip_local(1, "shrunk.mid", "0123456789") +
                                  zip_local(7, "tokens.mid", "xy") + zip_local(9, "d64.mid", "zz") +
                                  zip_local(0, "after.mid", "bb"));
    EXPECT_EQ(expand(zip), (std::vector<std::string>{zip + "#a.mid", zip + "#shrunk.mid", zip + "#tokens.mid"}));
    EXPECT_EQ(member_data(zip + "#a.mid"), "aaaa");
    EXPECT_EQ(member_data(zip + "#shrunk.mid"), "<none>");
    EXPECT_EQ(member_data(zip + "#tokens.mid"), "<none>");
}

// Sizes and numbers from damaged headers end the list with a warning; the
// members before stay.
TEST_F(TarZipTest, DamagedHeadersEndTheList) {
    std::string good = t.path + "/good.tar";
    make_archive(good,
                 tar_body("'w', format=tarfile.USTAR_FORMAT"),
                 {{"one.mid", "1111"}, {"two.mid", "2222"}, {"three.mid", "3333"}});
    std::string tar = read_file(good);
    // The second header starts at 1024; its size field at 1024 + 124.
    auto with_size = [&](const std::string& field) {
        std::string s = tar;
        s.replace(1024 + 124, 12, field);
        // The checksum must still match for the size to be looked at.
        unsigned sum = 0;
        for (int i = 0; i < 512; i++) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(s[1024 + i]);
        char cks[8];
        std::snprintf(cks, sizeof cks, "%06o", sum);
        s.replace(1024 + 148, 8, std::string(cks, 6) + std::string("\0 ", 2));
        return s;
    };
    message_capture mc(c);
    c->arclib->arc->arc_error_handler = [](mldn_struct* cc, const char* m) { cmsg(cc, msg_warning, 0, "%s", m); };
    struct row {
        const char* what;
        std::string data;
        const char* warning;
    } rows[] = {
        {"past the end", with_size("77777777777\0"), "member data past the end of the archive"},
        {"a bad digit", with_size("0000000009\0 "), "bad size field in the tar header"},
        {"base-256", with_size(std::string("\x80\0\0\0\0\0\0\0\0\0\x10\0", 12)), "bad size field in the tar header"},
    };
    int i = 0;
    for (const row& r : rows) {
        std::string name = t.file("bad" + std::to_string(i++) + ".tar", r.data);
        mc.clear();
        EXPECT_EQ(expand(name), std::vector<std::string>{name + "#one.mid"}) << r.what;
        ASSERT_FALSE(mc.messages().empty()) << r.what;
        EXPECT_EQ(mc.messages().back().text, name + ": two.mid: " + r.warning);
    }
    // The same damage in a compressed tar, where nothing tells the size of
    // the data in advance.
    bool ok = false;
    std::string gz = python("import sys, gzip\nsys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read()))\n",
                            rows[0].data, &ok);
    std::string tgz = t.file("bad.tgz", gz);
    EXPECT_EQ(expand(tgz), std::vector<std::string>{tgz + "#one.mid"});

    // zip: a compressed size past the end.
    std::string zip = t.path + "/z.zip";
    make_archive(zip,
                 "with zipfile.ZipFile(out, 'w') as zf:\n"
                 "    for name, data in members:\n"
                 "        zf.writestr(name, data)\n",
                 {{"one.mid", "1111"}, {"two.mid", "2222"}});
    std::string z = read_file(zip);
    size_t second = z.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    z.replace(second + 18, 4, std::string("\xff\xff\xff\x7f", 4));
    std::string badzip = t.file("bad.zip", z);
    mc.clear();
    EXPECT_EQ(expand(badzip), std::vector<std::string>{badzip + "#one.mid"});
    ASSERT_FALSE(mc.messages().empty());
    EXPECT_EQ(mc.messages().back().text, badzip + ": two.mid: member data past the end of the archive");
    c->arclib->arc->arc_error_handler = nullptr;
}

// A member larger than the single-allocation cap, held deflated in memory.
TEST_F(TarZipTest, LargeMemberOfACompressedTar) {
    std::string big = repetitive_bytes(9 << 20);
    std::string tgz = t.path + "/big.tgz";
    make_archive(tgz,
                 tar_body("'w:gz'"),
                 {{"big.mid", big}, {"after.mid", "after"}});
    EXPECT_EQ(expand(tgz), (std::vector<std::string>{tgz + "#big.mid", tgz + "#after.mid"}));
    EXPECT_TRUE(member_data(tgz + "#big.mid", 65536) == big);
    EXPECT_EQ(member_data(tgz + "#after.mid"), "after");
}

// Member names are file data: they never run as commands.
TEST_F(TarZipTest, MemberNamesNeverRun) {
    std::string tar = t.path + "/evil.tar";
    make_archive(tar,
                 tar_body("'w'"),
                 {{"x; touch PWNED |", "MThd"}, {"ok.mid", "fine"}});
    // A member that cannot be decoded is not opened as a member at all: its
    // name alone is left to open.
    std::string zip = t.file("evil.zip", zip_local(1, "y; touch PWNED |", "0123456789"));
    url_test::CwdGuard cwd(t.path);
    std::vector<std::string> names = expand(tar);
    ASSERT_EQ(names.size(), 2u);
    std::vector<std::string> all = names;
    for (const std::string& n : expand(zip)) all.push_back(n);
    ASSERT_EQ(all.size(), 3u);
    for (const std::string& n : all) {
        tf_handle* tf = open_file(c, n.c_str(), 1, 0);
        if (tf != nullptr) {
            char buf[16];
            tf_read(c, buf, 1, sizeof buf, tf);
            close_file(c, tf);
        }
    }
    EXPECT_FALSE(url_test::exists(t.path + "/PWNED"));
    // The marked name still opens the member.
    tf_handle* tf = open_file(c, names[0].c_str(), 1, 0);
    ASSERT_NE(tf, nullptr) << names[0];
    char buf[8] = {0};
    EXPECT_EQ(tf_read(c, buf, 1, 4, tf), 4);
    EXPECT_EQ(std::string(buf, 4), "MThd");
    close_file(c, tf);
    EXPECT_FALSE(url_test::exists(t.path + "/PWNED"));
}
