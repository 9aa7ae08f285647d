#include "app/context.h"
#include "app/melodune.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "archive/arclib.h"
#include "core/common.h"
#include "app/config.h"
#include "core/controls.h"
#include "core/mblock.h"
#include "app/options.h"
#include "core/url.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "instruments/instrum.h"
#include "output/aq.h"
#include "output/file_output.h"
#include "output/output.h"
#include "synth/miditrace.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "synth/resample.h"
#include "synth/reverb.h"
#include "core/tables.h"

namespace {

constexpr const char* system_config_file = MELODUNE_DATA_DIR "/melodune.cfg";
// Interfaces that run without a file list.
constexpr const char* listless_interfaces = "kmqagrwAWPD";

void mx_melodune_start_initialize(mldn_struct* c) { melodune_start_initialize(c); }
int mx_melodune_pre_load_configuration(mldn_struct* c) { return melodune_pre_load_configuration(c); }
int mx_melodune_post_load_configuration(mldn_struct* c) { return melodune_post_load_configuration(c); }
void mx_melodune_init_player(mldn_struct* c) { melodune_init_player(c); }
int mx_melodune_play_main(mldn_struct* c, int n, char** f) { return melodune_play_main(c, n, f); }
void mx_melodune_init_aq_buff(mldn_struct* c) { melodune_init_aq_buff(c); }
int mx_set_extension_modes(mldn_struct* c, char* flag) { return parse_opt_E(c, flag); }
int mx_set_ctl(mldn_struct* c, char* cp) { return parse_opt_i(c, cp); }
int mx_set_play_mode(mldn_struct* c, char* cp) { return parse_opt_O(c, cp); }
int mx_set_wrd(mldn_struct* c, char* w) { return parse_opt_W(c, w); }
int mx_set_kel_opt_short(mldn_struct* c, int o, char* a) { return set_kel_opt_short(c, o, a); }
int mx_set_kel_opt_long(mldn_struct* c, int o, char* a, int i) { return set_kel_opt_long(c, o, a, i); }
int mx_read_config_file(mldn_struct* c, const char* name, int self, int allow_missing) {
    return read_config_file(c, name, self, allow_missing);
}

bool interface_is_listless(mldn_struct* c) {
    return std::strchr(listless_interfaces, c->controls->ctl->id_character) != nullptr;
}

}  // namespace

melodune_main_module* new_melodune_main(mldn_struct* c) {
    auto* m = static_cast<melodune_main_module*>(safe_malloc(c, sizeof(melodune_main_module)));
    *m = melodune_main_module{};
    m->optcommands = melodune_optcommands;
    m->longopts = melodune_longopts;
    m->melodune_start_initialize = mx_melodune_start_initialize;
    m->melodune_pre_load_configuration = mx_melodune_pre_load_configuration;
    m->melodune_post_load_configuration = mx_melodune_post_load_configuration;
    m->melodune_init_player = mx_melodune_init_player;
    m->melodune_play_main = mx_melodune_play_main;
    m->melodune_init_aq_buff = mx_melodune_init_aq_buff;
    m->set_extension_modes = mx_set_extension_modes;
    m->set_ctl = mx_set_ctl;
    m->set_play_mode = mx_set_play_mode;
    m->set_wrd = mx_set_wrd;
    m->set_kel_opt_short = mx_set_kel_opt_short;
    m->set_kel_opt_long = mx_set_kel_opt_long;
    m->read_config_file = mx_read_config_file;
    m->interesting_message = interesting_message;
    m->forced_program = -1;
    m->delay_mode = -1;
    m->delay_msec = 25;
    m->buffer_fragments_option = -1;
    m->default_drum_channel_list[0] = 10;
    m->default_drum_channel_list[1] = -1;
    m->first_start = 1;
    return m;
}

void destroy_melodune_main(mldn_struct* c, melodune_main_module* m) {
    std::free(m->wrd_tracer_options);
    std::free(m->audio_buffer_max_text);
    std::free(m->audio_buffer_fill_text);
    std::free(m->output_file_option);
    std::free(m->pcm_file_option);
    delete_string_table(c, &m->config_strings);
    delete_string_table(c, &m->config_tried);
    delete_string_table(c, &m->config_failed);
    std::free(m);
}

