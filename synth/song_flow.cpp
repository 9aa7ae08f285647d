// Song flow: the list driver, one song from its name to its end, the
// ring-out, and the prescan.
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "core/main_module.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/wrd.h"
#include "input/wrd_events.h"
#include "instruments/instrum.h"
#include "output/aq.h"
#include "output/output.h"
#include "synth/miditrace.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/recache.h"
#include "synth/reverb.h"
#include "core/tables.h"

namespace {

// Takes a list of file names through to finished playback. dumb_pass_playing_list hands names to
// play_midi_file and uses the result code to step forward, step back or stop. play_midi_file
// prepares the song state, then loads, plays and cleans up, repeating those three while the result
// is RC_RELOAD. Loading yields an event list, which play_midi passes event by event to play_event
// until a code other than RC_NONE comes back. The position (current_event, current_sample,
// restart_sample) lives in the playmidi module and is shared with the seeking functions, so the
// loop reads it afresh after an event.
bool file_is_module(const midi_file_info* fi) {
    return fi != nullptr && fi->file_type >= 700 && fi->file_type <= 799;
}

// The counter is tested before it is incremented: starting from 0, four calls only count and the
// fifth frees the pooled blocks and starts again.
void release_spare_blocks(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    if (p->songs_since_pool_release++ >= 4) {
        p->songs_since_pool_release = 0;
        int n = free_global_mblock(c);
        if (n > 0) cmsg(c, msg_info, level_normal, "%d memory blocks are free", n);
    }
}

// Runs once per play_midi_file call, outside its reload loop. Clearing restart_sample here
// therefore starts a new song at 0, while a reload keeps the restart position that a rate or
// output change stored.
void song_setup(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    p->key_signature = p->temper_key_signature = p->opt_init_keysig;
    p->note_key_offset = 0;
    p->midi_time_ratio = 1.0;
    for (auto& cs : p->channel) {
        std::memset(cs.scale_tuning, 0, sizeof cs.scale_tuning);
        cs.prev_scale_tuning = 0;
        cs.temper_type = 0;
    }
    p->channel_mute = (p->temper_type_mute & 1) ? ~0u : 0u;
    p->restart_sample = 0;
    p->min_bad_voices = MAX_VOICES;
    p->max_good_voices = 1;
    p->ok_voices_total = 32;
    p->ok_voices_count = 1;
    p->ok_voices = 32;
    p->ok_voices_sample = 0;
    p->last_queue_percent = -1;
    p->reduce_quality = p->opt_no_4point_interpolation;
    // Each song starts from an unscaled volume; the prescan may set it again.
    p->compensation_ratio = 1.0;
    restore_voices(c, 0);

    ctl_mode_event(c, ce_metronome, 0, 0, 0);
    ctl_mode_event(c, ce_key_signature, 0, p->key_signature, 0);
    ctl_mode_event(c, ce_temper_key_signature, 0, p->temper_key_signature, 0);
    // The value 8 means that no key is forced. This comes before the offset is reported and the
    // frequency table chosen, so both use whatever note_key_offset holds afterwards.
    if (p->opt_force_keysig != 8) force_key_transposition(c);
    ctl_mode_event(c, ce_key_offset, 0, p->note_key_offset, 0);
    int8_t s = p->key_signature;
    // Values above 7 wrap to negative signatures, so 15 becomes -1. One step is a fifth, or 7
    // semitones: with no offset, -1 gives -7, and adding 12 before the second remainder turns that
    // into table 5 instead of a negative index.
    int n = s <= 7 ? s : s - 16;
    p->current_freq_table = (((7 * n + p->note_key_offset) % 12) + 12) % 12;
    ctl_mode_event(c, ce_tempo, 0, p->current_tempo, 0);
    ctl_mode_event(c, ce_time_ratio, 0, 100, 0);
    for (int i = 0; i < MAX_CHANNELS; i++) {
        ctl_mode_event(c, ce_temper_type, 0, i, p->channel[i].temper_type);
        ctl_mode_event(c, ce_mute, 0, i, p->temper_type_mute & 1);
    }
}

}  // namespace

