// Control requests from the interface, acted on between rendered blocks and
// during loading.
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "core/controls.h"
#include "output/aq.h"
#include "output/output.h"
#include "synth/miditrace.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"

namespace {

// Reads requests from the interface and turns them into changes of position, tempo, key, volume,
// muting and polyphony. apply_controls keeps reading until none is left and returns a code that
// tells its caller whether to carry on, jump, reload or leave the song. While playback is paused
// it stays in that loop, and seeks only move p->restart_sample, from which playback resumes.
// check_apply_control takes at most one request per call, for use while loading. Positions come
// from trace_position, which falls back on current_sample when the trace gives -1, and seeks read
// them before calling aq_flush.
int32_t trace_position(mldn_struct* c) {
    int32_t p = current_trace_samples(c);
    return p == -1 ? c->playmidi->current_sample : p;
}

void change_volume(mldn_struct* c, int32_t step) {
    playmidi_module* p = c->playmidi;
    // Widened so that a large step cannot overflow before the clamp: 790 plus 20 ends at 800.
    int64_t a = static_cast<int64_t>(p->amplification) + step;
    p->amplification = static_cast<int32_t>(std::clamp<int64_t>(a, 0, 800));
    adjust_amplification(c);
    // The new master volume reaches voices already in use only by working out their amplitudes
    // again.
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status != VOICE_FREE) {
            recompute_amp(c, i);
            apply_envelope_to_amp(c, i);
        }
    ctl_mode_event(c, ce_master_volume, 0, p->amplification, 0);
}

// std::clamp needs its upper bound not below the lower one, so a negative hi counts as 0.
int32_t clamp_samples(int32_t v, int32_t hi) { return std::clamp<int32_t>(v, 0, std::max<int32_t>(hi, 0)); }

bool valid_channel(int32_t ch) { return ch >= 0 && ch < MAX_CHANNELS; }

// Each step is a factor of 2^(1/12), so 12 steps double the speed; the cap of 96 steps gives 256.
// Zero or negative counts leave the speed unchanged.
double speed_factor(int32_t steps) {
    if (steps <= 0) return 1.0;
    steps = std::min<int32_t>(steps, 96);  // beyond this the ratio leaves any sensible range
    double f = 1.0;
    for (int i = 0; i < steps; i++) f *= 1.0594630943592953;
    return f;
}

}  // namespace