void interesting_message(mldn_struct* c) {
    std::printf(
        "%s version %s -- a software synthesizer and music-file converter\n"
        "Copyright (C) 2026 The melodune developers.\n"
        "\n"
        "This program is free software; you can redistribute it and/or modify\n"
        "it under the terms of the GNU General Public License as published by\n"
        "the Free Software Foundation; either version 2 of the License, or\n"
        "(at your option) any later version.\n"
        "\n"
        "This program is distributed in the hope that it will be useful,\n"
        "but WITHOUT ANY WARRANTY; without even the implied warranty of\n"
        "MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the\n"
        "GNU General Public License for more details.\n"
        "\n",
        c->common->program_name, c->common->version_text);
}

// --- termination signals ----------------------------------------------------

namespace {
// Written by the handler so that a wait in progress wakes at once.
int wake_pipe[2] = {-1, -1};

// The signals that end a run. While the handler runs, all of them are held,
// so that two arriving together cannot both count as the first.
constexpr int termination_signals[] = {SIGINT, SIGTERM, SIGHUP};

// Caught rather than ignored: a write to a pipe or terminal whose reader has
// gone fails with EPIPE, and a write past the file-size limit (ulimit -f)
// with EFBIG, instead of ending the process, so that each is a write error
// like a full disk; the commands the program starts (decompressors, the
// pager) still get the default action, which an ignored signal would pass
// on to them.
void write_signal_caught(int) {}

// From the start of a run: a message written to a closed standard output or
// error is a message lost, never the end of the run (melodune ... | head -1),
// and an output that grows past the size limit fails like any other write.
void catch_write_signals() {
    struct sigaction sa{};
    sa.sa_handler = write_signal_caught;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &sa, nullptr);
    sigaction(SIGXFSZ, &sa, nullptr);
}
}  // namespace

// Only async-signal-safe calls: the flag, write(2) and errno. The program
// itself leaves at its next termination point, so the file being written is
// completed and put in place; a second signal (Ctrl-C pressed twice, or a
// signal sent to the whole process group) is not reported again and must not
// cut that close short.
void sigterm_exit(int sig) {
    int saved = errno;
    if (termination_signal == 0) {
        termination_signal = sig;
        char msg[] = "Terminated sig=0x00\n";
        static const char hex[] = "0123456789abcdef";
        msg[17] = hex[(sig >> 4) & 0xf];
        msg[18] = hex[sig & 0xf];
        // A standard error that cannot be written loses only the message.
        ssize_t r = write(STDERR_FILENO, msg, sizeof msg - 1);
        if (wake_pipe[1] >= 0) r = write(wake_pipe[1], "x", 1);
        (void)r;
    }
    errno = saved;
}