bool current_song_is_module(mldn_struct* c) { return file_is_module(c->readmidi->current_file_info); }

int current_pcm_mode(mldn_struct* c) {
    const midi_file_info* fi = c->readmidi->current_file_info;
    return fi != nullptr ? fi->pcm_mode : 0;
}

// Flips one channel between drum and melodic and marks it in the mask. The file info gets the same
// change because playmidi_stream_init copies both words back from there. The channel must be 0 to
// 31 for the shift to be valid.
void toggle_drum_channel(mldn_struct* c, int ch) {
    playmidi_module* p = c->playmidi;
    uint32_t bit = 1u << ch;
    p->drum_channel_mask |= bit;
    p->drum_channels ^= bit;
    if (midi_file_info* fi = c->readmidi->current_file_info) {
        fi->drum_channel_mask |= bit;
        fi->drum_channels ^= bit;
    }
}

int dumb_pass_playing_list(mldn_struct* c, int number_of_files, char* list_of_files[]) {
    playmidi_module* p = c->playmidi;
    if (number_of_files <= 0) return RC_NONE;
    for (;;) {
        int played_in_pass = 0;
        int i = 0;
        while (i < number_of_files) {
            int rc = play_midi_file(c, list_of_files[i]);
            if (rc != RC_ERROR) played_in_pass = 1;
            if (rc == RC_QUIT) return RC_QUIT;
            // Stepping back from the first song replays it, unless it failed. The continue skips
            // the normal advance, since the index is already where it should be.
            if (rc == RC_REALLY_PREVIOUS) {
                if (i > 0) {
                    i--;
                } else if (p->last_song_failed) {
                    // Stepping back past an unreadable first song moves on
                    // instead of retrying it for ever.
                    i++;
                }
                continue;
            }
            i++;
        }
        int rc = aq_flush(c, 0);
        // A pass that played nothing would loop without end.
        if (!(c->controls->ctl->flags & ctl_loop) || !played_in_pass) return rc;
    }
}

