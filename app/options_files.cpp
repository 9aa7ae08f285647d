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
#include "app/melodune.h"
#include "app/options.h"
#include "core/strtab.h"
#include "input/wrd.h"
#include "output/output.h"
#include "synth/playmidi.h"

// Acts on options that load configuration, name patches and recordings, or print the help and
// version texts. The first group stores its results in the module records reached through
// mldn_struct and returns 0 when the option was taken and 1 when it was refused. The printing
// group writes to a stream from open_pager, which is either stdout or a pipe into a child process,
// and hands that stream to close_pager before calling safe_exit. The two pager functions share
// pager_pid, so one pager can be tracked at a time.
extern char** environ;

// The file is read during this call, not noted for later, so its place among the other options
// counts. config_found is raised only after a successful read; a failed one leaves an earlier
// success recorded.
int parse_opt_c(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    melodune_main_module* mm = c->melodune_main;
    if (mm->read_config_file(c, arg, 0, 0) != 0) return 1;
    mm->config_found = 1;
    return 0;
}

// Rewrites the text in place. Both pointers walk the same buffer, s reading and t writing, and
// since an escape turns two characters into one, t cannot overtake s and the result needs no extra
// room. The six typed characters a\tb\n, for example, shrink to four. Octal and hexadecimal forms
// are not known: \x41 comes out as x41.
void expand_escape_string(char* s) {
    if (s == nullptr) return;
    char* t = s;
    for (; *s != '\0'; s++) {
        if (*s != '\\') {
            *t++ = *s;
            continue;
        }
        // Steps onto the character after the backslash. In \\n, typed as two backslashes and an n,
        // the second backslash is used up here and the n stays a plain letter.
        s++;
        switch (*s) {
            // Returning at once matters, because the loop's s++ would otherwise step over the
            // terminator and read beyond the text.
            case '\0': *t = '\0'; return;  // a final lone backslash ends the text
            case 'a': *t++ = '\a'; break;
            case 'b': *t++ = '\b'; break;
            case 'f': *t++ = '\f'; break;
            case 'n': *t++ = '\n'; break;
            case 'r': *t++ = '\r'; break;
            case 't': *t++ = '\t'; break;
            case 'v': *t++ = '\v'; break;
            default: *t++ = *s; break;  // also "\\"
        }
    }
    *t = '\0';
}

// The text is put into config_strings first, and its escapes are then expanded in the node's own
// string, since arg is const. One option can thus carry several configuration lines: a\nb becomes
// a, a newline and b. Nothing is parsed here.
int parse_opt_x(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    size_t len = std::strlen(arg);
    string_table_node* node =
        put_string_table(c, &c->melodune_main->config_strings, arg, static_cast<int>(len));
    expand_escape_string(node->string);
    return 0;
}

// Also raises patch_path_given, which records that a directory came from this option. Repeated use
// leaves the flag at 1.
int parse_opt_L(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    c->common->add_to_pathlist(c, arg);
    c->melodune_main->patch_path_given = 1;
    return 0;
}

// Keeps the name in a fixed array inside the module, so a later -P simply overwrites it. A name
// that does not fit is cut without a message: in an array of 8 bytes, acoustic.pat would be kept
// as acousti. strncpy writes no terminator when it runs out of room, hence the one set by hand.
int parse_opt_P(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    char* dst = c->melodune_main->default_patch_name;
    constexpr size_t cap = sizeof(c->melodune_main->default_patch_name);
    std::strncpy(dst, arg, cap - 1);
    dst[cap - 1] = '\0';
    return 0;
}

int parse_opt_M(mldn_struct* c, const char* arg) {
    if (arg == nullptr) return 1;
    // The player plays the PCM side file this names in place of synthesis.
    playmidi_module* pm = c->playmidi;
    // Copied before the old value is freed, so arg may even be the current option text.
    char* copy = safe_strdup(c, arg);
    std::free(pm->pcm_file_option);
    pm->pcm_file_option = copy;
    return 0;
}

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
// Process id of the running pager, or -1 when there is none. It is set once the pager and its
// stream both exist, and close_pager waits for that process and resets it. Opening a second pager
// before closing the first would lose the first one's id.
pid_t pager_pid = -1;
}

