// A termination signal ends the real binary within moments wherever the run
// is: reading the configuration, scanning an archive, reading a song or a
// module, rendering, and waiting on the audio device. Each case holds the
// run in one stage (an input that never comes, or one that takes seconds to
// get through), sends SIGINT or SIGTERM, and wants the exit within 2 s: with
// status 1 once the handler is in place (a render begun is a whole file
// under its name), or by the signal itself before that, during start-up.
// (Grooming and the instrument list take well under a second for the most
// events a song can hold, so no input keeps a run in them.)
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/output/output_test_support.h"
#include "tests/support/melodune_process.h"
#include "tests/support/smf_writer.h"
#include "tests/support/tone_patch.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

using melodune_process::entries_with_prefix;

constexpr double EXIT_WITHIN_S = 2.0;

bool have_python() { return std::system("python3 -c pass >/dev/null 2>&1") == 0; }

// A gzip'd format-0 song whose track holds `metas` unknown meta events of
// 250 MiB of zeros each before its one note: the reader walks through all
// of them (about a second per GiB), from a file of about a megabyte per GiB.
// A track holds at most 16 of them (its length has 32 bits).
// Made by Python's zlib, a flushed block of zeros repeated.
bool write_song_behind_long_metas(const std::string& path, int metas) {
    const std::string py = R"(import struct, sys, zlib
out, k = sys.argv[1], int(sys.argv[2])
mib = 250
def vlq(n):
    b = [n & 0x7f]; n >>= 7
    while n: b.append(0x80 | (n & 0x7f)); n >>= 7
    return bytes(reversed(b))
tail = b'\x00\x90\x3c\x40\x60\x80\x3c\x40\x00\xff\x2f\x00'
meta = b'\x00\xff\x60' + vlq(mib << 20)
head = b'MThd' + struct.pack('>IHHH', 6, 0, 1, 96) + b'MTrk' + struct.pack('>I', k * (len(meta) + (mib << 20)) + len(tail))
zeros = bytes(1 << 20)
co = zlib.compressobj(9, zlib.DEFLATED, -15)
block = co.compress(zeros) + co.flush(zlib.Z_FULL_FLUSH)
def raw(data):
    c = zlib.compressobj(9, zlib.DEFLATED, -15)
    return c.compress(data) + c.flush(zlib.Z_FULL_FLUSH)
crc, size = 0, 0
with open(out, 'wb') as f:
    f.write(b'\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff')
    def put(data, packed=None):
        global crc, size
        crc = zlib.crc32(data, crc); size += len(data)
        f.write(packed if packed is not None else raw(data))
    put(head)
    for _ in range(k):
        put(meta)
        for _ in range(mib): put(zeros, block)
    last = zlib.compressobj(9, zlib.DEFLATED, -15)
    crc = zlib.crc32(tail, crc); size += len(tail)
    f.write(last.compress(tail) + last.flush())
    f.write(struct.pack('<II', crc, size & 0xffffffff))
)";
    const std::string script = path + ".py";
    std::ofstream(script) << py;
    const std::string cmd = "python3 '" + script + "' '" + path + "' " + std::to_string(metas);
    return std::system(cmd.c_str()) == 0;
}

// One note held for the given time on the test's tone patch.
std::string long_note_song(int seconds) {
    smf_track t;
    // 96 ticks per quarter at 120 beats a minute: 192 ticks a second.
    t.note_on(0, 0, 60, 100).note_off(static_cast<uint32_t>(192 * seconds), 0, 60).end();
    return smf_file(0, 96, {t});
}

struct stage_case {
    const char* name;
    // Makes the inputs in dir; gives the arguments after "-c test.cfg" (or
    // the whole argument list when the configuration is the stage) and may
    // keep a descriptor open for the run (a FIFO's writer), closed after it.
    std::function<std::vector<std::string>(const std::string& dir, int& keep_fd, std::vector<std::string>& env)> setup;
    double signal_after_s;  // time from the start until the signal: well inside the stage
    bool handler_in_place;  // the stage comes after the handler is installed
    const char* output;     // a file the run writes, which must end whole and in place
};

int make_fifo(const std::string& path) { return mkfifo(path.c_str(), 0600); }