void install_termination_handler() {
    if (wake_pipe[0] < 0 && pipe(wake_pipe) == 0) {
        for (int fd : wake_pipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
    }
    struct sigaction sa{};
    sa.sa_handler = sigterm_exit;
    sigemptyset(&sa.sa_mask);
    for (int sig : termination_signals) sigaddset(&sa.sa_mask, sig);
    sa.sa_flags = 0;  // no restart: a wait ends when a signal arrives
    for (int sig : termination_signals) {
        struct sigaction old{};
        // A hangup that was ignored when the program started (nohup) stays
        // ignored.
        if (sig == SIGHUP && sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &sa, nullptr);
    }
    catch_write_signals();
}

void termination_sleep(mldn_struct* c, unsigned seconds) {
    termination_point(c);
    if (wake_pipe[0] >= 0) {
        pollfd p{wake_pipe[0], POLLIN, 0};
        poll(&p, 1, static_cast<int>(seconds * 1000));
    } else {
        sleep(seconds);
    }
    termination_point(c);
}

// --- start-up ---------------------------------------------------------------

void melodune_arc_error_handler(mldn_struct* c, const char* error_message) {
    if (c->common->open_noise_mode) cmsg(c, msg_warning, level_essential, "%s", error_message);
}

void melodune_start_initialize(mldn_struct* c) {
    catch_write_signals();
    melodune_main_module* mm = c->melodune_main;
    common_module* cm = c->common;
    if (cm->output_text_code == nullptr) cm->output_text_code = safe_strdup(c, "AUTO");
    if (mm->audio_buffer_max_text == nullptr) mm->audio_buffer_max_text = safe_strdup(c, "5.0");
    if (mm->audio_buffer_fill_text == nullptr) mm->audio_buffer_fill_text = safe_strdup(c, "100%");

    c->readmidi->quiet_channels = 0;
    playmidi_module* pm = c->playmidi;
    pm->default_drum_channels = 0;
    for (int i = 0; i < 32 && mm->default_drum_channel_list[i] != -1; i++) {
        int ch = mm->default_drum_channel_list[i];
        if (ch >= 1 && ch <= 32) pm->default_drum_channels |= 1u << (ch - 1);
    }
    for (int b = 0; b < 16; b++)
        if (pm->default_drum_channels & (1u << b)) pm->default_drum_channels |= 1u << (b + 16);

    if (cm->program_name == nullptr) cm->program_name = const_cast<char*>("MeloDune");
    uudecode_unquote_html = 1;

    for (int ch = 0; ch < 32; ch++) {
        c->instrum->default_program[ch] = 0;
        std::memset(pm->channel[ch].drums, 0, sizeof(pm->channel[ch].drums));
    }
    if (c->arclib != nullptr && c->arclib->arc != nullptr) c->arclib->arc->arc_error_handler = melodune_arc_error_handler;

    output_module* om = c->output;
    if (om->play_mode == nullptr) {
        const char* id = std::getenv("MELODUNE_OUTPUT_ID");
        char want = id != nullptr ? id[0] : 'd';
        for (play_mode** p = om->play_mode_list; *p != nullptr; p++) {
            if ((*p)->id_character == want && ((*p)->detect == nullptr || (*p)->detect(c))) {
                om->play_mode = *p;
                break;
            }
        }
        if (om->play_mode == nullptr) {
            for (play_mode** p = om->play_mode_list; *p != nullptr; p++) {
                if ((*p)->detect != nullptr && (*p)->detect(c)) {
                    om->play_mode = *p;
                    break;
                }
            }
        }
        if (om->play_mode == nullptr) {
            std::fputs("Couldn't open output device\n", stderr);
            std::exit(1);
        }
    }

    if (mm->first_start) {
        mm->config_found = 0;
        url_module* url = c->arclib != nullptr ? c->arclib->url : nullptr;
        if (url != nullptr) {
            mm->url_module_list[0] = url->URL_module_file;
            mm->url_module_list[1] = url->URL_module_dir;
            mm->url_module_list[2] = url->URL_module_pipe;
            mm->url_module_list[3] = nullptr;
            if (url->url_add_module != nullptr)
                for (url_module_entry** e = mm->url_module_list; *e != nullptr; e++) url->url_add_module(c, *e);
        }
        init_string_table(c, &mm->config_strings);
        init_synthesis_tables(c);
        for (auto& sp : c->instrum->special_patches) sp = nullptr;
        init_midi_trace(c);
        cm->int_rand(c, -1);
        cm->int_rand(c, 42);
    }
    mm->first_start = 0;
}

int melodune_pre_load_configuration(mldn_struct* c) {
    melodune_main_module* mm = c->melodune_main;
    // The system file may be missing when other configuration is given: it
    // is named only if nothing at all can be read.
    if (read_startup_config_file(c, system_config_file) == 0) mm->config_found = 1;
    // The user's file adds to the system file, and is enough on its own.
    int user_read = 0;
    if (read_user_config_file(c, &user_read) != 0)
        cmsg(c, msg_info, level_verbose, "Warning: Can't read ~/.melodune.cfg correctly");
    else if (user_read)
        mm->config_found = 1;
    return 0;
}

int melodune_post_load_configuration(mldn_struct* c) {
    melodune_main_module* mm = c->melodune_main;
    int fails = 0;
    if (!mm->config_found && mm->patch_path_given) {
        if (read_startup_config_file(c, system_config_file) == 0) mm->config_found = 1;
    }
    if (mm->config_strings.nstring > 0) {
        char** list = make_string_array(c, &mm->config_strings);
        if (list != nullptr) {
            for (char** p = list; *p != nullptr; p++) {
                if (mm->read_config_file(c, *p, 1, 0) == 0)
                    mm->config_found = 1;
                else
                    fails++;
            }
            std::free(list[0]);
            std::free(list);
        }
    }
    if (!mm->config_found) fails++;
    // A configuration that holds errors is not used, whichever file it is.
    if (mm->config_failed.nstring > 0 && fails == 0) fails++;
    return fails;
}

void report_unusable_configuration(mldn_struct* c, int option_failed) {
    melodune_main_module* mm = c->melodune_main;
    const char* program = c->common->program_name;
    // A bad option stops the scan before the configuration that follows it
    // (-c files, -x strings) is read: its own message says what is wrong.
    if (option_failed && mm->config_failed.nstring == 0) {
        cmsg(c, msg_error, level_essential, "Try %s -h for help", program);
        return;
    }
    if (mm->config_failed.nstring > 0) {
        // Each error has named its file and line; this names what failed.
        std::string names;
        for (string_table_node* p = mm->config_failed.head; p != nullptr; p = p->next)
            names += std::string(names.empty() ? "" : ", ") + p->string;
        cmsg(c, msg_fatal, level_essential, "%s: Configuration errors in %s", program, names.c_str());
        return;
    }
    if (!mm->config_found) {
        std::string tried;
        for (string_table_node* p = mm->config_tried.head; p != nullptr; p = p->next)
            tried += std::string("\n  ") + p->string;
        cmsg(c, msg_fatal, level_essential,
             "%s: Can't read any configuration file.\nPlease check " MELODUNE_DATA_DIR "/melodune.cfg%s%s", program,
             tried.empty() ? "" : "\nTried:", tried.c_str());
        return;
    }
    cmsg(c, msg_error, level_essential, "Try %s -h for help", program);
}

void melodune_init_player(mldn_struct* c) {
    melodune_main_module* mm = c->melodune_main;
    play_mode* pm = c->output->play_mode;
    if (mm->output_rate_option != 0)
        pm->rate = mm->output_rate_option;
    else if (pm->rate == 0)
        pm->rate = 44100;

    playmidi_module* p = c->playmidi;
    p->drum_channels = p->default_drum_channels;
    p->drum_channel_mask = p->default_drum_channel_mask;

    if (mm->buffer_fragments_option != -1) {
        if (pm->flag & PF_BUFF_FRAGM_OPT)
            pm->extra_param[0] = mm->buffer_fragments_option;
        else
            cmsg(c, msg_warning, level_essential, "%s: -B option is ignored", pm->id_name);
    }
}

void melodune_init_aq_buff(mldn_struct* c) {
    play_mode* pm = c->output->play_mode;
    if (!((pm->flag & PF_PCM_STREAM) && (pm->flag & PF_CAN_TRACE))) return;
    melodune_main_module* mm = c->melodune_main;
    const char* max_text = mm->audio_buffer_max_text != nullptr ? mm->audio_buffer_max_text : "5.0";
    const char* fill_text = mm->audio_buffer_fill_text != nullptr ? mm->audio_buffer_fill_text : "100%";
    double max = std::atof(max_text);
    double fill = std::atof(fill_text);
    double base = pm->rate > 0 ? static_cast<double>(c->aq->aq_get_dev_queuesize(c)) / pm->rate : 0.0;
    if (std::strchr(max_text, '%') != nullptr) {
        max = base * (max - 100) / 100.0;
        if (max < 0) max = 0;
    }
    if (std::strchr(fill_text, '%') != nullptr) fill = base * fill / 100.0;
    c->aq->aq_set_soft_queue(c, max, fill);
}

int melodune_play_main(mldn_struct* c, int nfiles, char** files) {
    melodune_main_module* mm = c->melodune_main;
    control_mode* ctl = c->controls->ctl;
    play_mode* pm = c->output->play_mode;
    wrd_tracer* wrdt = c->wrd->current_wrdt;

    if (nfiles == 0 && !interface_is_listless(c)) return mm->play_failures > 0 ? 1 : 0;

    bool need_stdout = false;
    if (mm->output_file_option != nullptr) {
        pm->name = mm->output_file_option;
        need_stdout = std::strcmp(mm->output_file_option, "-") == 0;
    }
    bool need_stdin = false;
    for (int i = 0; i < nfiles; i++)
        if (std::strcmp(files[i], "-") == 0) need_stdin = true;

    if (ctl->open(c, need_stdin, need_stdout) != 0) {
        std::fprintf(stderr, "Couldn't open %s (`%c')\n", ctl->id_name, ctl->id_character);
        pm->close_output(c);
        return 3;
    }
    if (wrdt->open(c, mm->wrd_tracer_options) != 0) {
        std::fprintf(stderr, "Couldn't open WRD Tracer: %s (`%c')\n", wrdt->id_name, wrdt->id_character);
        pm->close_output(c);
        ctl->close(c);
        return 1;
    }

    install_termination_handler();

    // No output is written over a file the run reads. A named output takes
    // every song, so one that is a song plays none of them.
    for (int i = 0; i < nfiles; i++) {
        termination_point(c);
        note_input_file(c, files[i]);
    }
    if (!(pm->flag & PF_CAN_TRACE) && pm->name != nullptr && output_is_song_file(c, pm->name, nullptr)) {
        ctl->close(c);
        wrdt->close(c);
        c->arclib->arc->free_archive_files(c);
        return 1;
    }

    cmsg(c, msg_info, level_debug, "Open output: %c, %s", pm->id_character, pm->id_name);
    if (pm->flag & PF_PCM_STREAM) {
        pm->extra_param[1] = c->aq->aq_calc_fragsize(c);
        cmsg(c, msg_info, level_debug, "requesting fragment size: %d", pm->extra_param[1]);
    }
    if (pm->open_output(c) < 0) {
        cmsg(c, msg_fatal, level_essential, "Couldn't open %s (`%c')", pm->id_name, pm->id_character);
        ctl->close(c);
        return 2;
    }

    playmidi_module* p = c->playmidi;
    if (p->control_ratio == 0) {
        int cr = pm->rate / 1000;
        if (cr < 1) cr = 1;
        if (cr > 255) cr = 255;
        p->control_ratio = cr;
    }

    instrum_module* im = c->instrum;
    if (im->init_load_soundfont(c) != 0) {
        // A bank the configuration names cannot be used: each has been
        // named with its configuration line. Nothing is played, and the
        // output is closed before anything was written to it.
        cmsg(c, msg_fatal, level_essential, "%s: Nothing is played: a SoundFont of the configuration cannot be used",
             c->common->program_name);
        pm->close_output(c);
        ctl->close(c);
        wrdt->close(c);
        c->arclib->arc->free_archive_files(c);
        return 1;
    }
    c->aq->aq_setup(c);
    c->melodune_main->melodune_init_aq_buff(c);
    if (c->recache->cache_size > 0) c->recache->resamp_cache_reset(c);

    if (mm->forced_program >= 0) {
        int bank = p->opt_force_bank >= 0 ? p->opt_force_bank : p->opt_default_bank;
        if (instrument* ip = play_midi_load_instrument(c, 0, bank, mm->forced_program)) im->default_instrument = ip;
    }
    if (mm->default_patch_name[0] != '\0') im->set_default_instrument(c, mm->default_patch_name);

    if (ctl->flags & ctl_randomize)
        c->common->randomize_string_list(c, files, nfiles);
    else if (ctl->flags & ctl_sort)
        c->common->sort_pathname(c, files, nfiles);

    cmsg(c, msg_info, level_debug, "pass_playing_list() nfiles=%d", nfiles);
    ctl->pass_playing_list(c, nfiles, files);
    termination_point(c);
    if (mm->interrupt_requested) c->aq->aq_flush(c, 1);

    pm->close_output(c);
    ctl->close(c);
    wrdt->close(c);
    c->arclib->arc->free_archive_files(c);
    // A termination signal that arrived during the close let it finish; the
    // run still ends as a terminated one.
    if (termination_signal != 0) return 1;
    // A song that could not be played or an output that could not be
    // written fails the run; each has printed its own message.
    return mm->play_failures > 0 ? 1 : 0;
}

// --- the main function ------------------------------------------------------

namespace {

int use_counter = 0;

// Alternative front-end names and the interface letter each asks for.
struct front_end {
    const char* name;
    char letter;
};
const front_end front_ends[] = {
    {"qmelodune", 'q'}, {"kmelodune", 'k'}, {"gmelodune", 'g'},
    {"mmelodune", 'm'}, {"amelodune", 'a'}, {"imelodune", 'i'},
};

}  // namespace

int melodune_main(int argc, char** argv) {
    if (use_counter == 0) mldn_base_init();
    mldn_struct* c = new_mldn_struct();
    use_counter++;
    melodune_main_module* mm = c->melodune_main;
    common_module* cm = c->common;

    const char* arg0 = argc > 0 && argv[0] != nullptr ? argv[0] : "melodune";
    const char* base = cm->pathsep_strrchr(c, arg0);
    cm->program_name = const_cast<char*>(base != nullptr ? base + 1 : arg0);

    if (std::strncmp(cm->program_name, "melodune", 8) != 0) {
        for (const front_end& f : front_ends) {
            if (std::strncmp(cm->program_name, f.name, std::strlen(f.name)) == 0) {
                char letter[2] = {f.letter, '\0'};
                mm->set_ctl(c, letter);
                break;
            }
        }
    }

    if (argc == 1 && !interface_is_listless(c)) {
        mm->interesting_message(c);
        return 0;
    }

    mm->melodune_start_initialize(c);
    if (int r = mm->melodune_pre_load_configuration(c); r != 0) return r;

    // Each option takes effect when it is met: a -c file is read at that
    // point, and a configuration "opt" line scans on a state of its own.
    scan_state st;
    scan_state_reset(&st);
    int err = 0;
    int failed_code = 0;
    for (;;) {
        int longind = -1;
        int code = scan_option(&st, argc, argv, mm->optcommands, mm->longopts, &longind);
        if (code <= 0) break;
        err = mm->set_kel_opt_long(c, code, st.optarg, longind);
        if (err != 0) {
            failed_code = code;
            break;
        }
    }
    int optind = st.optind;

    c->resample->initialize_resampler_coeffs(c);

    int post = mm->melodune_post_load_configuration(c);
    int fails = (err != 0) + post;
    int nfiles = argc - optind;
    if (fails != 0 || (nfiles == 0 && !interface_is_listless(c))) {
        // A -c file that could not be read is a configuration failure, any other
        // failed option is the option's.
        report_unusable_configuration(c, err != 0 && !is_config_file_option(failed_code));
        return 1;
    }

    mm->melodune_init_player(c);

    char** files = argv + optind;
    char** expanded = nullptr;
    if (nfiles > 0 && std::strchr("rAWP", c->controls->ctl->id_character) == nullptr) {
        expanded = cm->expand_file_archives(c, files, &nfiles);
        files = expanded;
        if (files == nullptr) nfiles = 0;
        // Songs were named, but no playlist or archive held one.
        if (nfiles == 0 && !interface_is_listless(c)) {
            cmsg(c, msg_error, level_essential, "Nothing to play");
            mm->play_failures++;
        }
    }

    // The one-second pause before playing. MELODUNE_NO_START_DELAY=1 skips
    // it; it exists only so that the test suite runs quickly.
    const char* nodelay = std::getenv("MELODUNE_NO_START_DELAY");
    if (nodelay == nullptr || std::strcmp(nodelay, "1") != 0) sleep(1);

    // The texts of an expanded list are one block that starts at its first
    // entry; shuffling and sorting move the pointers, so keep the block.
    char* expanded_texts = expanded != nullptr ? expanded[0] : nullptr;
    char* no_files[] = {nullptr};
    int result = mm->melodune_play_main(c, nfiles, files != nullptr ? files : no_files);

    if (expanded != nullptr) {
        std::free(expanded_texts);
        std::free(expanded);
    }

    c->instrum->free_instruments(c, 0);
    free_global_mblock(c);
    c->readmidi->free_all_midi_file_info(c);
    c->readmidi->free_userdrum(c);
    c->readmidi->free_userinst(c);
    mldn_free_config(c);
    free_effect_buffers(c);
    destroy_mldn_struct(c);
    if (--use_counter == 0) mldn_base_close();
    return result;
}