// Returns the code the list driver acts on. A control that ends the song before setup returns at
// once and leaves previous_result as it was.
int play_midi_file(mldn_struct* c, const char* fn) {
    playmidi_module* p = c->playmidi;
    readmidi_module* rm = c->readmidi;
    p->last_song_failed = 0;
    rm->current_file_info = get_midi_file_info(c, fn, 1);
    int rc = check_apply_control(c);
    if (rc_ends_song(rc)) return rc;

    song_setup(c);

    play_mode* pm = c->output->play_mode;
    melodune_main_module* mm = c->melodune_main;
    do {
        midi_event* event = nullptr;
        int32_t nsamples = 0;
        rc = play_midi_load_file(c, fn, &event, &nsamples);
        if (!rc_ends_song(rc)) {
            mm->notes_sounded = mm->notes_without_instrument = 0;
            // The counter runs on across songs, so only a difference from this value shows a
            // failure that happened during this one.
            const int32_t named_failures = c->instrum->named_load_failures;
            ctl_mode_event(c, ce_play_start, 0, nsamples, 0);
            pm->acntl(c, PM_REQ_PLAY_START, nullptr);
            rc = play_midi(c, event, nsamples);
            // Judged only for a song that played to its end.
            const bool whole = rc == RC_TUNE_END || rc == RC_NONE;
            // Silence in place of the song is no rendering of it: an output
            // file keeps nothing of it.
            const bool unheard = whole && mm->notes_without_instrument > 0 && mm->notes_sounded == 0;
            // Must precede PM_REQ_PLAY_END, so that the output learns that the song is to be
            // dropped before it is told that the song is over.
            if (unheard) pm->acntl(c, PM_REQ_DROP_SONG, nullptr);
            pm->acntl(c, PM_REQ_PLAY_END, nullptr);
            ctl_mode_event(c, ce_play_end, 0, 0, 0);
            reuse_mblock(c, &p->playmidi_pool);
            for (auto& cs : p->channel) std::memset(cs.drums, 0, sizeof cs.drums);
            if (unheard) {
                cmsg(c, msg_error, level_essential, "%s: not played: no instrument for any of its %d notes", fn,
                     mm->notes_without_instrument);
                rc = RC_ERROR;
            } else if (whole && c->instrum->named_load_failures != named_failures) {
                // Loaded while playing (-j): the file of an instrument the
                // configuration names could not be loaded.
                cmsg(c, msg_error, level_essential, "%s: played without an instrument the configuration names", fn);
                rc = RC_ERROR;
            }
        }
        if (midi_file_info* fi = rm->current_file_info; fi != nullptr && fi->pcm_file != nullptr) {
            close_file(c, fi->pcm_file);
            fi->pcm_file = nullptr;
            std::free(fi->pcm_file_name);
            fi->pcm_file_name = nullptr;
        }
        if (c->wrd->current_wrdt != nullptr && c->wrd->current_wrdt->opened) c->wrd->current_wrdt->end(c);
        if (c->melodune_main->unload_instruments) {
            free_instruments(c, 0);
            int n = free_global_mblock(c);
            if (n > 0) cmsg(c, msg_info, level_normal, "%d memory blocks are free", n);
        }
        free_special_patch(c, -1);
        // The list is freed here on every path, including a load that read the events but then
        // failed on instruments. A reload reads the file again into a fresh list.
        if (event != nullptr) std::free(event);
        // The output mode may have been replaced while the song played (playmidi_output_changed
        // does so), and a reload must talk to the new one.
        pm = c->output->play_mode;
    } while (rc == RC_RELOAD);

    if (rc == RC_ERROR) {
        p->last_song_failed = 1;
        c->melodune_main->play_failures++;  // the exit status reports it
        if (midi_file_info* fi = rm->current_file_info; fi != nullptr && fi->file_type == 0) fi->file_type = -1;
        // A failure while stepping back reports another step back, and previous_result stays
        // unchanged, so a run of unreadable files is passed over in the same direction.
        if (p->previous_result == RC_REALLY_PREVIOUS) return RC_REALLY_PREVIOUS;
    }
    p->previous_result = rc;
    return rc;
}

// On success the caller owns *event. It can also be set when an ending code or RC_ERROR is
// returned after reading, so the caller must free it whatever the result. The ce_loading_done
// value is 0 for success, -1 for failure and 1 when a control ended the load.
int play_midi_load_file(mldn_struct* c, const char* fn, midi_event** event, int32_t* nsamples) {
    playmidi_module* p = c->playmidi;
    play_mode* pm = c->output->play_mode;
    *event = nullptr;
    p->stdin_song = std::strcmp(fn, "-") == 0;
    ctl_mode_event(c, ce_now_loading, 0, reinterpret_cast<intptr_t>(fn), 0);
    cmsg(c, msg_info, level_normal, "MIDI file: %s", fn);

    tf_handle* tf = open_midi_file(c, fn, 1, 2);
    if (tf == nullptr) {
        ctl_mode_event(c, ce_loading_done, 0, -1, 0);
        return RC_ERROR;
    }
    int rc = check_apply_control(c);
    if (rc_ends_song(rc)) {
        close_file(c, tf);
        ctl_mode_event(c, ce_loading_done, 0, 1, 0);
        return rc;
    }
    int32_t nevents = 0;
    const int32_t named_failures = c->instrum->named_load_failures;
    *event = read_midi_file(c, tf, &nevents, nsamples, fn);
    close_file(c, tf);
    if (*event == nullptr) {
        ctl_mode_event(c, ce_loading_done, 0, -1, 0);
        return RC_ERROR;
    }
    // Guards the divisions below against a zero rate. At 44100, 5953500 samples are 135 seconds,
    // shown as 2:15.
    int rate = pm->rate > 0 ? pm->rate : 1;
    cmsg(c, msg_info, level_verbose, "%d supported events, %d samples, time %d:%02d", nevents, *nsamples,
         (*nsamples / rate) / 60, (*nsamples / rate) % 60);

    midi_file_info* fi = c->readmidi->current_file_info;
    // Cleared before the optional load, so that a mode left from an earlier play of the same file
    // does not make skip_to seek in a recording.
    if (fi != nullptr) fi->pcm_mode = 0;
    if (p->pcm_file_option != nullptr && std::strcmp(p->pcm_file_option, "none") != 0 &&
        (pm->flag & PF_PCM_STREAM))
        load_pcm_file(c);

    if (!file_is_module(fi) && (pm->flag & PF_PCM_STREAM)) {
        // With real-time loading on, nothing is loaded here, and play_midi_file checks for failed
        // instruments after the song instead.
        if (!p->opt_realtime_load) {
            rc = RC_NONE;
            load_missing_instruments(c, &rc);
            if (rc_ends_song(rc)) {
                ctl_mode_event(c, ce_loading_done, 0, 1, 0);
                clear_magic_instruments(c);
                return rc;
            }
            // The file of an instrument the configuration names could not be
            // loaded (each has been named with its configuration line): the
            // song is not played without it.
            if (c->instrum->named_load_failures != named_failures) {
                cmsg(c, msg_error, level_essential, "%s: not played: an instrument the configuration names could not be loaded", fn);
                ctl_mode_event(c, ce_loading_done, 0, -1, 0);
                clear_magic_instruments(c);
                return RC_ERROR;
            }
        }
    } else {
        clear_magic_instruments(c);
    }
    ctl_mode_event(c, ce_loading_done, 0, 0, 0);
    return RC_NONE;
}