// PAGER only names the program (with its arguments split at blanks); it is
// started directly, never through a shell, so that nothing in the variable
// can add commands.
FILE* open_pager(mldn_struct*) {
    // Each failure below falls back to stdout, so callers get a stream they can write to and need
    // not test for null.
    const char* pager = std::getenv("PAGER");
    if (pager == nullptr || !isatty(STDOUT_FILENO)) return stdout;

    std::vector<std::string> words;
    std::string w;
    // The terminator acts as a separator too, closing the last word before the break, so the loop
    // has no end test of its own. Runs of blanks leave w empty and add nothing: "less  -R " gives
    // the two words less and -R. Quotes have no special meaning, so an argument cannot contain a
    // blank.
    for (const char* p = pager;; p++) {
        if (*p == '\0' || *p == ' ' || *p == '\t' || *p == '\n') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (*p == '\0') break;
        } else {
            w += *p;
        }
    }
    if (words.empty()) return stdout;
    // Holds pointers into the strings of words, which must stay alive and unchanged until the
    // spawn is done. posix_spawnp finds the end of the list by the null pointer.
    std::vector<char*> argv;
    for (auto& s : words) argv.push_back(s.data());
    argv.push_back(nullptr);

    int fds[2];
    if (pipe(fds) != 0) return stdout;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // In the child, the read end becomes standard input and the original descriptors are then
    // closed. Dropping the write end matters most: a pager holding its own copy of it would not
    // see end of file and would wait for ever.
    posix_spawn_file_actions_adddup2(&fa, fds[0], STDIN_FILENO);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_addclose(&fa, fds[1]);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent only writes. With the read end still open here, the pager's exit would go
    // unnoticed: writes would fill the pipe and then block instead of failing.
    close(fds[0]);
    if (rc != 0) {
        close(fds[1]);
        return stdout;
    }
    FILE* fp = fdopen(fds[1], "w");
    if (fp == nullptr) {
        // The write end is closed first so that the child sees end of file; only then can waitpid
        // be expected to return.
        close(fds[1]);
        waitpid(pid, nullptr, 0);
        return stdout;
    }
    pager_pid = pid;
    // Leaving the pager early must not kill us while the text is written.
    signal(SIGPIPE, SIG_IGN);
    // SIGPIPE is ignored after the spawn, not before, because an ignored signal stays ignored
    // across exec and the pager would inherit that. close_pager does not undo the setting.
    return fp;
}

// Ends what open_pager began. If that fell back to stdout, the stream is flushed but left open for
// the rest of the process.
void close_pager(mldn_struct*, FILE* fp) {
    if (fp == stdout || fp == nullptr) {
        std::fflush(stdout);
        return;
    }
    // Closing comes before waiting: it writes out the buffered text and gives the pager its end of
    // file. In the other order both processes could wait for each other.
    std::fclose(fp);
    if (pager_pid > 0) {
        int st = 0;
        while (waitpid(pager_pid, &st, 0) < 0 && errno == EINTR) {
        }
        pager_pid = -1;
    }
}

// --- help and version ---------------------------------------------------

