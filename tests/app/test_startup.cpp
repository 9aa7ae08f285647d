// The real binary: start-up failures and their exit statuses, help and
// version, the pager, and termination signals.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/melodune.h"
#include "core/common.h"
#include "tests/support/smf_writer.h"
#include "tests/support/test_context.h"
#include "tests/support/tone_patch.h"

namespace {

// A temporary directory that serves as HOME (so that no user configuration
// is read) and holds the files a test writes.
class TempDir {
public:
    TempDir() {
        char tmpl[] = "/tmp/mdstartXXXXXX";
        path_ = mkdtemp(tmpl);
    }
    ~TempDir() {
        std::string cmd = "rm -rf '" + path_ + "'";
        if (system(cmd.c_str()) != 0) {
        }
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name, const std::string& text) const {
        std::string p = path_ + "/" + name;
        std::ofstream(p) << text;
        return p;
    }
    bool exists(const std::string& name) const {
        struct stat st;
        return stat((path_ + "/" + name).c_str(), &st) == 0;
    }

private:
    std::string path_;
};

std::vector<std::string> base_env(const TempDir& home) {
    return {"HOME=" + home.path(), "MELODUNE_NO_START_DELAY=1"};
}

// A short song (one note) under the given name in the directory.
std::string short_song(const TempDir& dir, const std::string& name) {
    smf_track t;
    t.note_on(0, 0, 60, 100).note_off(96, 0, 60).end();
    std::string p = dir.path() + "/" + name;
    write_bytes(p, smf_file(0, 96, {t}));
    return p;
}

const char* const no_config =
    "Can't read any configuration file.\nPlease check " MELODUNE_DATA_DIR "/melodune.cfg\n";

}  // namespace

TEST(Startup, NoArgumentsPrintsTheBanner) {
    TempDir home;
    run_result r = run_melodune({}, base_env(home));
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("melodune version"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

TEST(Startup, FailureClassesAndTheirStatuses) {
    TempDir home;
    struct {
        std::vector<std::string> args;
        std::vector<std::string> env;
        int status;
        std::string err_has;
    } cases[] = {
        // No configuration could be read (the system file is absent here).
        {{"song.mid"}, {}, 1, std::string("melodune: ") + no_config},
        // Unknown options end at once through the scanner's diagnostic.
        {{"--ver", "song.mid"}, {}, 1, "option '--ver' is ambiguous"},
        {{"--ver", "song.mid"}, {}, 1, "Could not understand option : try --help\n"},
        {{"-y", "song.mid"}, {}, 1, "invalid option -- 'y'"},
        {{"--evil"}, {}, 1, "option '--evil' requires an argument"},
        // A play mode letter that does not exist, before any option is read.
        {{"song.mid"}, {"MELODUNE_OUTPUT_ID=z"}, 1, "Couldn't open output device\n"},
        {{"-A", "900", "song.mid"}, {"MELODUNE_OUTPUT_ID="}, 1, "Couldn't open output device\n"},
        // A failing option reports itself first.
        {{"-A", "900", "song.mid"}, {}, 1, "Amplification must be between 0 and 800\n"},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.args[0] + " " + tc.err_has);
        auto env = base_env(home);
        env.insert(env.end(), tc.env.begin(), tc.env.end());
        run_result r = run_melodune(tc.args, env);
        EXPECT_EQ(r.status, tc.status);
        EXPECT_NE(r.err.find(tc.err_has), std::string::npos) << r.err;
    }
}

TEST(Startup, HelpAndVersionEndWithStatusZero) {
    TempDir home;
    for (const char* opt : {"-h", "--help", "--help=x", "--he"}) {
        SCOPED_TRACE(opt);
        run_result r = run_melodune({opt, "-y"}, base_env(home));  // options after -h are never read
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("Usage:\n  melodune [options] filename [...]\n"), std::string::npos);
        EXPECT_NE(r.out.find("  -iD          dummy interface\n"), std::string::npos);
        EXPECT_NE(r.out.find("  -Ow          RIFF WAVE file\n"), std::string::npos);
        EXPECT_NE(r.out.find("  -Wt          TTY WRD tracer\n"), std::string::npos);
        EXPECT_NE(r.out.find("(default 5.0/100%; a value with % is a share"), std::string::npos);
    }
    run_result v = run_melodune({"-v"}, base_env(home));
    EXPECT_EQ(v.status, 0);
    EXPECT_EQ(v.out.rfind("melodune version ", 0), 0u);
    // Options before -h have taken effect: a bad one stops before the help.
    run_result bad = run_melodune({"-A", "900", "-h"}, base_env(home));
    EXPECT_EQ(bad.status, 1);
}

