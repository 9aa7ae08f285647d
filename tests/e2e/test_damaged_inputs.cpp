// Inputs that cannot be read whole, through the real program: a gzip song
// cut short or failing its check is told once and plays what was read; an
// LHa member whose method has no decoder is named as such, and no other
// directory is searched for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/archive/archive_test_support.h"
#include "tests/core/url_test_support.h"
#include "tests/support/lzh_support.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/support/tone_patch.h"

namespace {

// How many times the text occurs in the output.
int occurrences(const std::string& all, const std::string& text) {
    int n = 0;
    for (size_t at = all.find(text); at != std::string::npos; at = all.find(text, at + 1)) n++;
    return n;
}

class DamagedInputTest : public ::testing::Test {
protected:
    url_test::TempDir t;
    std::string cfg, song_bytes;
    void SetUp() override {
        cfg = t.file("tone.cfg", "dir " + t.sub("search") + "\n" + tone_patch_config(t.path));
        // Two hundred notes, half a beat apart: about fifty seconds.
        smf_track tr;
        for (int i = 0; i < 200; i++) tr.note_on(i == 0 ? 0 : 120, 0, 48 + i % 24, 100).note_off(120, 0, 48 + i % 24);
        tr.end(0);
        song_bytes = smf_file(0, 480, {tr});
    }
    run_result render(const std::string& name, const std::string& wav, const std::string& cwd = "") {
        run_setup setup;
        setup.cwd = cwd;
        return run_melodune({"-c", cfg, "-Ow", "-o", t.path + "/" + wav, name}, {"MELODUNE_NO_START_DELAY=1"}, "",
                            setup);
    }
};

TEST_F(DamagedInputTest, DamagedGzipSongIsToldOnceAndPlays) {
    const std::string gz = arc_test::python(
        "import sys, gzip\nsys.stdout.buffer.write(gzip.compress(sys.stdin.buffer.read(), mtime=0))\n", song_bytes);
    ASSERT_GT(gz.size(), 100u);
    run_result ref = render(t.file("song.mid", song_bytes), "ref.wav");
    ASSERT_EQ(ref.status, 0) << ref.out << ref.err;
    const std::string ref_wav = url_test::slurp(t.path + "/ref.wav");

    std::string bad_crc = gz;
    bad_crc[bad_crc.size() - 8] ^= 1;
    struct row {
        const char* name;
        std::string bytes;
        bool whole;  // every byte of the song survives
    } rows[] = {
        {"crc.mid.gz", bad_crc, true},
        {"cut.mid.gz", gz.substr(0, gz.size() / 2), false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = t.file(r.name, r.bytes);
        run_result res = render(path, std::string(r.name) + ".wav");
        const std::string all = res.out + res.err;
        EXPECT_EQ(res.status, 0) << all;
        EXPECT_EQ(occurrences(all, path + ": compressed data are damaged or cut short"), 1) << all;
        const std::string wav = url_test::slurp(t.path + "/" + r.name + ".wav");
        if (r.whole) {
            EXPECT_TRUE(wav == ref_wav) << "the damaged check loses nothing";
        } else {
            EXPECT_GT(wav.size(), 44u + 4 * 44100u) << "what was read plays";
            EXPECT_LT(wav.size(), ref_wav.size());
        }
    }
    // A whole file says nothing of damage.
    run_result fine = render(t.file("fine.mid.gz", gz), "fine.wav");
    EXPECT_EQ(fine.status, 0);
    EXPECT_EQ((fine.out + fine.err).find("damaged"), std::string::npos) << fine.out << fine.err;
}

TEST_F(DamagedInputTest, LhaMemberWithoutDecoderIsNamedAndNotSearchedFor) {
    // The data are never decoded: any bytes serve.
    const std::string arc = lzh_support::lzh_header(1, "-lh7-", "song.mid", std::string(300, '\x55'), song_bytes.size(), 0) +
                            std::string(1, '\0');
    t.file("x.lzh", arc);
    // The same archive in the search path: it must not be tried either.
    t.file("search/x.lzh", arc);
    for (const std::string& name : {std::string("x.lzh#song.mid"), t.path + "/x.lzh#song.mid"}) {
        SCOPED_TRACE(name);
        run_result r = render(name, "lh7.wav", t.path);
        const std::string all = r.out + r.err;
        EXPECT_EQ(r.status, 1) << all;
        EXPECT_EQ(occurrences(all, name + ": compression method -lh7- is not supported"), 1) << all;
        EXPECT_EQ(all.find("Can't open"), std::string::npos) << all;
        EXPECT_EQ(all.find("search/"), std::string::npos) << all;
        EXPECT_EQ(all.find("song.mid: No such file"), std::string::npos) << all;
    }
}

}  // namespace