namespace {

// Printed through write_help_line, so a literal percent sign is written twice and a %s takes the
// next entry of help_arguments. The order of the lines is tied to that array: the first %s
// receives the version and the second the program name. Adding or moving such a line means
// changing parse_opt_h as well.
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
    "               Overall loudness n and drum loudness m, in percent",
    "                 (each 0..800; defaults 70 and 100; loud settings may clip)",
    "     (a)     --[no-]volume-compensation",
    "               Scale the output by the song's loudest main volume (default off)",
    "  -a         --[no-]anti-alias",
    "               Filter samples recorded above the output rate (default off)",
    "  -B n,m     --buffer-fragments=n,m",
    "               Number of device buffer fragments n (0..1000) and",
    "                 render blocks of 2 to the power m frames (1..12, default 11)",
    "  -C n       --control-ratio=n",
    "               Output samples per envelope update (0..255)",
    "                 (0, the default: the output rate / 1000, within 1..255)",
    "  -c file    --config-file=file",
    "               Read this configuration file now",
    "  -D n       --drum-channel=n",
    "               Make channel n a drum channel (default: channels 10 and 26)",
    "                 (1..32; -n makes it melodic again; 0 makes all drum channels)",
    "  -E mode    --ext=mode",
    "               Switch sequencer features on (lower case) or off (upper case):",
    "                 w/W  modulation wheel",
    "                 p/P  portamento",
    "                 v/V  NRPN vibrato",
    "                 s/S  channel pressure",
    "                 l/L  low-pass filter per voice",
    "                 e/E  modulation envelope",
    "                 t/T  show text meta events while playing",
    "                 o/O  several voices on one channel and key",
    "                 z/Z  temperament control",
    "                 mHH  default manufacturer ID (two hex digits, gs, xg or gm)",
    "                 MHH  manufacturer ID forced on every song",
    "                 b<n> default tone bank n;  B<n> tone bank n forced",
    "                 i<n/m> default program n (on channel m, else on all)",
    "                 I<n/m> program n forced (on channel m, else on all)",
    "                 F<effect> an effect setting, see below",
    "                 (defaults: w p v S l E t o z)",
    "  -F         --[no-]fast-panning",
    "               Apply pan changes to sounding notes (toggle, on by default)",
    "  -f         --[no-]fast-decay",
    "               Faster envelope decay (toggle, off by default)",
    "  -H n       --force-keysig=n",
    "               Transpose every song to the key of n sharps (+) or flats (-), -7..7",
    "  -h         --help",
    "               Show this text",
    "  -i mode    --interface=mode",
    "               Choose the user interface (list below)",
    "                 (default: the dumb interface, -id)",
    "  -j         --[no-]realtime-load",
    "               Load instruments when first played (toggle, off by default)",
    "  -K n       --adjust-key=n",
    "               Transpose by n semitones (-24..24, default 0)",
    "  -k msec    --voice-queue=msec",
    "               Cut voices when the audio queue falls below msec",
    "                 (-1: automatic (default), 0: never)",
    "  -L path    --patch-path=path",
    "               Add a directory to the search path",
    "  -M name    --pcm-file=name",
    "               Play a recording (a .wav or .aiff file) in place of synthesis:",
    "                 \"auto\": the song's name followed by .wav or .aiff",
    "                 \"none\": synthesize (default)",
    "  -m msec    --decay-time=msec",
    "               Longest time a sustained note holds before it decays",
    "                 (0: hold for ever; default 5000)",
    "  -N n       --interpolation=n",
    "               Parameter of the interpolation chosen with -EFresamp",
    "                 (0: linear; Gauss 1..34, Newton odd 1..57; defaults 25 and 11)",
    "  -O mode    --output-mode=mode",
    "               Choose the output and its sample format (list below)",
    "  -o file    --output-file=file",
    "               Name of the output file (\"-\" for standard output)",
    "  -P file    --patch-file=file",
    "               Use this patch for every program",
    "  -p n       --polyphony=n",
    "               Play at most n voices at once (1..256, default 256)",
    "                 an \"a\" toggles automatic polyphony reduction",
    "     (a)     --[no-]polyphony-reduction",
    "               Reduce polyphony when the output falls behind (on by default)",
    "  -Q n[,...] --mute=n",
    "               Silence channel n (0: all channels, -n: play channel n again)",
    "     (t)     --temper-mute=n",
    "               Silence the channels of temperament type n (0..7)",
    "  -q sec/n   --audio-buffer=sec/n",
    "               Audio buffering: at most sec seconds, playing starts once n",
    "                 is filled (default 5.0/100%%; a value with %% is a share",
    "                 of the device's own buffer)",
    "  -R n         Pseudo reveb effect (set every instrument's release to n ms)",
    "                 (0..5000; 0 stands for 800; -1 switches it off, the default)",
    "  -S n       --cache-size=n",
    "               Size of the resampling cache in bytes (0: no cache)",
    "                 (n may end in k or m; default 2m)",
    "  -s freq    --sampling-freq=freq",
    "               Output rate in Hz, or in kHz below 100",
    "                 (4000..65000 Hz; default 44100, 8000 for Sun audio files)",
    "  -T n       --adjust-tempo=n",
    "               Play at n percent of the tempo (10..400, default 100)",
    "                 (120 gives tracker modules the timing of NTSC machines)",
    "  -t code    --output-charset=code",
    "               Text code of titles and lyrics:",
    "                 auto   from the LANG environment variable (default)",
    "                 ascii  unprintable characters become \".\"",
    "                 nocnv  no conversion",
    "                 1251   windows-1251 to koi8-r",
    "                 euc, jis, sjis  Japanese codes",
    "  -U         --[no-]unload-instruments",
    "               Free the instruments between songs",
    "                 (and the memory they pooled; off by default)",
    "  -v         --version",
    "               Show the version",
    "  -W mode    --wrd=mode",
    "               Choose the WRD tracer (list below)",
    "  -x str     --config-string=str",
    "               Read str as configuration after the options",
    "                 (\\n in str separates configuration lines)",
    "  -Z file    --freq-table=file",
    "               Read a table of 128 note frequencies (\"pure\": pure intonation)",
    "  pure<n>(m) --pure-intonation=n(m)",
    "               Pure intonation starting in the key of n sharps (+) or",
    "                 flats (-), -7..7; m for a minor key (off by default)",
};