int play_midi(mldn_struct* c, midi_event* eventlist, int32_t samples) {
    playmidi_module* p = c->playmidi;
    play_mode* pm = c->output->play_mode;
    // This output takes the event list converted as a whole, so the event loop and the ring-out
    // are not entered.
    if (pm->id_character == 'M') {
        p->convert_mod_to_midi_file(c, eventlist);
        release_spare_blocks(c);
        return RC_NONE;
    }
    p->song_total_samples = samples;
    p->event_list = eventlist;
    p->current_event = eventlist;
    p->lost_notes = p->cut_notes = 0;
    p->early_end_check = 1;
    wrd_midi_event(c, -1, -1);
    reset_midi(c, 0);

    if (!p->opt_realtime_load && c->recache->cache_size > 0 && !current_song_is_module(c) &&
        (pm->flag & PF_PCM_STREAM)) {
        // The prescan runs over the same playmidi state as playing does, hence the second reset
        // before the song starts.
        play_midi_prescan(c, eventlist);
        reset_midi(c, 0);
    }

    int rc = aq_flush(c, 0);
    if (rc_ends_song(rc)) return rc;

    // Normally 0; after a reload it is the position stored by the rate or output change, and the
    // controllers are then redrawn to show the replayed state.
    skip_to(c, p->restart_sample);
    if (p->restart_sample > 0)
        for (int i = 0; i < MAX_CHANNELS; i++) redraw_controllers(c, i);

    for (;;) {
        // Modes that take events rather than audio (the instrument list)
        // never render, so the event loop itself is a termination point.
        termination_point(c);
        // Set again before every event. A seek inside play_event that lands on the first event
        // clears it, and current_event then stays put; other seeks leave current_event one early,
        // so the advance reaches the right event.
        p->restart_sample = 1;
        rc = play_event(c, p->current_event);
        if (rc != RC_NONE) break;
        if (p->restart_sample) p->current_event++;
    }
    release_spare_blocks(c);
    return rc;
}