const stage_case stages[] = {
    {"configuration",
     [](const std::string& dir, int&, std::vector<std::string>&) {
         // A configuration file whose writer never comes: the read waits.
         make_fifo(dir + "/wait.cfg");
         return std::vector<std::string>{"-c", dir + "/wait.cfg", "song.mid"};
     },
     0.3, false, nullptr},
    {"archive_scan",
     [](const std::string& dir, int& keep_fd, std::vector<std::string>&) {
         // An archive that delivers a gzip header and a part of a tar
         // header, then nothing more.
         make_fifo(dir + "/songs.tgz");
         keep_fd = open((dir + "/songs.tgz").c_str(), O_RDWR | O_CLOEXEC);
         const char head[] = "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff";
         if (write(keep_fd, head, sizeof head - 1) < 0) {
         }
         return std::vector<std::string>{"-Ol", "-o", "/dev/null", "songs.tgz"};
     },
     0.3, false, nullptr},
    {"song_reader",
     [](const std::string& dir, int&, std::vector<std::string>&) {
         write_song_behind_long_metas(dir + "/long.mid.gz", 16);
         return std::vector<std::string>{"-Ol", "-o", "/dev/null", "long.mid.gz"};
     },
     0.7, true, nullptr},
    {"module_reader",
     [](const std::string& dir, int& keep_fd, std::vector<std::string>&) {
         // A module whose data stop coming after its title.
         make_fifo(dir + "/song.mod");
         keep_fd = open((dir + "/song.mod").c_str(), O_RDWR | O_CLOEXEC);
         const std::string title(20, 'x');
         if (write(keep_fd, title.data(), title.size()) < 0) {
         }
         return std::vector<std::string>{"-Ol", "-o", "/dev/null", "song.mod"};
     },
     0.5, true, nullptr},
    {"rendering",
     [](const std::string& dir, int&, std::vector<std::string>&) {
         write_bytes(dir + "/long.mid", long_note_song(900));
         return std::vector<std::string>{"-Ow", "-o", "out.wav", "long.mid"};
     },
     1.0, true, "out.wav"},
    {"audio_queue",
     [](const std::string& dir, int&, std::vector<std::string>& env) {
         // The simulated device takes the audio at the pace it plays.
         write_bytes(dir + "/long.mid", long_note_song(60));
         env.push_back("MELODUNE_AUDIO_DEVICE=sim:" + dir + "/device.raw");
         return std::vector<std::string>{"-Od", "long.mid"};
     },
     1.0, true, nullptr},
};

struct stage_param {
    const stage_case* stage;
    int sig;
};

class TerminationStages : public ::testing::TestWithParam<stage_param> {};

TEST_P(TerminationStages, SignalEndsTheRunWithinTwoSeconds) {
    const stage_case& sc = *GetParam().stage;
    const int sig = GetParam().sig;
    if (std::string(sc.name) == "song_reader" && !have_python()) GTEST_SKIP() << "python3 is not installed";
    temp_dir dir;
    const std::string cfg = dir / "test.cfg";
    std::ofstream(cfg) << "dir " << dir.path << "\n" << tone_patch_config(dir.path);
    write_bytes(dir / "song.mid", long_note_song(5));
    int keep_fd = -1;
    std::vector<std::string> env;
    std::vector<std::string> args = sc.setup(dir.path, keep_fd, env);
    if (std::string(sc.name) != "configuration") args.insert(args.begin(), {"-c", cfg});

    const std::string err_path = dir / "err.txt";
    int efd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int nul = open("/dev/null", O_RDWR | O_CLOEXEC);
    pid_t pid = melodune_process::spawn(dir.path, args, nul, nul, efd, {env});
    close(efd);
    close(nul);

    std::this_thread::sleep_for(std::chrono::duration<double>(sc.signal_after_s));
    // The stage must still be under way: a run that is over already proves
    // nothing.
    int st = 0;
    ASSERT_EQ(waitpid(pid, &st, WNOHANG), 0) << sc.name << " ended before the signal: " << slurp(err_path);
    kill(pid, sig);
    const auto sent = melodune_process::clock_type::now();
    const int status = melodune_process::wait_for_exit(pid, 30);
    const double took = std::chrono::duration<double>(melodune_process::clock_type::now() - sent).count();
    if (keep_fd != -1) close(keep_fd);
    const std::string err = slurp(err_path);

    EXPECT_LT(took, EXIT_WITHIN_S) << err;
    if (sc.handler_in_place) {
        EXPECT_EQ(status, 1) << err;
        char line[32];
        std::snprintf(line, sizeof line, "Terminated sig=0x%02x\n", sig);
        EXPECT_NE(err.find(line), std::string::npos) << err;
    } else {
        // Start-up: the signal keeps its default effect.
        EXPECT_TRUE(status == 128 + sig || status == 1) << status << "\n" << err;
    }
    EXPECT_EQ(err.find("AddressSanitizer"), std::string::npos) << err;
    if (sc.output != nullptr) {
        const std::string f = slurp(dir / sc.output);
        ASSERT_GE(f.size(), 44u) << "the render begun is not in place";
        EXPECT_EQ(le32(f, 4), f.size() - 8);
        EXPECT_EQ(le32(f, 40), f.size() - 44);
        EXPECT_EQ(entries_with_prefix(dir.path, std::string(".") + sc.output + "."), std::vector<std::string>{});
    }
}

std::vector<stage_param> all_stages() {
    std::vector<stage_param> v;
    for (const auto& s : stages)
        for (int sig : {SIGINT, SIGTERM}) v.push_back({&s, sig});
    return v;
}

INSTANTIATE_TEST_SUITE_P(All, TerminationStages, ::testing::ValuesIn(all_stages()),
                         [](const ::testing::TestParamInfo<stage_param>& i) {
                             return std::string(i.param.stage->name) + (i.param.sig == SIGINT ? "_INT" : "_TERM");
                         });

}  // namespace
