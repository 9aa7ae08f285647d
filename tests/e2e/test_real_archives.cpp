// Real songs packed by the outside tools (Python's gzip, tarfile, zipfile
// and email, zip, jlha) and played out of the archive by the real binary:
// each member must give, byte for byte, the WAV file that the plain song
// gives. A real tracker module takes the same road once.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/core/url_test_support.h"
#include "tests/e2e/real_songs.h"
#include "tests/support/arc_song.h"
#include "tests/support/arc_tools.h"
#include "tests/support/test_context.h"
#include "tests/tracker/real_modules.h"

namespace {

enum class form { gzip, tar, tgz, zip_deflated, zip_stored, lha_lh5, lha_lh6, mime_base64, mime_qp };

const char* form_name(form f) {
    switch (f) {
        case form::gzip: return "Gzip";
        case form::tar: return "Tar";
        case form::tgz: return "Tgz";
        case form::zip_deflated: return "ZipDeflated";
        case form::zip_stored: return "ZipStored";
        case form::lha_lh5: return "LhaLh5";
        case form::lha_lh6: return "LhaLh6";
        case form::mime_base64: return "MimeBase64";
        case form::mime_qp: return "MimeQuotedPrintable";
    }
    return "";
}

// The tool that makes a form, for the skip message when it is missing.
const char* form_tool(form f) {
    switch (f) {
        case form::zip_deflated: return "zip";
        case form::lha_lh5:
        case form::lha_lh6: return "jlha";
        default: return "python3";
    }
}

// Archives of a song and, ahead of it, another song (so that the member is
// found behind a neighbour, not just first), made in dir from the files
// song.mid and other.mid there. Returns the name to play; empty when the
// tool failed.
std::string pack(form f, const std::string& dir) {
    using arc_tools::run_tool;
    auto made = [&](const std::vector<std::string>& argv, const std::string& name) {
        return run_tool(argv, "", dir).status == 0 ? dir + "/" + name : std::string();
    };
    switch (f) {
        case form::gzip:
            return made({"python3", "-c",
                         "import gzip\n"
                         "with open('song.mid', 'rb') as s, gzip.GzipFile('song.mid.gz', 'wb', 9, mtime=0) as g:\n"
                         "    g.write(s.read())\n"},
                        "song.mid.gz");
        case form::tar:
        case form::tgz: {
            const bool gz = f == form::tgz;
            const std::string name = gz ? "a.tgz" : "a.tar";
            return made({"python3", "-c",
                         "import sys, tarfile\n"
                         "with tarfile.open(sys.argv[1], sys.argv[2]) as t:\n"
                         "    t.add('other.mid')\n"
                         "    t.add('song.mid')\n",
                         name, gz ? "w:gz" : "w"},
                        name + "#song.mid");
        }
        case form::zip_deflated:
            return made({"zip", "-q", "-X", "-9", "a.zip", "other.mid", "song.mid"}, "a.zip#song.mid");
        case form::zip_stored:
            return made({"python3", "-c",
                         "import zipfile\n"
                         "with zipfile.ZipFile('a.zip', 'w', zipfile.ZIP_STORED) as z:\n"
                         "    z.write('other.mid')\n"
                         "    z.write('song.mid')\n"},
                        "a.zip#song.mid");
        case form::lha_lh5:
            // The 8 KiB window of -lh5-, which the larger songs overrun many
            // times; -lh6-'s 32 KiB window only the largest.
            return made({"jlha", "-a", "a.lzh", "other.mid", "song.mid"}, "a.lzh#song.mid");
        case form::lha_lh6:
            return made({"jlha", "-a2o6", "a.lzh", "other.mid", "song.mid"}, "a.lzh#song.mid");
        case form::mime_base64:
        case form::mime_qp:
            return made({"python3", "-c",
                         "import binascii\n"
                         "from email.mime.application import MIMEApplication\n"
                         "from email.mime.audio import MIMEAudio\n"
                         "from email.mime.multipart import MIMEMultipart\n"
                         "from email.mime.text import MIMEText\n"
                         "song = open('song.mid', 'rb').read()\n"
                         "def qp(part):\n"
                         "    part.set_payload(binascii.b2a_qp(part.get_payload(decode=True), istext=False).decode())\n"
                         "    part['Content-Transfer-Encoding'] = 'quoted-printable'\n"
                         "m = MIMEMultipart()\n"
                         "m['Subject'] = 'songs'\n"
                         "m.attach(MIMEText('Two songs, the second twice.'))\n"
                         "m.attach(MIMEAudio(open('other.mid', 'rb').read(), 'midi', name='other.mid'))\n"
                         "m.attach(MIMEAudio(song, 'midi', name='song.mid'))\n"
                         "m.attach(MIMEApplication(song, _encoder=qp, Name='qp.mid'))\n"
                         "open('mail.mime', 'w').write(m.as_string())\n"},
                        f == form::mime_qp ? "mail.mime#qp.mid" : "mail.mime#song.mid");
    }
    return "";
}

// The songs played: the largest of the set, whose members overrun every
// window (the sanitizer build plays only that one), and the smallest few,
// which play quickly. Slots beyond the set skip.
constexpr int song_slots = 4;

std::string pick_song(const std::vector<std::string>& songs, int slot) {
    std::vector<std::pair<off_t, std::string>> by_size;
    for (const std::string& p : songs) {
        struct stat st {};
        by_size.emplace_back(stat(p.c_str(), &st) == 0 ? st.st_size : 0, p);
    }
    std::sort(by_size.begin(), by_size.end());
    if (static_cast<size_t>(slot) >= by_size.size()) return "";
    return slot == 0 ? by_size.back().second : by_size[static_cast<size_t>(slot) - 1].second;
}

// Renders name with the configuration and returns the WAV file; fails the
// test (empty result) when the program fails or the sanitizers speak. Four
// times the tempo at the lowest rate plays every event of the song in a
// small share of the samples: the bytes read are what is checked here.
std::string render(const std::string& cfg, const std::string& name, const std::string& out) {
    run_result r = run_melodune({"-c", cfg, "-T", "400", "-s", "4000", "-Ow", "-o", out, name},
                                {"MELODUNE_NO_START_DELAY=1"});
    EXPECT_EQ(r.status, 0) << name << "\n" << r.err;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("AddressSanitizer"), std::string::npos) << r.err;
    std::string wav = slurp(out);
    std::remove(out.c_str());
    return r.status == 0 ? wav : std::string();
}