// Lets the song ring out, then returns RC_TUNE_END, or the control code that cut the ending short.
int midi_play_end(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    play_mode* pm = c->output->play_mode;
    const int rate = pm->rate;
    int rc = RC_NONE;
    p->early_end_check = 0;

    // Nothing has been rendered yet, so there is no tail to play out.
    if (p->opt_realtime_load && p->current_sample == 0) {
        reset_voices(c);
        return RC_TUNE_END;
    }
    auto stopped = [&](int r) { return rc_ends_song(r); };

    if (p->upper_voices > 0) {
        // A count equal to the rate is one second: held notes sound that much longer before they
        // are released.
        rc = compute_data(c, rate);
        if (stopped(rc)) goto done;
        for (int i = 0; i < p->upper_voices; i++)
            if (p->voice[i].status & (VOICE_ON | VOICE_SUSTAINED)) finish_note(c, i);
        // Up to six half seconds (three with real-time loading) for the releases, ending early
        // once no voices remain. Whatever still sounds is then killed, with 20 more samples
        // rendered after it.
        for (int k = 0; k < (p->opt_realtime_load ? 3 : 6) && p->upper_voices > 0; k++) {
            rc = compute_data(c, rate / 2);
            if (stopped(rc)) goto done;
        }
        kill_all_voices(c);
        rc = compute_data(c, 20);
        if (stopped(rc)) goto done;
        p->upper_voices = 0;
    }

    // The effect tails ring out over a stretch of silence. The reverb is
    // cleared after it, not before: clearing first would cut the very tail
    // this stretch is there for.
    for (auto& cs : p->channel) {
        cs.reverb_level = -1;
        cs.reverb_id = -1;
    }
    rc = compute_data(c, p->opt_realtime_load ? static_cast<int32_t>(rate * 0.5) : rate);
    // Comes before the test of rc, so the reverb is also cleared when a control interrupts the
    // silence.
    init_reverb(c, rate);
    if (stopped(rc)) goto done;
    compute_data(c, 0);
    if (c->controls->ctl->trace_playing) {
        rc = aq_flush(c, 0);
    } else {
        trace_flush(c);
        rc = aq_soft_flush(c);
    }

done:
    // A stop discards queued audio instead of letting it play out.
    if (stopped(rc)) aq_flush(c, 1);
    cmsg(c, msg_info, level_normal, "Playing time: ~%d seconds", p->current_sample / (rate > 0 ? rate : 1) + 2);
    cmsg(c, msg_info, level_normal, "Notes cut: %d", p->cut_notes);
    cmsg(c, msg_info, level_normal, "Notes lost totally: %d", p->lost_notes);
    return stopped(rc) ? rc : RC_TUNE_END;
}

// Tells whether the next len events reach the end of the song without a note, WRD or Sherry event.
// The result is the index of ME_EOT plus one, so 0 can mean no: an end at e[3] after controllers
// only gives 4.
int check_midi_play_end(mldn_struct*, const midi_event* e, int len) {
    for (int i = 0; i < len; i++) {
        switch (e[i].type) {
            case ME_NOTEON:
            case ME_LAST:
            case ME_WRD:
            case ME_SHERRY: return 0;
            case ME_EOT: return i + 1;
            default: break;
        }
    }
    return 0;
}

// Output is flushed before the buffer pointer and count are reset. The channels' last_activity
// goes back to 0 with the clock, so none lies ahead of it.
void playmidi_tmr_reset(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    aq_flush(c, 0);
    p->current_sample = 0;
    p->buffered_count = 0;
    p->buffer_pointer = p->common_buffer;
    for (auto& cs : p->channel) cs.last_activity = 0;
    c->output->play_mode->acntl(c, PM_REQ_PLAY_START, nullptr);
}

// A quarter of the depth, truncated toward zero: 7 gives 1 and -7 gives -1.
int midi_cnv_vib_depth(mldn_struct*, int depth) { return static_cast<int>(depth * 0.25); }

// Works out as the output rate divided by 384 times the table entry, so a longer time gives a
// smaller result. At 44100 an entry of 1.0 would give 114. The mask keeps the index within 0 to
// 127.
int32_t midi_cnv_vib_rate(mldn_struct* c, int rate) {
    int r = c->output->play_mode->rate;
    return static_cast<int32_t>((r / 6.0) / (2.0 * midi_time_table[rate & 0x7f] * 32));
}

int32_t midi_cnv_vib_delay(mldn_struct*, int delay) { return static_cast<int32_t>(midi_time_table[delay & 0x7f]); }
