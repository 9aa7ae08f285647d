// Configuration, file and information options, and the help and version
// texts with their pager.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/controls.h"
#include "core/melodune.h"
#include "core/options.h"
#include "core/strtab.h"
#include "input/wrd.h"
#include "output/output.h"
#include "synth/playmidi.h"

// Each option handler stores its argument in the shared context or passes it to another module,
// and returns 0 on success or 1 when the argument is missing or the option is refused. The help
// and version handlers instead get a stream from open_pager, write their text to it, hand it to
// close_pager and then call safe_exit. That stream is either stdout or a pipe to a child process
// whose id is kept in pager_pid, so each open must be paired with one close before the run ends.
extern char** environ;

// The flag config_found is set only after read_config_file reports 0, so a file that fails to load
// leaves it as it was and the option answers 1.
int parse_opt_c(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    melodune_main_module* mm = c->melodune_main;
    if (mm->read_config_file(c, arg, 0, 0) != 0) return 1;
    mm->config_found = 1;
    return 0;
}

// Rewrites the string in place. Each escape turns two characters into one, so the write pointer t
// never passes the read pointer s and no extra room is needed: a, backslash, t, b (four
// characters) ends as a, tab, b (three). A null pointer is accepted and ignored.
void expand_escape_string(char* s) {
    if (s == nullptr) return;
    char* t = s;
    for (; *s != '\0'; s++) {
        // Ordinary characters still have to be copied, because after the first escape t lags
        // behind s.
        if (*s != '\\') {
            *t++ = *s;
            continue;
        }
        // Steps onto the character after the backslash, and the loop's own s++ then passes it. The
        // end of the text has to be caught here, or that increment would carry s beyond the
        // terminator.
        s++;
        switch (*s) {
            case '\0': *t = '\0'; return;  // a final lone backslash ends the text
            case 'a': *t++ = '\a'; break;
            case 'b': *t++ = '\b'; break;
            case 'f': *t++ = '\f'; break;
            case 'n': *t++ = '\n'; break;
            case 'r': *t++ = '\r'; break;
            case 't': *t++ = '\t'; break;
            case 'v': *t++ = '\v'; break;
            // An unknown escape loses only its backslash, so \q becomes q.
            default: *t++ = *s; break;  // also "\\"
        }
    }
    *t = '\0';
}

// The text joins the config_strings table first and its escapes are expanded in the table's node,
// since arg is const and cannot be rewritten. Expansion only shortens text, so the result fits in
// the room made for len characters.
int parse_opt_x(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    size_t len = std::strlen(arg);
    string_table_node* node =
        put_string_table(c, &c->melodune_main->config_strings, arg, static_cast<int>(len));
    expand_escape_string(node->string);
    return 0;
}

// The patch_path_given flag records that a path came from this option, apart from the path list
// itself.
int parse_opt_L(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    c->common->add_to_pathlist(c, arg);
    c->melodune_main->patch_path_given = 1;
    return 0;
}

// The name goes into a fixed array inside the module record, so nothing is allocated and a later
// -P simply overwrites an earlier one. A name longer than cap - 1 bytes is cut to that length and
// the option still returns 0.
int parse_opt_P(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    char* dst = c->melodune_main->default_patch_name;
    constexpr size_t cap = sizeof(c->melodune_main->default_patch_name);
    // strncpy writes no terminator when the source fills the whole count, which is why the last
    // byte is set by hand on the next line.
    std::strncpy(dst, arg, cap - 1);
    dst[cap - 1] = '\0';
    return 0;
}

// The option can be given repeatedly: the last name wins and the earlier string is released. The
// field owns its string, so whatever else sets it must store null or a block that std::free
// accepts.
int parse_opt_M(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    // The player plays the PCM side file this names in place of synthesis.
    playmidi_module* pm = c->playmidi;
    // The copy is made before the old string is freed, so arg stays readable even if it points at
    // the string being replaced.
    char* copy = safe_strdup(c, arg);
    std::free(pm->pcm_file_option);
    pm->pcm_file_option = copy;
    return 0;
}