// Writes one help line: "%%" stands for "%", a "%s" for the next argument.
void write_help_line(FILE* fp, const char* line, const void* const* args, int& next) {
    // The first percent sign decides how the whole line is treated. If it is doubled, a later %s
    // is printed as it stands. If it is not, the line uses up an argument even when no %s follows,
    // so a lone percent sign in the table would shift the arguments of the lines after it.
    const char* pct = std::strchr(line, '%');
    if (pct == nullptr) {
        std::fputs(line, fp);
    } else if (pct[1] == '%') {
        for (const char* p = line; *p != '\0'; p++) {
            if (p[0] == '%' && p[1] == '%') p++;
            std::fputc(*p, fp);
        }
    } else {
        // Null entries, and those past the third, print as nothing instead of being handed to
        // fputs. Several %s in one line repeat the same argument, as next moves on once per line.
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

// Goes through write_block, which copies lines verbatim; unlike in help_list, a doubled percent
// sign here would show up as two.
const char* const effect_help[] = {
    "Effect options (-EF, --ext=F option):",
    "  -EFdelay=d   No left/right delay (default)",
    "  -EFdelay=l   Delay the left channel",
    "    [,msec]      msec optionally gives the left-right delay time (default 25)",
    "  -EFdelay=r   Delay the right channel",
    "    [,msec]      msec optionally gives the left-right delay time (default 25)",
    "  -EFdelay=b   Delay both channels in turn",
    "    [,msec]      msec optionally gives the left-right delay time (default 25)",
    "  -EFchorus=d  No chorus",
    "  -EFchorus=n  Chorus per channel as the song asks (default)",
    "    [,level]     level optionally fixes the chorus send of the whole mix (0..127)",
    "  -EFchorus=s  Surround chorus: a second voice panned apart",
    "    [,level]     level optionally fixes the chorus send of the whole mix (0..127)",
    "  -EFreverb=d  No reverb",
    "  -EFreverb=n  Standard reverb per channel",
    "    [,level]     level optionally fixes the reverb send of the whole mix (0..127)",
    "                 This effect is only available in stereo",
    "  -EFreverb=g  Global reverb over the whole mix",
    "    [,level]     level optionally gives its send (0..127, default 40)",
    "  -EFreverb=f  Freeverb per channel (default)",
    "    [,level]     level runs the freeverb over the whole mix at this send",
    "  -EFns=n      Noise shaping of type n:",
    "                 n is 0..4 for 8-bit linear encoding (default 4)",
    "                 n is 0..2 for 16-bit linear encoding (default 2)",
    "  -EFresamp=d  No interpolation",
    "  -EFresamp=l  Linear interpolation",
    "  -EFresamp=c  C-spline interpolation",
    "  -EFresamp=L  Lagrange interpolation",
    "  -EFresamp=n  Newton interpolation",
    "  -EFresamp=g  Gauss-like interpolation (default)",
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
    "  v            one step more verbose (may repeat)",
    "  q            one step quieter (may repeat)",
    "  t            show the playing time (trace mode)",
    "  l            play the list again and again",
    "  r            shuffle the list before playing",
    "  s            sort the list before playing",
};

const char* const iface_long_help[] = {
    "Alternative interface long options:",
    "  --verbose=n", "  --quiet=n", "  --[no-]trace", "  --[no-]loop", "  --[no-]random", "  --[no-]sort",
};

// The letters correspond to the modifier switch in parse_opt_O, and the two have to be kept in
// step by hand.
const char* const format_help[] = {
    "Output format options (append to -O? option):",
    "  S            stereo",
    "  M            mono",
    "  s            signed samples",
    "  u            unsigned samples",
    "  1            16-bit samples",
    "  8            8-bit samples",
    "  l            linear encoding",
    "  U            u-law encoding",
    "  A            A-law encoding",
    "  x            swap the bytes of each sample",
};

const char* const format_long_help[] = {
    "Alternative output format long options:",
    "  --output-stereo", "  --output-mono",   "  --output-signed", "  --output-unsigned", "  --output-16bit",
    "  --output-8bit",   "  --output-linear", "  --output-ulaw",   "  --output-alaw",     "  --[no-]output-swab",
};

// Taking the array by reference lets the compiler supply its length N, so the tables need no
// closing null entry. A plain pointer would not match this parameter.
template <size_t N>
void write_block(FILE* fp, const char* const (&lines)[N]) {
    for (const char* l : lines) {
        std::fputs(l, fp);
        std::fputc('\n', fp);
    }
    std::fputc('\n', fp);
}

}  // namespace

// Joins the fixed tables with the lists of interfaces, outputs and WRD tracers held by the
// modules, so those sections follow the lists without a change here. Each list is walked up to its
// null entry.
void parse_opt_h(mldn_struct* c, const char*) {
    FILE* fp = open_pager(c);
    melodune_main_module* mm = c->melodune_main;
    mm->help_arguments[0] = c->common->version_text;
    mm->help_arguments[1] = c->common->program_name;
    mm->help_arguments[2] = nullptr;
    int next = 0;
    for (const char* line : help_list) write_help_line(fp, line, mm->help_arguments, next);
    std::fputc('\n', fp);

    write_block(fp, effect_help);
    write_block(fp, ext_long_help);

    std::fputs("Available interfaces (-i, --interface option):\n", fp);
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
        std::fprintf(fp, "  -W%c          %s\n", (*p)->id_character, (*p)->id_name);
    std::fputc('\n', fp);

    // Has to precede safe_exit: it pushes out the buffered text and waits for the pager. Exiting
    // first would leave the pager contending with the shell for the terminal.
    close_pager(c, fp);
    safe_exit(c, 0);
}

// Uses the pager as the help text does but prints with fprintf, so percent signs follow printf
// rules. A null program name is replaced, as passing null for %s is undefined.
void parse_opt_v(mldn_struct* c, const char*) {
    FILE* fp = open_pager(c);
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