int apply_controls(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    int rate = c->output->play_mode->rate;
    // Set when a request has moved playback, and reported as RC_JUMP once the requests run out.
    bool jump = false;
    for (;;) {
        bool known = true;
        int32_t val = 0;
        int rc = c->controls->ctl->read(c, &val);
        switch (rc) {
            case RC_QUIT:
            case RC_NEXT:
            case RC_REALLY_PREVIOUS:
            case RC_LOAD_FILE:
            case RC_TUNE_END:
            case RC_STOP:
                aq_flush(c, 1);
                return rc;
            case RC_ERROR:
                return rc;
            case RC_PREVIOUS:
                aq_flush(c, 1);
                // From two seconds in, go back to the start of this song; earlier, to the song
                // before. At 44100 Hz the border is sample 88200.
                return p->current_sample >= 2 * rate ? RC_RESTART : RC_REALLY_PREVIOUS;
            case RC_FORWARD:
                if (val < 0) val = 0;
                if (!p->paused) {
                    int32_t pos = trace_position(c);
                    aq_flush(c, 1);
                    // The 64-bit sum cannot overflow, and passing this test proves that pos + val
                    // fits in 32 bits below.
                    if (static_cast<int64_t>(pos) + val >= p->song_total_samples) return RC_TUNE_END;
                    skip_to(c, pos + val);
                    ctl_updatetime(c, pos + val);
                    return RC_JUMP;
                }
                // Paused: just move the resume point. The sum is capped before it is narrowed to
                // 32 bits.
                p->restart_sample = clamp_samples(
                    static_cast<int32_t>(std::min<int64_t>(static_cast<int64_t>(p->restart_sample) + val,
                                                           p->song_total_samples)),
                    p->song_total_samples);
                ctl_pause_event(c, 1, p->restart_sample);
                break;
            case RC_BACK:
                if (val < 0) val = 0;
                if (!p->paused) {
                    int32_t pos = trace_position(c);
                    aq_flush(c, 1);
                    if (pos <= val) {
                        skip_to(c, 0);
                        ctl_updatetime(c, 0);
                        p->restart_sample = 0;
                    } else {
                        skip_to(c, pos - val);
                        ctl_updatetime(c, pos - val);
                    }
                    return RC_JUMP;
                }
                p->restart_sample = std::max<int32_t>(p->restart_sample - val, 0);
                ctl_pause_event(c, 1, p->restart_sample);
                break;
            case RC_JUMP:
                val = std::max<int32_t>(val, 0);
                if (!p->paused) {
                    aq_flush(c, 1);
                    if (val >= p->song_total_samples) return RC_TUNE_END;
                    skip_to(c, val);
                    ctl_updatetime(c, val);
                    return RC_JUMP;
                }
                p->restart_sample = clamp_samples(val, p->song_total_samples);
                ctl_pause_event(c, 1, p->restart_sample);
                break;
            case RC_TOGGLE_PAUSE:
                if (!p->paused) {
                    // Pausing stores the position before the flush; resuming seeks to it,
                    // including any moves made while paused.
                    p->restart_sample = trace_position(c);
                    aq_flush(c, 1);
                    p->paused = 1;
                } else {
                    p->paused = 0;
                    skip_to(c, p->restart_sample);
                }
                ctl_pause_event(c, p->paused, p->restart_sample);
                jump = true;
                break;
            case RC_RESTART:
                if (!p->paused) {
                    aq_flush(c, 1);
                    skip_to(c, 0);
                    ctl_updatetime(c, 0);
                    p->restart_sample = 0;
                    jump = true;
                } else {
                    p->restart_sample = 0;
                    ctl_pause_event(c, 1, 0);
                }
                break;
            case RC_CHANGE_VOLUME:
                change_volume(c, val);
                break;
            case RC_KEYUP:
            case RC_KEYDOWN:
                val = std::clamp<int32_t>(val, -127, 127);
                p->note_key_offset += val;
                // The remainder can be negative in C++, so 12 is added before the second one:
                // table 1 with val -3 gives -2, then 10.
                p->current_freq_table = ((p->current_freq_table + val) % 12 + 12) % 12;
                if (sync_restart(c, 1) != -1) jump = true;
                ctl_mode_event(c, ce_key_offset, 0, p->note_key_offset, 0);
                break;
            case RC_SPEEDUP:
            case RC_SPEEDDOWN: {
                double f = speed_factor(val);
                sync_restart(c, 0);
                if (rc == RC_SPEEDUP) {
                    // Ratio and position scale together, so playback stays at the same point of
                    // the song: 12 steps up turn ratio 1.0 and sample 88200 into about 0.5 and
                    // 44100.
                    p->midi_time_ratio /= f;
                    p->current_sample = static_cast<int32_t>(p->current_sample / f + 0.5);
                } else {
                    p->midi_time_ratio *= f;
                    double s = p->current_sample * f + 0.5;
                    // Converting a double beyond the int32_t range is undefined, hence the cap.
                    p->current_sample = s > 2147483647.0 ? 2147483647 : static_cast<int32_t>(s);
                }
                trace_offset(c, p->current_sample);
                jump = true;
                ctl_mode_event(c, ce_time_ratio, 0, static_cast<int>(100 / p->midi_time_ratio + 0.5), 0);
                break;
            }
            case RC_VOICEINCR:
                // Undo any temporary change of the limit first, so that the request applies to the
                // saved limit; the result is then saved as the new one.
                restore_voices(c, 0);
                voice_increment(c, std::max<int32_t>(val, 0));
                if (sync_restart(c, 1) != -1) jump = true;
                restore_voices(c, 1);
                break;
            case RC_VOICEDECR:
                restore_voices(c, 0);
                if (sync_restart(c, 1) != -1) {
                    // When sync_restart succeeds the limit is simply lowered, not below 0;
                    // otherwise voice_decrement has to find places for voices in the slots it
                    // removes.
                    p->voices = std::max<int32_t>(p->voices - std::max<int32_t>(val, 0), 0);
                    jump = true;
                } else {
                    voice_decrement(c, std::max<int32_t>(val, 0));
                }
                restore_voices(c, 1);
                break;
            case RC_TOGGLE_DRUMCHAN:
                if (valid_channel(val)) {
                    // Kept in restart_sample, and taken before the flush, so the position is still
                    // known after RC_RELOAD is returned.
                    p->restart_sample = trace_position(c);
                    toggle_drum_channel(c, val);
                    aq_flush(c, 1);
                    return RC_RELOAD;
                }
                break;
            case RC_RELOAD:
                p->restart_sample = trace_position(c);
                aq_flush(c, 1);
                return RC_RELOAD;
            case RC_NONE:
                break;
            case RC_CHANGE_REV_EFFB:
            case RC_CHANGE_REV_TIME:
                sync_restart(c, 0);
                break;
            case RC_SYNC_RESTART:
                sync_restart(c, val);
                jump = true;
                break;
            case RC_CHANGE_RATE:
                if (playmidi_change_rate(c, val, 1) == 0) return RC_RELOAD;
                break;
            case RC_OUTPUT_CHANGED:
                playmidi_output_changed(c, 0);
                return RC_RELOAD;
            case RC_TOGGLE_MUTE:
                if (valid_channel(val)) {
                    p->channel_mute ^= 1u << val;
                    sync_restart(c, 0);
                    jump = true;
                    ctl_mode_event(c, ce_mute, 0, val, (p->channel_mute >> val) & 1);
                }
                break;
            case RC_SOLO_PLAY:
                if (valid_channel(val)) {
                    // All bits set but the chosen one: channel 2 gives 0xFFFFFFFB. An equal mask
                    // means this solo is already in force, so nothing restarts.
                    uint32_t m = ~(1u << val);
                    if (m != p->channel_mute) {
                        p->channel_mute = m;
                        sync_restart(c, 0);
                        jump = true;
                        for (int i = 0; i < MAX_CHANNELS; i++) ctl_mode_event(c, ce_mute, 0, i, 1);
                        ctl_mode_event(c, ce_mute, 0, val, 0);
                    }
                }
                break;
            case RC_MUTE_CLEAR:
                if (p->channel_mute != 0) {
                    p->channel_mute = 0;
                    sync_restart(c, 0);
                    jump = true;
                    for (int i = 0; i < MAX_CHANNELS; i++) ctl_mode_event(c, ce_mute, 0, i, 0);
                }
                break;
            default:
                known = false;
                break;
        }
        // A pause keeps the loop going after the last request, until a resume or a request that
        // returns.
        if (rc == RC_NONE && !p->paused) return jump ? RC_JUMP : RC_NONE;
        // Waiting 0.3 seconds keeps a paused loop from spinning on an empty or unhandled request.
        if (p->paused && (rc == RC_NONE || !known)) usleep(300000);
    }
}

int check_apply_control(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    // For a song from standard input the interface is not read at all.
    if (p->stdin_song) return RC_NONE;
    int32_t val = 0;
    int rc = c->controls->ctl->read(c, &val);
    switch (rc) {
        case RC_TOGGLE_PAUSE:
            // Only the flag flips; no position is kept, so the event carries 0.
            p->paused = !p->paused;
            ctl_pause_event(c, p->paused, 0);
            return RC_NONE;
        case RC_CHANGE_VOLUME:
            change_volume(c, val);
            return RC_CHANGE_VOLUME;
        case RC_LOADING_RATE:
        case RC_CHANGE_RATE:
            return playmidi_change_rate(c, val, 0) == 0 ? RC_RELOAD : RC_NONE;
        case RC_SYNC_RESTART:
            aq_flush(c, 1);
            return RC_SYNC_RESTART;
        case RC_OUTPUT_CHANGED:
            playmidi_output_changed(c, 1);
            return RC_RELOAD;
        // Other requests, such as quitting or skipping, are left to the caller.
        default:
            return rc;
    }
}
