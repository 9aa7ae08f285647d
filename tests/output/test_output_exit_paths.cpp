// A file output that the process leaves while it is being written: safe_exit
// completes it and puts it under its name; any other exit removes the
// temporary file, so that no hidden file is ever left behind.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/common.h"
#include "tests/output/output_test_support.h"
#include "tests/support/test_context.h"

using namespace output_test;

namespace {

class ExitPathTest : public ContextTest {
protected:
    // In a child process: opens the WAVE writer on out.wav, writes one second
    // of the test sine, and leaves through leave(). Returns the exit status.
    template <typename F>
    int leave_while_writing(F leave) {
        std::fflush(stdout);
        pid_t pid = fork();
        if (pid == 0) {
            use_play_mode use(c, &wave_play_mode);
            wave_play_mode.name = const_cast<char*>(out.c_str());
            wave_play_mode.rate = 44100;
            wave_play_mode.encoding = 0x06;
            if (wave_play_mode.open_output(c) < 0) _exit(90);
            aq_setup(c);
            if (feed_sine(c, 44100) != 0) _exit(91);
            aq_flush(c, 0);
            if (entries_named_like_temp() != 1) _exit(92);
            leave();
            _exit(93);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    }
    int entries_named_like_temp() {
        int n = 0;
        for (const auto& e : std::filesystem::directory_iterator(dir.path))
            if (e.path().filename().string().rfind(".out.wav.", 0) == 0) n++;
        return n;
    }
    temp_dir dir;
    std::string out = dir / "out.wav";
};

TEST_F(ExitPathTest, SafeExitCompletesTheFile) {
    EXPECT_EQ(leave_while_writing([&] { safe_exit(c, 4); }), 4);
    std::string f = slurp(out);
    ASSERT_EQ(f.size(), 44u + 176400u);
    EXPECT_EQ(le32(f, 4), 176436u);
    EXPECT_EQ(le32(f, 40), 176400u);
    EXPECT_EQ(entries_named_like_temp(), 0);
}

TEST_F(ExitPathTest, AnyOtherExitRemovesTheTemporaryFile) {
    EXPECT_EQ(leave_while_writing([] { std::exit(3); }), 3);
    EXPECT_EQ(access(out.c_str(), F_OK), -1);
    EXPECT_EQ(entries_named_like_temp(), 0);
}

}  // namespace
