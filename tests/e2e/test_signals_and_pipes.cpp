// The real binary under termination signals and closed pipes: a render that
// is interrupted, or whose messages go nowhere, still ends as a whole file
// under its name, and no hidden temporary file is left beside it.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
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

using melodune_process::clock_type;
using melodune_process::entries_with_prefix;
using melodune_process::wait_for_exit;

int count_of(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// A whole WAV file: both header sizes agree with the file's length.
void expect_complete_wave(const std::string& path) {
    std::string f = slurp(path);
    ASSERT_GE(f.size(), 44u) << path;
    EXPECT_EQ(f.substr(0, 4), "RIFF");
    EXPECT_EQ(le32(f, 4), f.size() - 8);
    EXPECT_EQ(f.substr(36, 4), "data");
    EXPECT_EQ(le32(f, 40), f.size() - 44);
}

// An open pipe, both ends closed on exec (the child gets only the end it is
// given as a standard descriptor).
struct pipe_ends {
    int rd = -1, wr = -1;
    pipe_ends() {
        int p[2];
        if (pipe2(p, O_CLOEXEC) == 0) {
            rd = p[0];
            wr = p[1];
        }
    }
    ~pipe_ends() {
        close_rd();
        close_wr();
    }
    void close_rd() {
        if (rd != -1) close(rd);
        rd = -1;
    }
    void close_wr() {
        if (wr != -1) close(wr);
        wr = -1;
    }
};

// A song of one note of the given length on a 10 ms blip: the render is
// nearly all disk writing, about 10 MB per minute of song.
class SignalsAndPipes : public ::testing::Test {
protected:
    void write_song(const std::string& name, int seconds) {
        smf_track t;
        // 96 ticks per quarter at 120 beats a minute: 192 ticks a second.
        t.note_on(0, 0, 60, 100).note_off(static_cast<uint32_t>(192 * seconds), 0, 60).end();
        ASSERT_TRUE(write_bytes(dir / name, smf_file(0, 96, {t})));
    }
    void SetUp() override {
        cfg = dir / "test.cfg";
        std::ofstream(cfg) << "dir " << dir.path << "\n" << tone_patch_config(dir.path);
        devnull = open("/dev/null", O_RDWR | O_CLOEXEC);
        err_path = dir / "err.txt";
    }
    void TearDown() override { close(devnull); }
    // A fresh file for the child's standard error.
    int open_err() { return open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644); }

    temp_dir dir;
    std::string cfg, err_path;
    int devnull = -1;
};