class RealArchives : public ::testing::TestWithParam<std::tuple<int, form>> {};

TEST_P(RealArchives, MemberPlaysLikeThePlainSong) {
    const auto [slot, f] = GetParam();
#if defined(__SANITIZE_ADDRESS__)
    // Under the sanitizers one song shows every container's paths.
    if (slot != 0) GTEST_SKIP() << "the sanitizer build plays the largest song only";
#endif
    if (!arc_tools::have_tool(form_tool(f))) GTEST_SKIP() << form_tool(f) << " is not installed: no " << form_name(f) << " archive";
    const real_song_set& d = real_songs();
    if (d.songs.size() < 2 || d.cfg.empty())
        GTEST_SKIP() << "the real songs or the reference bank could not be fetched (no package download here)";
    const std::string song = pick_song(d.songs, slot);
    if (song.empty()) GTEST_SKIP() << "the package has too few songs";
    const std::string other = song == d.songs[0] ? d.songs[1] : d.songs[0];

    url_test::TempDir t;
    t.file("song.mid", slurp(song));
    t.file("other.mid", slurp(other));
    const std::string name = pack(f, t.path);
    ASSERT_FALSE(name.empty()) << form_tool(f) << " could not pack " << song;

    const std::string plain = render(d.cfg, t.path + "/song.mid", t.path + "/plain.wav");
    ASSERT_GT(arc_song::peak(plain), 1000) << song << " is not heard";
    const std::string packed = render(d.cfg, name, t.path + "/packed.wav");
    EXPECT_EQ(packed.size(), plain.size()) << name << " (" << song << ")";
    EXPECT_TRUE(packed == plain) << name << " (" << song << ")";
}

INSTANTIATE_TEST_SUITE_P(Openmsx, RealArchives,
                         ::testing::Combine(::testing::Range(0, song_slots),
                                            ::testing::Values(form::gzip, form::tar, form::tgz, form::zip_deflated,
                                                              form::zip_stored, form::lha_lh5, form::lha_lh6,
                                                              form::mime_base64, form::mime_qp)),
                         [](const ::testing::TestParamInfo<std::tuple<int, form>>& i) {
                             return std::string(form_name(std::get<1>(i.param))) + "_" + std::to_string(std::get<0>(i.param));
                         });

// A module of tecnoballz-data in a zip archive plays like the plain file.
TEST(RealArchivesModule, ZippedModulePlaysLikeThePlainFile) {
    if (!arc_tools::have_tool("zip")) GTEST_SKIP() << "zip is not installed: no zip archive";
    const real_module* mod = nullptr;
    for (const real_module& m : real_modules())
        if (m.name == "high-score.mod" && m.path.find("/tecnoballz-data/") != std::string::npos) mod = &m;
    if (mod == nullptr) GTEST_SKIP() << "tecnoballz-data's high-score.mod cannot be had: " << real_modules_note();

    url_test::TempDir t;
    const std::string cfg = t.file("empty.cfg", "# no instruments: modules bring their own\n");
    t.file("other.mid", slurp(std::string(MELODUNE_TEST_DATA) + "/lzh/song.mid"));
    t.file("high-score.mod", slurp(mod->path));
    ASSERT_EQ(arc_tools::run_tool({"zip", "-q", "-X", "-9", "a.zip", "other.mid", "high-score.mod"}, "", t.path).status, 0);

    const std::string plain = render(cfg, t.path + "/high-score.mod", t.path + "/plain.wav");
    ASSERT_GT(arc_song::peak(plain), 1000) << mod->path << " is not heard";
    const std::string packed = render(cfg, t.path + "/a.zip#high-score.mod", t.path + "/packed.wav");
    EXPECT_EQ(packed.size(), plain.size());
    EXPECT_TRUE(packed == plain);
}

}  // namespace