// Refused like -e and -g with a return of 1, but reported as a warning at the verbose level, where
// those two report an error at the essential level.
int parse_opt_d(mldn_struct* c, const char*) {
    cmsg(c, msg_warning, level_verbose, "-d option is not supported");
    return 1;
}

int parse_opt_e(mldn_struct* c, const char*) {
    cmsg(c, msg_error, level_essential, "-e option is not supported");
    return 1;
}

int parse_opt_g(mldn_struct* c, const char*) {
    cmsg(c, msg_error, level_essential, "-g option is not supported");
    return 1;
}

// --- pager --------------------------------------------------------------

namespace {
// Holds -1 while no pager is running. There is room for one child only, so a second open_pager
// before close_pager would lose the first id and leave that child unwaited for.
pid_t pager_pid = -1;
}

// PAGER only names the program (with its arguments split at blanks); it is
// started directly, never through a shell, so that nothing in the variable
// can add commands.
FILE* open_pager(mldn_struct*) {
    // Every way out that cannot deliver a working pager returns stdout, so callers get a usable
    // stream and need no error check. Output that is redirected to a file or a pipe also skips the
    // pager, as isatty is then false.
    const char* pager = std::getenv("PAGER");
    if (pager == nullptr || !isatty(STDOUT_FILENO)) return stdout;

    // Splits PAGER at blanks, tabs and newlines: "less -R" gives the words "less" and "-R". Quotes
    // have no special meaning, so a quoted argument with a blank inside becomes two words.
    std::vector<std::string> words;
    std::string w;
    for (const char* p = pager;; p++) {
        // The terminator counts as a separator too, so the last word is stored before the loop
        // breaks. The empty check keeps runs of blanks from producing empty arguments.
        if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (*p == '\0') break;
        } else {
            w += *p;
        }
    }
    // A PAGER that is empty or all blanks names no program, and argv[0] below needs one.
    if (words.empty()) return stdout;
    // The pointers refer to the characters held in words, so words must stay alive and unchanged
    // until the spawn call returns. Two words give three entries, the last being the null that
    // ends an argument list.
    std::vector<char*> argv;
    for (auto& s : words) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return stdout;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the child in the order they are added: the read end becomes standard
    // input first, and only then are both original descriptors closed.
    posix_spawn_file_actions_adddup2(&fa, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    // The child must not keep the write end. If it did, the pipe would still have a writer after
    // the parent closes its own, and the pager would never see the end of the text.
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    pid_t pid = -1;
    // posix_spawnp looks the program up in PATH and returns an error number directly, with 0 for
    // success. The child receives this process's environment through environ.
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent only writes. With its read end gone the pager is the sole reader, so a write
    // after the pager quits fails instead of filling a pipe nobody empties.
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return stdout;
    }
    FILE* fp = fdopen(fds[1], "w");
    // Without a stream the raw descriptor still has to be closed here, and before the wait:
    // closing it gives the pager its end of input, so it can finish and be reaped.
    if (fp == nullptr) {
        close(fds[1]);
        waitpid(pid, nullptr, 0);
        return stdout;
    }
    // Set only once both the child and the stream exist, so close_pager never waits for a child
    // that an earlier exit has already dealt with.
    pager_pid = pid;
    // Leaving the pager early must not kill us while the text is written.
    signal(SIGPIPE, SIG_IGN);
    return fp;
}

// Takes whatever open_pager returned. Stdout is flushed and left open, while a pipe stream is
// closed and its pager waited for.
void close_pager(mldn_struct*, FILE* fp) {
    if (fp == stdout || fp == nullptr) {
        std::fflush(stdout);
        return;
    }
    // Closing comes before waiting because it flushes the buffered text and signals end of input.
    // In the reverse order the pager could wait for more text while this process waits for the
    // pager.
    std::fclose(fp);
    if (pager_pid > 0) {
        int st = 0;
        // A wait broken off by a signal is repeated; any other failure ends the loop.
        while (waitpid(pager_pid, &st, 0) < 0 && errno == EINTR) {
        }
        pager_pid = -1;
    }
}

