// WRD scripts through the real program, playing on the simulated audio
// device: the dumb tracer's lines, the TTY tracer's exact bytes on standard
// output, events that reach the tracer when their music is heard, and
// outputs that cannot show a script.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <sstream>

#include "tests/input/wrd_test_support.h"
#include "tests/support/smf_writer.h"
#include "tests/support/tone_patch.h"
#include "tests/support/test_context.h"

using namespace wrd_test;

namespace {

class WrdProgramTest : public ::testing::Test {
protected:
    // A song of one short note at the given tempo (480 divisions, 4/4) with
    // its script beside it, and a configuration without instruments.
    void write_song(const std::string& script, uint32_t tempo = 500000) {
        smf_track t;
        t.tempo(0, tempo).timesig(0, 4, 2).note_on(0, 0, 60, 100).note_off(240, 0, 60).end(0);
        song = dir / "song.mid";
        ASSERT_TRUE(write_bytes(song, smf_file(0, 480, {t})));
        write_file(dir / "song.wrd", script);
        cfg = dir / "test.cfg";
        write_file(cfg, "dir " + dir.path + "\n" + tone_patch_config(dir.path));
    }

    run_result run(const std::vector<std::string>& extra) {
        std::vector<std::string> args{"-c", cfg};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back(song);
        return run_melodune(args, {"MELODUNE_AUDIO_DEVICE=sim"});
    }

    // The lines of the output that a tracer printed (those that start with
    // one of the prefixes).
    static std::vector<std::string> lines_with(const std::string& out, const std::vector<std::string>& prefixes) {
        std::vector<std::string> got;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            for (const auto& p : prefixes)
                if (line.rfind(p, 0) == 0) {
                    got.push_back(line);
                    break;
                }
        return got;
    }

    temp_dir dir;
    std::string song, cfg;
};

TEST_F(WrdProgramTest, DumbTracerLines) {
    write_song("@STARTUP(0);\n@WMODE(1)\n@PATH(pics/)\n@COLOR(3)\nhello\n^PAL(1,2)\n@FADE(1,2,0)\n@INKEY(1)\n"
               "@LOCATE(10;5)\n",
               250000);
    run_result r = run({"-Wd"});
    EXPECT_EQ(r.status, 0) << r.err;
    // PATH reaches the tracer once while the song is read and once when it
    // is played; the INKEY wait marks the commands that follow it.
    std::vector<std::string> want{"@PATH(pics/)", "@STARTUP(0)", "@PATH(pics/)",  "@COLOR(3)", "hello",
                                  "^PAL(1,2)",    "@FADE(1,2,0)", "@INKEY - begin", "* @LOCATE(5,10)", "* @INKEY - end"};
    EXPECT_EQ(lines_with(r.out, {"@", "^", "hello", "* "}), want) << r.out;
}

TEST_F(WrdProgramTest, TtyTracerWritesExactBytes) {
    write_song("@STARTUP(0);\n@WMODE(1)\n@COLOR(17)\n@LOCATE(10,5)\nhi\na\x1b[2Jb\x07\n@ESC(2J)\n@ESC(0m\x1b]0;t\x07)\n"
               "@TCLS(1,1,3,2,1,42)\n@REM not shown\n");
    run_result r = run({"-Wt", "--quiet=2"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string want =
        "\x1b[0m\x1b[H\x1b[J"  // STARTUP
        "\x1b[31m"             // COLOR 17 through the colour remap
        "\x1b[5;10H"           // LOCATE column 10, row 5
        "hi\n"
        "a[2Jb\n"  // control bytes of a lyric are dropped
        "\x1b[2J"  // an escape text with control bytes is not written
        "\x1b" "7\x1b[31m\x1b[1;1H**\x1b[2;1H**\x1b" "8\x1b[31m"
        "\x1b[0m\n"  // end of the song
        "\x1b[0m";   // close
    EXPECT_EQ(r.out, want);
}

// Runs the program with its standard output on a pipe and notes when each
// of the texts first appears, in seconds from the start.
std::map<std::string, double> arrival_times(const std::vector<std::string>& args, const std::vector<std::string>& texts) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(fds[0]);
        putenv(const_cast<char*>("MELODUNE_AUDIO_DEVICE=sim"));
        std::vector<char*> argv{const_cast<char*>(MELODUNE_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MELODUNE_BINARY, argv.data());
        _exit(127);
    }
    close(fds[1]);
    auto start = std::chrono::steady_clock::now();
    std::string seen;
    std::map<std::string, double> at;
    char buf[4096];
    for (;;) {
        pollfd p{fds[0], POLLIN, 0};
        if (poll(&p, 1, 30000) <= 0) break;
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n <= 0) break;
        seen.append(buf, static_cast<size_t>(n));
        double now = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        for (const auto& t : texts)
            if (!at.count(t) && seen.find(t) != std::string::npos) at[t] = now;
    }
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return at;
}

TEST_F(WrdProgramTest, CommandsReachTheTracerWhenTheirMusicIsHeard) {
    // Bar 3 begins 2 seconds into the song (a quarter note is 0.25 s).
    write_song("@STARTUP(1)\n@WAIT(3);\n@COLOR(5)\n", 250000);
    auto traced = arrival_times({"-c", cfg, "-Wd", "--trace", song}, {"@STARTUP(1)", "@COLOR(5)"});
    ASSERT_EQ(traced.size(), 2u);
    EXPECT_GE(traced["@COLOR(5)"] - traced["@STARTUP(1)"], 1.6);
    EXPECT_LE(traced["@COLOR(5)"] - traced["@STARTUP(1)"], 3.5);
    // Without tracing the commands are shown as the song is rendered, well
    // ahead of the sound.
    auto untraced = arrival_times({"-c", cfg, "-Wd", song}, {"@STARTUP(1)", "@COLOR(5)"});
    ASSERT_EQ(untraced.size(), 2u);
    EXPECT_LT(untraced["@COLOR(5)"] - untraced["@STARTUP(1)"], 1.0);
}

TEST_F(WrdProgramTest, ScriptsNeedATracerAndAnOutputThatCanTrace) {
    write_song("@STARTUP(0)\n@COLOR(3)\n");
    for (const auto& args : std::vector<std::vector<std::string>>{{"-W-"}, {"-Wd", "-Ow", "-o", "/dev/null"}, {}}) {
        run_result r = run(args);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.find("@COLOR"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("No @STARTUP"), std::string::npos) << r.out;
    }
}

}  // namespace