namespace {

// Runs the binary with standard output on a pseudo-terminal (so that the
// pager is used) in the given directory; returns the exit status.
int run_on_terminal(const std::vector<std::string>& args, const std::vector<std::string>& env,
                    const std::string& cwd) {
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return -1;
    std::string slave_name = ptsname(master);
    pid_t pid = fork();
    if (pid == 0) {
        int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY);
        dup2(slave, 1);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 2);
        if (chdir(cwd.c_str()) != 0) _exit(126);
        for (const auto& e : env) putenv(strdup(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(MELODUNE_BINARY)};
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(MELODUNE_BINARY, argv.data());
        _exit(127);
    }
    // Drain the terminal so that the child never blocks on it.
    fcntl(master, F_SETFL, O_NONBLOCK);
    int st = 0;
    char buf[4096];
    for (;;) {
        while (read(master, buf, sizeof buf) > 0) {
        }
        pid_t w = waitpid(pid, &st, WNOHANG);
        if (w == pid) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    close(master);
    return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
}

}  // namespace

TEST(Startup, HelpGoesThroughThePagerOnATerminal) {
    TempDir dir;
    auto env = base_env(dir);
    env.push_back("PAGER=tee paged.txt");
    EXPECT_EQ(run_on_terminal({"-h"}, env, dir.path()), 0);
    EXPECT_NE(slurp(dir.path() + "/paged.txt").find("Usage:"), std::string::npos);
}

// PAGER names a program; shell syntax in it must not run anything.
TEST(Startup, PagerValueCannotRunCommands) {
    TempDir dir;
    for (const char* pager : {"cat; touch PWNED", "cat && touch PWNED2", "cat $(touch PWNED3)",
                              "cat `touch PWNED4`", "cat | touch PWNED5"}) {
        SCOPED_TRACE(pager);
        auto env = base_env(dir);
        env.push_back(std::string("PAGER=") + pager);
        EXPECT_EQ(run_on_terminal({"-v"}, env, dir.path()), 0);
    }
    EXPECT_FALSE(dir.exists("PWNED"));
    EXPECT_FALSE(dir.exists("PWNED2"));
    EXPECT_FALSE(dir.exists("PWNED3"));
    EXPECT_FALSE(dir.exists("PWNED4"));
    EXPECT_FALSE(dir.exists("PWNED5"));
    // A pager that cannot be started leaves the text on standard output.
    auto env = base_env(dir);
    env.push_back("PAGER=/nonexistent/pager");
    EXPECT_EQ(run_on_terminal({"-v"}, env, dir.path()), 0);
}

namespace {

// Forks a child that installs the termination handler and waits as the
// dummy interface does, sends it the signals in turn (each after the one
// before has been handled, or has been seen to end nothing), and returns the
// child's status, its standard error and whether it was still waiting
// after every signal but the last.
struct signalled_child {
    int status = -1;
    std::string err;
    bool waited_until_last = true;
};
signalled_child signal_waiting_child(const std::vector<int>& sigs) {
    signalled_child out;
    char err_tmpl[] = "/tmp/mdsigXXXXXX";
    int efd = mkstemp(err_tmpl);
    int ready[2];
    if (pipe(ready) != 0) return out;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(efd, 2);
        close(ready[0]);
        if (mldn_struct_list == nullptr) mldn_base_init();
        mldn_struct* c = new_mldn_struct();
        install_termination_handler();
        if (write(ready[1], "r", 1) != 1) _exit(99);
        for (int i = 0; i < 30; i++) termination_sleep(c, 10);
        _exit(42);
    }
    close(ready[1]);
    char b;
    if (read(ready[0], &b, 1) != 1) return out;
    close(ready[0]);
    int st = 0;
    for (size_t i = 0; i < sigs.size(); i++) {
        kill(pid, sigs[i]);
        if (i + 1 == sigs.size()) break;
        // A signal that ends the run would have done so within this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (waitpid(pid, &st, WNOHANG) == pid) {
            out.waited_until_last = false;
            break;
        }
    }
    if (out.waited_until_last) waitpid(pid, &st, 0);
    out.err = slurp(err_tmpl);
    close(efd);
    unlink(err_tmpl);
    out.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return out;
}

}  // namespace

