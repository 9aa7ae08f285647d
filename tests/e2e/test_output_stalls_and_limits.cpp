// The real binary where opening or growing its output cannot go on: a FIFO
// that no one reads is waited for only until a termination signal, and a
// file that reaches the file-size limit is a write error like a full disk.
// Neither leaves a hidden temporary file behind.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/output/output_test_support.h"
#include "tests/support/melodune_process.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/support/tone_patch.h"

using namespace output_test;

namespace {

using melodune_process::clock_type;
using melodune_process::wait_for_exit;

// Starts the binary in dir, its standard output and error into files of
// dir, under a file-size limit when one is given.
pid_t spawn_melodune(const std::string& dir, const std::vector<std::string>& args, long file_size_limit = -1) {
    int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int out = open((dir + "/out.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int err = open((dir + "/err.txt").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    melodune_process::spawn_setup setup;
    setup.file_size_limit = file_size_limit;
    pid_t pid = melodune_process::spawn(dir, args, in, out, err, setup);
    close(in);
    close(out);
    close(err);
    return pid;
}

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// Hidden names in dir (the writers' temporary files begin with a dot).
std::vector<std::string> hidden_entries(const std::string& dir) {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string n = e->d_name;
            if (n[0] == '.' && n != "." && n != "..") found.push_back(n);
        }
        closedir(d);
    }
    return found;
}

class OutputStallsAndLimits : public ::testing::Test {
protected:
    void SetUp() override {
        cfg = dir / "test.cfg";
        std::ofstream(cfg) << "dir " << dir.path << "\n" << tone_patch_config(dir.path);
        // Ten seconds: a note every quarter of a second (96 ticks per
        // quarter at 120 beats a minute), so that the render never stops
        // early for silence.
        smf_track t;
        for (int i = 0; i < 40; i++) t.note_on(i == 0 ? 0 : 47, 0, 60, 100).note_off(1, 0, 60);
        t.end();
        ASSERT_TRUE(write_bytes(dir / "song.mid", smf_file(0, 96, {t})));
    }
    std::string said() const { return slurp(dir / "out.txt") + slurp(dir / "err.txt"); }

    temp_dir dir;
    std::string cfg;
};

// Each termination signal ends the wait for a reader at once, and the run
// with status 1; the FIFO stays what it was and nothing is left beside it.
TEST_F(OutputStallsAndLimits, SignalEndsTheWaitForAFifoReader) {
    const std::string fifo = dir / "ff";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(sig);
        // At this verbosity the fragment size is reported just before the
        // output is opened.
        pid_t pid = spawn_melodune(dir.path, {"--verbose=4", "-c", cfg, "-Ow", "-o", "ff", "song.mid"});
        bool opening = false;
        for (const auto deadline = clock_type::now() + std::chrono::seconds(30); clock_type::now() < deadline;) {
            if ((opening = said().find("requesting fragment size") != std::string::npos)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_TRUE(opening) << said();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // well inside the open by now
        const auto sent = clock_type::now();
        kill(pid, sig);
        const int status = wait_for_exit(pid, 2.0);
        EXPECT_EQ(status, 1) << said();
        EXPECT_LT(clock_type::now() - sent, std::chrono::seconds(2));
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02x\n", sig);
        EXPECT_EQ(count_of(said(), std::string("Terminated sig=") + hex), 1) << said();
        EXPECT_EQ(said().find("Playing"), std::string::npos) << said();
        struct stat sb;
        ASSERT_EQ(lstat(fifo.c_str(), &sb), 0);
        EXPECT_TRUE(S_ISFIFO(sb.st_mode));
        EXPECT_EQ(hidden_entries(dir.path), std::vector<std::string>{});
    }
}

// With a reader the FIFO is written directly, as any pipe: the stream has
// the sizes of an unknown length, said once.
TEST_F(OutputStallsAndLimits, FifoWithAReaderTakesTheStream) {
    const std::string fifo = dir / "ff";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
    pid_t pid = spawn_melodune(dir.path, {"-c", cfg, "-Ow", "-o", "ff", "song.mid"});
    int rd = open(fifo.c_str(), O_RDONLY);
    ASSERT_GE(rd, 0);
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = read(rd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    close(rd);
    EXPECT_EQ(wait_for_exit(pid, 60), 0) << said();
    ASSERT_GT(got.size(), 44u + 10 * 176400u);
    EXPECT_EQ(got.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(got, 4), 0xFFFFFFFFu);
    EXPECT_EQ(count_of(said(), "Can't make valid header"), 1) << said();
    EXPECT_EQ(hidden_entries(dir.path), std::vector<std::string>{});
}

// A render that grows past the file-size limit (at least 441 kB against 256 KiB)
// fails as a full disk does: one message with the system's words, the file
// is not put in place (an existing one keeps its bytes), no hidden file is
// left, and the run ends with status 1 instead of being killed.
TEST_F(OutputStallsAndLimits, FileSizeLimitIsAWriteError) {
    const struct {
        const char* mode;
        bool existing;
    } cases[] = {{"-Ow", false}, {"-Ow", true}, {"-Oa", true}, {"-Ou", true}, {"-Or", true}};
    const std::string out = "out.snd";
    for (const auto& tc : cases) {
        SCOPED_TRACE(std::string(tc.mode) + (tc.existing ? ", over an existing file" : ", a new file"));
        unlink((dir / out).c_str());
        if (tc.existing) {
            ASSERT_TRUE(write_bytes(dir / out, "old bytes"));
        }
        pid_t pid = spawn_melodune(dir.path, {"-c", cfg, tc.mode, "-s", "44100", "-o", out, "song.mid"}, 256 << 10);
        const int status = wait_for_exit(pid, 60);
        EXPECT_EQ(status, 1) << said();
        EXPECT_EQ(count_of(said(), out + ": File too large\n"), 1) << said();
        EXPECT_EQ(count_of(said(), out + ": not written\n"), 1) << said();
        if (tc.existing) {
            EXPECT_TRUE(slurp(dir / out) == "old bytes");
        } else {
            EXPECT_EQ(access((dir / out).c_str(), F_OK), -1);
        }
        EXPECT_EQ(hidden_entries(dir.path), std::vector<std::string>{});
    }
}

}  // namespace