// --- help and version ---------------------------------------------------

namespace {

// These lines pass through write_help_line, so a literal percent sign must be written twice. The
// lines holding %s take their arguments in table order: the version line gets the first and the
// usage line the second, so moving them means reordering help_arguments as well.
const char* const help_list[] = {
    "MeloDune version %s -- a software synthesizer and music-file converter",
    "Copyright (C) 2026 The melodune developers.",
    "This is free software with ABSOLUTELY NO WARRANTY; see the licence for details.",
    "",
    "Usage:",
    "  %s [options] filename [...]",
    "",
    "  Use \"-\" as filename to read a MIDI file from stdin",
    "",
    "Options:",
    "  -A n,m     --volume=n, --drum-power=m",
    "               Amplify volume by n percent (may cause clipping),",
    "                 and amplify drum power by m percent",
    "     (a)     --[no-]volume-compensation",
    "               Toggle automatic volume compensation",
    "  -a         --[no-]anti-alias",
    "               Enable the anti-aliasing filter",
    "  -B n,m     --buffer-fragments=n,m",
    "               Set number of buffer fragments(n), and buffer size(2^m)",
    "  -C n       --control-ratio=n",
    "               Set ratio of sampling and control frequencies (0...255)",
    "  -c file    --config-file=file",
    "               Read extra configuration file",
    "  -D n       --drum-channel=n",
    "               Play drums on channel n",
    "  -E mode    --ext=mode",
    "               MeloDune sequencer extensional modes:",
    "                 mode = w/W : Enable/Disable Modulation wheel",
    "                        p/P : Enable/Disable Portamento",
    "                        v/V : Enable/Disable NRPN Vibrato",
    "                        s/S : Enable/Disable Channel pressure",
    "                        l/L : Enable/Disable voice-by-voice LPF",
    "                        e/E : Enable/Disable Modulation Envelope",
    "                        t/T : Enable/Disable Trace Text Meta Event at playing",
    "                        o/O : Enable/Disable to receive Overlapped voice",
    "                        z/Z : Enable/Disable Temperament control",
    "                        mHH : Define default Manufacture ID (HH in hex)",
    "                        MHH : Fix Manufacture ID (HH in hex)",
    "                        b<n>: Use tone bank <n> as the default",
    "                        B<n>: Always use tone bank <n>",
    "                        i<n/m>: Use program <n> on channel <m> as the default",
    "                        I<n/m>: Always use program <n> on channel <m>",
    "                        F<args>: For effect.  See below for effect options",
    "                   default: -E wpvSlEtoz",
    "  -F         --[no-]fast-panning",
    "               Disable/Enable fast panning (toggle on/off, default is on)",
    "  -f         --[no-]fast-decay",
    "               Enable fast decay mode (toggle)",
    "  -H n       --force-keysig=n",
    "               Force keysig number of sHarp(+)/flat(-) (-7..7)",
    "  -h         --help",
    "               Display this help message",
    "  -i mode    --interface=mode",
    "               Select user interface (see below for list)",
    "  -j         --[no-]realtime-load",
    "               Realtime load instrument (toggle on/off)",
    "  -K n       --adjust-key=n",
    "               Adjust key by n half tone (-24..24)",
    "  -k msec    --voice-queue=msec",
    "               Specify audio queue time limit to reduce voice",
    "  -L path    --patch-path=path",
    "               Append dir to search path",
    "  -M name    --pcm-file=name",
    "               Specify PCM filename (*.wav or *.aiff) to be played or:",
    "                 \"auto\": Play *.mid.wav or *.mid.aiff",
    "                 \"none\": Disable this feature (default)",
    "  -m msec    --decay-time=msec",
    "               Minimum time for a full volume sustained note to decay,",
    "                 0 disables",
    "  -N n       --interpolation=n",
    "               Set the interpolation parameter (depends on -EFresamp option)",
    "                 Linear interpolation is used if n=0",
    "  -O mode    --output-mode=mode",
    "               Select output mode and format (see below for list)",
    "  -o file    --output-file=file",
    "               Output to another file (or device/server)  (Use \"-\" for stdout)",
    "  -P file    --patch-file=file",
    "               Use patch file for all programs",
    "  -p n       --polyphony=n",
    "               Allow n-voice polyphony.  Optional auto polyphony reduction",
    "     (a)     --[no-]polyphony-reduction",
    "               Toggle automatic polyphony reduction.  Enabled by default",
    "  -Q n[,...] --mute=n",
    "               Ignore channel n (0: ignore all, -n: resume channel n)",
    "     (t)     --temper-mute=n",
    "               Quiet temperament type n (0..7)",
    "  -q sec/n   --audio-buffer=sec/n",
    "               Specify audio buffer in seconds",
    "                 sec: Maxmum buffer, n: Filled to start (default is 5.0/100%%)",
    "                 (size of 100%% equals device buffer size)",
    "  -R n         Pseudo reveb effect (set every instrument's release to n ms)",
    "                 if n=0, n is set to 800",
    "  -S n       --cache-size=n",
    "               Cache size (0 means no cache)",
    "  -s freq    --sampling-freq=freq",
    "               Set sampling frequency to freq (Hz or kHz)",
    "  -T n       --adjust-tempo=n",
    "               Adjust tempo to n%%,",
    "                 120=play MOD files with an NTSC Amiga's timing",
    "  -t code    --output-charset=code",
    "               Output text language code:",
    "                 code=auto  : Auto conversion by `LANG' environment variable",
    "                      ascii : Convert unreadable characters to '.' (0x2e)",
    "                      nocnv : No conversion",
    "                      1251  : Convert from windows-1251 to koi8-r",
    "                      euc, jis, sjis : Japanese codes",
    "  -U         --[no-]unload-instruments",
    "               Unload instruments from memory between MIDI files",
    "  -v         --version",
    "               Display version information",
    "  -W mode    --wrd=mode",
    "               Select WRD interface (see below for list)",
    "  -x str     --config-string=str",
    "               Read configuration str from command line argument",
    "  -Z file    --freq-table=file",
    "               Load frequency table (Use \"pure\" for pure intonation)",
    "  pure<n>(m) --pure-intonation=n(m)",
    "               Initial keysig number <n> of sharp(+)/flat(-) (-7..7)",
    "                 'm' stands for minor mode",
};

// Writes one help line: "%%" stands for "%", a "%s" for the next argument.
void write_help_line(FILE* fp, const char* line, const void* const* args, int& next) {
    // The first percent sign picks the case for the whole line. A line that starts with a doubled
    // one takes no argument and leaves next alone, so "100%%" prints as "100%" without shifting
    // the arguments of later lines.
    const char* pct = std::strchr(line, '%');
    if (pct == nullptr) {
        std::fputs(line, fp);
    } else if (pct[1] == '%') {
        for (const char* p = line; *p != '\0'; p++) {
            // Skips the first of the pair, so the fputc below writes the second.
            if (p[0] == '%' && p[1] == '%') p++;
            std::fputc(*p, fp);
        }
    } else {
        // An index past the three slots, or a null slot, prints as empty text. The argument is
        // fetched once per line, so several %s in one line would all show the same one.
        const char* arg = next < 3 && args[next] != nullptr ? static_cast<const char*>(args[next]) : "";
        next++;
        for (const char* p = line; *p != '\0'; p++) {
            if (p[0] == '%' && p[1] == 's') {
                std::fputs(arg, fp);
                p++;
            } else if (p[0] == '%' && p[1] == '%') {
                std::fputc('%', fp);
                p++;
            } else {
                std::fputc(*p, fp);
            }
        }
    }
    std::fputc('\n', fp);
}

// Unlike help_list, this table and those below go through write_block, which copies them as they
// stand, so percent signs here need no doubling.
const char* const effect_help[] = {
    "Effect options (-EF, --ext=F option):",
    "  -EFdelay=d   Disable delay effect (default)",
    "  -EFdelay=l   Enable Left delay",
    "    [,msec]      `msec' is optional to specify left-right delay time",
    "  -EFdelay=r   Enable Right delay",
    "    [,msec]      `msec' is optional to specify left-right delay time",
    "  -EFdelay=b   Enable rotate Both left and right",
    "    [,msec]      `msec' is optional to specify left-right delay time",
    "  -EFchorus=d  Disable MIDI chorus effect control",
    "  -EFchorus=n  Enable Normal MIDI chorus effect control",
    "    [,level]     `level' is optional to specify chorus level [0..127]",
    "                 (default)",
    "  -EFchorus=s  Surround sound, chorus detuned to a lesser degree",
    "    [,level]     `level' is optional to specify chorus level [0..127]",
    "  -EFreverb=d  Disable MIDI reverb effect control",
    "  -EFreverb=n  Enable Normal MIDI reverb effect control",
    "    [,level]     `level' is optional to specify reverb level [1..127]",
    "                 This effect is only available in stereo",
    "  -EFreverb=g  Global reverb effect",
    "  -EFreverb=f  Enable Freeverb MIDI reverb effect control (default)",
    "  -EFns=n      Enable the n th degree (type) noise shaping filter",
    "                 n:[0..4] (for 8-bit linear encoding, default is 4)",
    "                 n:[0..2] (for 16-bit linear encoding, default is 2)",
    "  -EFresamp=d  Disable resamplation",
    "  -EFresamp=l  Enable Linear resample algorithm",
    "  -EFresamp=c  Enable C-spline resample algorithm",
    "  -EFresamp=L  Enable Lagrange resample algorithm",
    "  -EFresamp=n  Enable n-point Newton resample algorithm",
    "  -EFresamp=g  Enable Gauss-like resample algorithm (default)",
    "                 -EFresamp affects the behavior of -N option",
};

const char* const ext_long_help[] = {
    "Alternative MeloDune sequencer extensional mode long options:",
    "  --[no-]mod-wheel",
    "  --[no-]portamento",
    "  --[no-]vibrato",
    "  --[no-]ch-pressure",
    "  --[no-]voice-lpf",
    "  --[no-]mod-envelope",
    "  --[no-]trace-text-meta",
    "  --[no-]overlap-voice",
    "  --[no-]temper-control",
    "  --default-mid=<HH>",
    "  --system-mid=<HH>",
    "  --default-bank=n",
    "  --force-bank=n",
    "  --default-program=n/m",
    "  --force-program=n/m",
    "  --delay=(d|l|r|b)[,msec]",
    "  --chorus=(d|n|s)[,level]",
    "  --reverb=(d|n|g|f)[,level]",
    "  --noise-shaping=n",
    "  --resample=(d|l|c|L|n|g)",
};

const char* const iface_opt_help[] = {
    "Interface options (append to -i? option):",
    "  `v'          more verbose (cumulative)",
    "  `q'          quieter (cumulative)",
    "  `t'          trace playing",
    "  `l'          loop playing (some interface ignore this option)",
    "  `r'          randomize file list arguments before playing",
    "  `s'          sorting file list arguments before playing",
};

const char* const iface_long_help[] = {
    "Alternative interface long options:",
    "  --verbose=n", "  --quiet=n", "  --[no-]trace", "  --[no-]loop", "  --[no-]random", "  --[no-]sort",
};

const char* const format_help[] = {
    "Output format options (append to -O? option):",
    "  `S'          stereo",
    "  `M'          monophonic",
    "  `s'          signed output",
    "  `u'          unsigned output",
    "  `1'          16-bit sample width",
    "  `8'          8-bit sample width",
    "  `l'          linear encoding",
    "  `U'          U-Law encoding",
    "  `A'          A-Law encoding",
    "  `x'          byte-swapped output",
};

const char* const format_long_help[] = {
    "Alternative output format long options:",
    "  --output-stereo", "  --output-mono",   "  --output-signed", "  --output-unsigned", "  --output-16bit",
    "  --output-8bit",   "  --output-linear", "  --output-ulaw",   "  --output-alaw",     "  --[-no]output-swab",
};

// The array length is deduced from the argument, so lines can be added to a table without a count
// or an end marker. It takes real arrays only, not pointers. A blank line follows each block to
// set it off from the next.
template <size_t N>
void write_block(FILE* fp, const char* const (&lines)[N]) {
    for (const char* l : lines) {
        std::fputs(l, fp);
        std::fputc('\n', fp);
    }
    std::fputc('\n', fp);
}

}  // namespace