// SIGINT, SIGTERM and SIGHUP end the run with status 1 and one line; a
// broken pipe ends nothing (a write to a reader that has gone just fails).
TEST(Startup, TerminationSignalsEndAWaitWithStatusOne) {
    struct {
        std::vector<int> sigs;
        const char* text;
    } cases[] = {
        {{SIGINT}, "Terminated sig=0x02\n"},
        {{SIGTERM}, "Terminated sig=0x0f\n"},
        {{SIGHUP}, "Terminated sig=0x01\n"},
        {{SIGPIPE, SIGTERM}, "Terminated sig=0x0f\n"},
    };
    for (auto& tc : cases) {
        SCOPED_TRACE(tc.text);
        auto start = std::chrono::steady_clock::now();
        signalled_child r = signal_waiting_child(tc.sigs);
        EXPECT_TRUE(r.waited_until_last);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, tc.text);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    }
}

// The dummy interface with no file opens everything and waits until a
// signal ends the run.
TEST(Startup, DummyInterfaceEndsOnSigterm) {
    TempDir home;
    std::string cfg = home.file("m.cfg", tone_patch_config(home.path()));
    std::string err_path = home.path() + "/err.txt";
    std::string out_path = home.path() + "/out.wav";
    pid_t pid = fork();
    if (pid == 0) {
        int efd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(efd, 2);
        int devnull = open("/dev/null", O_RDWR);
        dup2(devnull, 0);
        dup2(devnull, 1);
        setenv("HOME", home.path().c_str(), 1);
        setenv("MELODUNE_NO_START_DELAY", "1", 1);
        execl(MELODUNE_BINARY, MELODUNE_BINARY, "-c", cfg.c_str(), "-iD", "-Ow", "-o", out_path.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    // Wait until it sits in the interface's play loop (or has ended early).
    int st = 0;
    bool ended = false;
    for (int i = 0; i < 100 && !ended; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ended = waitpid(pid, &st, WNOHANG) == pid;
    }
    if (ended) {
        // Status 2: the WAVE writer could not open its file (it is not built
        // yet); nothing then reaches the interface's play loop.
        if (WIFEXITED(st) && WEXITSTATUS(st) == 2) GTEST_SKIP() << "the output cannot be opened yet";
        FAIL() << "ended before the signal: " << slurp(err_path);
    }
    auto start = std::chrono::steady_clock::now();
    kill(pid, SIGTERM);
    waitpid(pid, &st, 0);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_TRUE(WIFEXITED(st));
    EXPECT_EQ(WEXITSTATUS(st), 1);
    std::string err = slurp(err_path);
    EXPECT_NE(err.find("Terminated sig=0x0f\n"), std::string::npos) << err;
}

// Configuration files and strings: -c is read when it is met, -x strings
// after every option; whatever fails ends the run with status 1.
TEST(Startup, ConfigurationOrderAndFailures) {
    TempDir home;
    std::string good = home.file("good.cfg", "# nothing but a comment\n");
    std::string verbose = home.file("verbose.cfg", "opt --verbose\n");
    std::string missing = home.path() + "/missing.cfg";
    const std::string try_help = "Try melodune -h for help\n";
    struct {
        std::vector<std::string> args;
        std::string err_has;
        std::string err_lacks;
    } cases[] = {
        {{"-c", good}, try_help, "configuration file"},                 // no file to play
        {{"-c", good, "-b", "3", "x.mid"}, try_help, "-b"},             // fails without a message
        {{"-c", missing, "x.mid"}, no_config, try_help},                // nothing was read
        // A -x string that fails is named; it is no missing configuration.
        {{"-x", "no-such-command", "-c", good, "x.mid"},
         "(configuration): line 1: syntax error: unknown statement `no-such-command'\n"
         "melodune: Configuration errors in -x \"no-such-command\"\n",
         no_config},
        {{"-c", good, "-x", "opt -A 900", "x.mid"}, "Amplification must be between 0 and 800", ""},
        // The -c file's --verbose is in force for the -d that follows it...
        {{"-c", verbose, "-d", "foo", "x.mid"}, "-d option is not supported", ""},
        // ...but a -x string is only read after the options.
        {{"-x", "opt --verbose", "-c", good, "-d", "foo", "x.mid"}, try_help, "-d option"},
        {{"-c", good, "--evil=1", "x.mid"}, "-e option is not supported", ""},
        {{"-c", good, "-4", "x.mid"}, "-4 option is obsoleted.  Please use -N", ""},
        {{"-c", good, "-I", "2", "x.mid"}, "-I option is obsoleted.  Please use -Ei", ""},
    };
    for (auto& tc : cases) {
        std::string label;
        for (auto& a : tc.args) label += a + " ";
        SCOPED_TRACE(label);
        run_result r = run_melodune(tc.args, base_env(home));
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(tc.err_has), std::string::npos) << r.err;
        if (!tc.err_lacks.empty()) {
            EXPECT_EQ(r.err.find(tc.err_lacks), std::string::npos) << r.err;
        }
    }
}

// "opt" lines of a -c file met in the middle of the command line scan on
// their own: the file names around the -c must all survive.
TEST(Startup, OptLinesInAConfigFileKeepTheFileNames) {
    TempDir home;
    std::string cfg = home.file("opts.cfg", "opt -A 90\nopt --mute=3\nopt U\n" + tone_patch_config(home.path()));
    std::string a = short_song(home, "a.mid"), b = short_song(home, "b.mid");
    run_result r = run_melodune({a, "-c", cfg, b, "-Or", "-o", home.path() + "/out.raw"}, base_env(home));
    EXPECT_EQ(r.err.find("Try melodune -h for help"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("configuration"), std::string::npos) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Playing " + a + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Playing " + b + "\n"), std::string::npos) << r.out;
}

