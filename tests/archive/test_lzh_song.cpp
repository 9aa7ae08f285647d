// LHa members played by the real program: every method's member must give
// the very WAV file the plain song gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/arc_song.h"
#include "tests/support/arc_tools.h"
#include "tests/support/lzh_encoder.h"
#include "tests/support/lzh_support.h"

using namespace lzh_support;

namespace {

const std::string data_dir = std::string(MELODUNE_TEST_DATA) + "/lzh";

// A greedy parse into literals and matches (within the window, no match
// reaching before the start).
std::vector<lzh_token> parse(const std::string& s, unsigned window, unsigned longest) {
    std::vector<lzh_token> t;
    for (size_t i = 0; i < s.size();) {
        unsigned best = 0, dist = 0;
        for (size_t j = i > window ? i - window : 0; j < i; j++) {
            unsigned k = 0;
            while (k < longest && i + k < s.size() && s[j + k] == s[i + k]) k++;
            if (k >= best) {
                best = k;
                dist = static_cast<unsigned>(i - j - 1);
            }
        }
        if (best >= 3) {
            t.push_back(match(best, dist));
            i += best;
        } else {
            t.push_back(lit(static_cast<unsigned char>(s[i])));
            i++;
        }
    }
    return t;
}

TEST(LzhSong, EveryMethodPlaysLikeThePlainSong) {
    arc_song::renderer r;
    const std::string plain = r.render(data_dir + "/song.mid");
    ASSERT_FALSE(plain.empty()) << r.last_output;
    ASSERT_GT(arc_song::peak(plain), 1000) << "the song is heard";

    std::vector<std::string> names;
    // Written by the jlha library: -lh1-, -lh3-, -lh4-, -lh5-, -lzs-, -lz5-.
    for (const char* m : {"lh1", "lh3", "lh4", "lh5", "lzs", "lz5"})
        names.push_back(data_dir + "/song.lzh#song-" + m + ".mid");

    // -lh2- and -lh1- from the tests' encoder, -lz4- stored, and a damaged
    // member in front that stops alone.
    const std::string song = url_test::slurp(data_dir + "/song.mid");
    mldn_struct* c = nullptr;
    std::string lh2 = encode_dyn(c, "-lh2-", parse(song, 8192, 256));
    std::string lh1 = encode_dyn(c, "-lh1-", parse(song, 4096, 60));
    bit_writer bad;
    bad.put(1, 16).put(0, 5).put(25, 5).put(0, 32);
    r.t.file("own.lzh", lzh_header(2, "-lh5-", "bad.mid", bad.bytes(), song.size(), 0) +
                            lzh_header(2, "-lh2-", "lh2.mid", lh2, song.size(), crc16(song)) +
                            lzh_header(1, "-lh1-", "lh1.mid", lh1, song.size(), crc16(song)) +
                            lzh_header(0, "-lz4-", "LZ4.MID", song, song.size(), crc16(song), 'M') + std::string(1, '\0'));
    for (const char* m : {"lh2.mid", "lh1.mid", "lz4.mid"}) names.push_back(r.t.path + "/own.lzh#" + m);

    // Written by jlha at test time: stored, -lh5- and -lh6-, header levels
    // 0, 1 and 2, behind a directory name.
    if (arc_tools::have_tool("jlha")) {
        r.t.sub("music");
        r.t.file("music/song.mid", song);
        for (const char* opt : {"-a0z", "-a1", "-a2", "-a0o6", "-a2o6"}) {
            std::string a = std::string("j") + (opt + 2) + ".lzh";
            ASSERT_EQ(arc_tools::run_tool({"jlha", opt, a, "music/song.mid"}, "", r.t.path).status, 0) << opt;
            names.push_back(r.t.path + "/" + a + "#music/song.mid");
        }
    } else {
        std::cout << "jlha (jlha-utils) is not installed: archives it writes are not played\n";
    }

    for (const std::string& n : names) {
        std::string wav = r.render(n);
        EXPECT_EQ(wav.size(), plain.size()) << n << "\n" << r.last_output;
        EXPECT_TRUE(wav == plain) << n;
    }
    // The damaged member is reported by the song reader, not played.
    std::string bad_wav = r.render(r.t.path + "/own.lzh#bad.mid");
    EXPECT_NE(bad_wav, plain);
}

}  // namespace