// Two SIGINTs a few milliseconds apart while a long render is being written:
// the second arrives while the first is being handled, often during the
// close itself. Every time, the named file is a complete WAV of what had
// been rendered, and no temporary file remains.
TEST_F(SignalsAndPipes, TwoQuickInterruptsKeepTheRender) {
    write_song("long.mid", 600);  // about 100 MB if it ran to the end
    const std::string out = dir / "v.wav";
    const off_t started = 8 << 20;  // a close of this much takes a while
    int interrupted = 0;
    for (int round = 0; round < 10; round++) {
        SCOPED_TRACE("round " + std::to_string(round));
        unlink(out.c_str());
        int efd = open_err();
        pid_t pid = melodune_process::spawn(dir.path, {"-c", cfg, "-Ow", "-o", out, "long.mid"}, devnull, devnull, efd);
        close(efd);
        // Wait until the temporary file holds a good part of the render.
        bool running = true;
        for (const auto deadline = clock_type::now() + std::chrono::seconds(120);;) {
            struct stat sb;
            auto temps = entries_with_prefix(dir.path, ".v.wav.");
            if (!temps.empty() && stat((dir / temps[0]).c_str(), &sb) == 0 && sb.st_size >= started) break;
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid || clock_type::now() > deadline) {
                running = false;
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ASSERT_TRUE(running) << "the render never got under way: " << slurp(err_path);
        kill(pid, SIGINT);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill(pid, SIGINT);
        int status = wait_for_exit(pid, 120);
        std::string err = slurp(err_path);
        // 0 only when the whole song was written before the first signal.
        ASSERT_TRUE(status == 1 || status == 0) << status << "\n" << err;
        if (status == 1) {
            interrupted++;
            EXPECT_EQ(count_of(err, "Terminated sig=0x02\n"), 1) << err;
        }
        expect_complete_wave(out);
        struct stat sb;
        ASSERT_EQ(stat(out.c_str(), &sb), 0);
        EXPECT_GE(sb.st_size, started);
        EXPECT_EQ(entries_with_prefix(dir.path, ".v.wav."), std::vector<std::string>{});
    }
    EXPECT_GT(interrupted, 0);
}

// Standard output (and standard error) whose reader has gone: the messages
// are lost, the render is not. The file is the one an undisturbed run
// writes, and the run succeeds.
TEST_F(SignalsAndPipes, ClosedMessageStreamsLoseOnlyTheMessages) {
    write_song("song.mid", 30);
    const std::string ref = dir / "ref.wav";
    run_result r = run_melodune({"-c", cfg, "-Ow", "-o", ref, dir / "song.mid"}, {"HOME=" + dir.path,
                                                                                  "MELODUNE_NO_START_DELAY=1"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string expected = slurp(ref);
    ASSERT_GT(expected.size(), 1000000u);

    enum class reader { gone_at_start, reads_one_line };
    struct {
        const char* what;
        reader how;
        bool stderr_too;
    } cases[] = {
        {"standard output closed", reader::gone_at_start, false},
        {"standard output and error closed", reader::gone_at_start, true},
        {"one line read, then closed (| head -1)", reader::reads_one_line, false},
        {"one line of both read, then closed (2>&1 | head -1)", reader::reads_one_line, true},
    };
    const std::string out = dir / "v.wav";
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        unlink(out.c_str());
        pipe_ends p;
        if (tc.how == reader::gone_at_start) p.close_rd();
        int efd = tc.stderr_too ? -1 : open_err();
        pid_t pid = melodune_process::spawn(dir.path, {"-c", cfg, "-Ow", "-o", out, "song.mid"}, devnull, p.wr,
                                   tc.stderr_too ? p.wr : efd);
        if (efd != -1) close(efd);
        p.close_wr();
        if (tc.how == reader::reads_one_line) {
            char ch = 0;
            while (read(p.rd, &ch, 1) == 1 && ch != '\n') {
            }
            p.close_rd();
        }
        int status = wait_for_exit(pid, 120);
        EXPECT_EQ(status, 0) << (tc.stderr_too ? "" : slurp(err_path));
        if (!tc.stderr_too) {
            EXPECT_EQ(slurp(err_path).find("Terminated"), std::string::npos);
        }
        EXPECT_TRUE(slurp(out) == expected) << "the file differs from the undisturbed render";
        EXPECT_EQ(entries_with_prefix(dir.path, ".v.wav."), std::vector<std::string>{});
    }
}

// The output is standard output and its reader goes away after a while: the
// run stops at once with status 1 and one message, plays no further song,
// and leaves no file.
TEST_F(SignalsAndPipes, StandardOutputReaderGoneStopsTheRun) {
    write_song("song.mid", 60);
    for (const char* mode : {"-Ow", "-Or"}) {
        SCOPED_TRACE(mode);
        pipe_ends p;
        int efd = open_err();
        pid_t pid = melodune_process::spawn(dir.path, {"-c", cfg, mode, "-o", "-", "song.mid", "song.mid"}, devnull, p.wr,
                                   efd);
        close(efd);
        p.close_wr();
        char buf[4096];
        size_t got = 0;
        ssize_t n;
        while (got < 65536 && (n = read(p.rd, buf, sizeof buf)) > 0) got += static_cast<size_t>(n);
        p.close_rd();
        EXPECT_GE(got, 65536u);
        int status = wait_for_exit(pid, 120);
        std::string err = slurp(err_path);
        EXPECT_EQ(status, 1) << err;
        EXPECT_EQ(count_of(err, "-: Broken pipe\n"), 1) << err;
        EXPECT_EQ(count_of(err, "Playing song.mid"), 1) << err;
        EXPECT_EQ(err.find("Terminated"), std::string::npos) << err;
        auto left = entries_with_prefix(dir.path, "");
        std::sort(left.begin(), left.end());
        EXPECT_EQ(left, (std::vector<std::string>{".", "..", "err.txt", "song.mid", "test.cfg", "tone.pat"}));
    }
}

// A termination signal ends the run even where it waits for something that
// may never come: a song read from a pipe that stays silent, or an output
// pipe whose reader takes nothing. One signal is enough; nothing is left.
TEST_F(SignalsAndPipes, OneSignalEndsAWaitOnInputOrOnAStalledReader) {
    write_song("song.mid", 60);
    const std::string out = dir / "v.wav";
    struct {
        const char* what;
        bool song_from_stdin;
    } cases[] = {{"a silent input pipe", true}, {"a reader that takes nothing", false}};
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        pipe_ends in, pipe_out;
        int efd = open_err();
        std::vector<std::string> args = tc.song_from_stdin
                                            ? std::vector<std::string>{"-c", cfg, "-Ow", "-o", out, "-"}
                                            : std::vector<std::string>{"-c", cfg, "-Ow", "-o", "-", "song.mid"};
        // With a named output the messages go to standard output: the same file.
        pid_t pid = melodune_process::spawn(dir.path, args, in.rd, tc.song_from_stdin ? efd : pipe_out.wr, efd);
        close(efd);
        in.close_rd();
        pipe_out.close_wr();
        // Wait until it is stuck: its messages say the song is being read,
        // or the output pipe has filled up and stays as it is.
        bool waiting = false;
        int queued_before = -1;
        for (const auto deadline = clock_type::now() + std::chrono::seconds(60); clock_type::now() < deadline;) {
            if (tc.song_from_stdin) {
                waiting = slurp(err_path).find("MIDI file: -") != std::string::npos;
            } else {
                int queued = 0;
                if (ioctl(pipe_out.rd, FIONREAD, &queued) != 0) break;
                waiting = queued > 0 && queued == queued_before;
                queued_before = queued;
            }
            if (waiting) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_TRUE(waiting) << slurp(err_path);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));  // well inside the wait by now
        kill(pid, SIGINT);
        int status = wait_for_exit(pid, 30);
        std::string err = slurp(err_path);
        EXPECT_EQ(status, 1) << err;
        EXPECT_EQ(count_of(err, "Terminated sig=0x02\n"), 1) << err;
        EXPECT_EQ(err.find("Interrupted system call"), std::string::npos) << err;
        // Nothing was played into the named file: it is not made at all.
        EXPECT_EQ(entries_with_prefix(dir.path, ".v.wav."), std::vector<std::string>{});
        EXPECT_EQ(access(out.c_str(), F_OK), -1);
    }
}

}  // namespace