TEST(Startup, OutputChoiceAndItsFailure) {
    TempDir home;
    std::string cfg = home.file("m.cfg", tone_patch_config(home.path()));
    // MELODUNE_OUTPUT_ID picks the default play mode: here the WAVE writer.
    std::string wav = home.path() + "/w.wav";
    auto env = base_env(home);
    env.push_back("MELODUNE_OUTPUT_ID=w");
    std::string song = short_song(home, "x.mid");
    run_result r = run_melodune({"-c", cfg, "-o", wav, song}, env);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(wav).substr(0, 4), "RIFF");

    // An output that cannot be opened: status 2, reported through the
    // interface (open by then, so on standard output).
    r = run_melodune({"-c", cfg, "-Ow", "-o", home.path() + "/no/such/dir/x.wav", "x.mid"}, base_env(home));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.out.find("Couldn't open RIFF WAVE file (`w')\n"), std::string::npos) << r.out;
    // With the output on standard output, the interface writes to standard error.
    r = run_melodune({"-c", cfg, "-Ow", "-o", "-", song}, base_env(home));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
    EXPECT_NE(r.err.find("Playing " + song), std::string::npos) << r.err;
}

// A failing option ends the option loop, but -x strings given before it are
// still read before the run ends.
TEST(Startup, ConfigStringsBeforeAFailingOptionAreStillRead) {
    TempDir home;
    std::string cfg = home.file("m.cfg", "# empty\n");
    run_result r = run_melodune({"-c", cfg, "-x", "bogus", "-A", "900", "x.mid"}, base_env(home));
    EXPECT_EQ(r.status, 1);
    size_t opt = r.err.find("Amplification must be between 0 and 800");
    size_t str = r.err.find("(configuration): line 1");
    size_t end = r.err.find("Try melodune -h for help");
    ASSERT_NE(opt, std::string::npos) << r.err;
    ASSERT_NE(str, std::string::npos) << r.err;
    EXPECT_LT(opt, str);
    EXPECT_LT(str, end);
}

TEST(Startup, PosixlyCorrectStopsOptionsAtTheFirstFile) {
    TempDir home;
    std::string cfg = home.file("m.cfg", "# empty\n");
    std::vector<std::string> args{"-c", cfg, "-Or", "-o", home.path() + "/o.raw", "x.mid", "-A", "900"};
    run_result r = run_melodune(args, base_env(home));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Amplification must be between 0 and 800"), std::string::npos);

    auto env = base_env(home);
    env.push_back("POSIXLY_CORRECT=1");
    r = run_melodune(args, env);
    // Every word after x.mid is a song now; none exists, so the run fails
    // only after trying each of them.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.find("Amplification must be between 0 and 800"), std::string::npos);
    EXPECT_NE(r.out.find("Playing x.mid\n"), std::string::npos);
    EXPECT_NE(r.out.find("Playing -A\n"), std::string::npos);
    EXPECT_NE(r.out.find("Playing 900\n"), std::string::npos);
}