// Builds the text from fixed tables and from the lists of interfaces, output modes and WRD tracers
// held in the context, so those three sections show what is registered there. The modules owning
// the lists must therefore be set up before this runs.
void parse_opt_h(mldn_struct* c, const char*) {
    FILE* fp = open_pager(c);
    melodune_main_module* mm = c->melodune_main;
    // Slot order must match the order of the %s lines in help_list.
    mm->help_arguments[0] = c->common->version_text;
    mm->help_arguments[1] = c->common->program_name;
    mm->help_arguments[2] = nullptr;
    // Shared by all calls in the loop below, as write_help_line advances it by reference from one
    // %s line to the next.
    int next = 0;
    for (const char* line : help_list) write_help_line(fp, line, mm->help_arguments, next);
    std::fputc('\n', fp);

    write_block(fp, effect_help);
    write_block(fp, ext_long_help);

    std::fputs("Available interfaces (-i, --interface option):\n", fp);
    // The list is ended by a null entry rather than a count, as are the output mode and WRD lists
    // further down.
    for (control_mode** p = c->controls->ctl_list; *p != nullptr; p++)
        std::fprintf(fp, "  -i%c          %s\n", (*p)->id_character, (*p)->id_name);
    std::fputc('\n', fp);
    write_block(fp, iface_opt_help);
    write_block(fp, iface_long_help);

    std::fputs("Available output modes (-O, --output-mode option):\n", fp);
    for (play_mode** p = c->output->play_mode_list; *p != nullptr; p++)
        std::fprintf(fp, "  -O%c          %s\n", (*p)->id_character, (*p)->id_name);
    std::fputc('\n', fp);
    write_block(fp, format_help);
    write_block(fp, format_long_help);

    std::fputs("Available WRD interfaces (-W, --wrd option):\n", fp);
    for (wrd_tracer** p = c->wrd->wrdt_list; *p != nullptr; p++)
        std::fprintf(fp, "  -W%c          %s\n", (*p)->id, (*p)->name);
    std::fputc('\n', fp);

    // Waits until the user leaves the pager, so the exit that follows does not take the terminal
    // back while the text is still being read.
    close_pager(c, fp);
    safe_exit(c, 0);
}

void parse_opt_v(mldn_struct* c, const char*) {
    FILE* fp = open_pager(c);
    // A plain fprintf format, not a help_list line, so the usual printf rules apply. A null
    // program name is printed as "melodune", where the help text would leave it blank.
    std::fprintf(fp,
                 "%s version %s\n"
                 "\n"
                 "Copyright (C) 2026 The melodune developers.\n"
                 "A software synthesizer and music-file converter.\n"
                 "\n"
                 "This program is distributed in the hope that it will be useful,\n"
                 "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
                 "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
                 "GNU General Public License for more details.\n",
                 c->common->program_name != nullptr ? c->common->program_name : "melodune",
                 c->common->version_text);
    close_pager(c, fp);
    safe_exit(c, 0);
}
