// The render loop: fills the block buffer up to each event's time, hands
// full blocks to the audio queue, and keeps polyphony and quality in step
// with the output queue.
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "input/readmidi.h"
#include "output/aq.h"
#include "output/output.h"
#include "synth/mix.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/reverb.h"


namespace {

bool is_stereo(mldn_struct* c) { return !(c->output->play_mode->encoding & PE_MONO); }

// Looks only below upper_voices, which the callers lower when the top slots become free.
int active_voices(const playmidi_module* p) {
    int n = 0;
    for (int i = 0; i < p->upper_voices; i++)
        if (p->voice[i].status != VOICE_FREE) n++;
    return n;
}

// Compares the queue's fill with its last reading and adjusts the voices. A low queue that is not
// rising loses voices and may get a new polyphony limit; one that is full enough and rising may
// get voices back. The running average ok_voices_total / ok_voices_count estimates how many voices
// the machine can carry.
void automatic_polyphony(mldn_struct* c, int32_t block) {
    playmidi_module* p = c->playmidi;
    int rate = c->output->play_mode->rate;
    int32_t qsize = aq_get_dev_queuesize(c);
    if (qsize <= 0) return;
    int32_t filled = aq_filled(c);
    // P is the rounded fill in percent, with the soft queue counted in, so it can exceed 100. With
    // 3000 and 1000 samples against a device size of 8000, it is 50.
    int P = static_cast<int>((static_cast<double>(filled) + aq_soft_filled(c)) / qsize * 100 + 0.5);
    int A = active_voices(p);
    int L = 75;
    int32_t F;
    if (p->reduce_voice_threshold > 0) {
        // The threshold is in thousandths of a second: 50 at a rate of 44100 gives F = 2206
        // samples. The 64-bit product avoids overflow.
        F = static_cast<int32_t>(static_cast<int64_t>(rate) * p->reduce_voice_threshold / 1000 + 1);
    } else {
        F = rate / 5;
        // The device queue holds less than about a second, so a fifth of a second would be too
        // much to ask. F = 1 then means only an empty queue, and L drops with the block's share: a
        // block of 2048 in a queue of 8192 gives 75 - 25 / 5 = 70.
        if (rate / 5 > qsize / 5) {
            F = 1;
            L = 75 - ((100 * block) / qsize) / 5;
        }
    }

    if (!p->opt_realtime_load && p->auto_reduce_polyphony && P <= 84) {
        bool added = true;
        if ((P == p->last_queue_percent && A > p->min_bad_voices) || (P >= p->last_queue_percent && P <= 19))
            p->ok_voices_total += A;
        else if (A == p->voices && P > p->last_queue_percent && filled > p->last_queue_filled)
            p->ok_voices_total += A + 1;
        else if (P <= 74 && P < p->last_queue_percent && filled < p->last_queue_filled)
            p->ok_voices_total += p->min_bad_voices;
        else
            added = false;
        if (added) {
            p->ok_voices_count++;
            if (p->current_sample >= p->ok_voices_sample && p->ok_voices_count > 1) {
                // Halving both sum and count keeps the average but lets newer readings weigh more:
                // 300 over 10 becomes 150 over 5, still 30. After a halving here, the next one in
                // this branch waits for a second of output.
                p->ok_voices_total >>= 1;
                p->ok_voices_count >>= 1;
                p->ok_voices_sample = p->current_sample + rate;
            }
        }
    }

    if ((!p->opt_realtime_load && P < L) || filled < F) {
        // The queue is low but already recovering, so only the new level is noted and no voice is
        // cut.
        if (filled > p->last_queue_filled) {
            p->last_queue_filled = filled;
        } else {
            if (!p->opt_realtime_load && P > 20 && A < p->min_bad_voices) {
                p->min_bad_voices = A;
                if (p->max_good_voices < A) p->max_good_voices = A;
            }
            // R counts voices that are neither held nor sustained and do not play a cached copy,
            // leaving out fixed-note samples unless the voice is dying. These are the first
            // measure of how many to drop.
            int R = 0;
            for (int i = 0; i < p->upper_voices; i++) {
                const synth_voice& v = p->voice[i];
                if (v.status == VOICE_FREE || v.cache != nullptr) continue;
                if (!(v.status & ~(VOICE_ON | VOICE_SUSTAINED))) continue;
                if (v.status == VOICE_DIE || (v.sample != nullptr && !sample_has_fixed_note(v.sample))) R++;
            }
            int K;
            if (filled < F && (p->opt_realtime_load || P < 10)) {
                if (A > R) {
                    // When the queue is nearly empty, more than R voices go. A = 30 and R = 10
                    // give 30 - 30 / (30 / 20 + 1) = 18, which is used because it lies between R
                    // and A. The test A > R above keeps the divisor from being zero.
                    int n = static_cast<int>(A - A / (A / static_cast<double>(A - R) + 1.0));
                    K = (R < n && n < A) ? n : R;
                } else {
                    K = A - 1;
                }
            } else {
                // The cut stops at min_bad_voices. K may be negative here; the loop below then
                // does nothing, and M treats it as zero.
                K = R < A - p->min_bad_voices ? R : A - p->min_bad_voices;
            }
            for (int i = 0; i < K; i++) reduce_voice(c);
            if (p->auto_reduce_polyphony && p->ok_voices_count > 0) {
                int M = A - (K > 0 ? K : 0);
                // The limit moves toward the average: down to M while M is above it, otherwise
                // down or up to the average itself.
                p->ok_voices = p->ok_voices_total / p->ok_voices_count;
                if (p->voices > M && M > p->ok_voices)
                    voice_decrement_conservative(c, p->voices - M);
                else if (p->voices > p->ok_voices && M <= p->ok_voices)
                    voice_decrement_conservative(c, p->voices - p->ok_voices);
                else if (p->voices < p->ok_voices)
                    voice_increment(c, p->ok_voices - p->voices);
            }
            while (p->upper_voices > 0 && p->voice[p->upper_voices - 1].status == VOICE_FREE) p->upper_voices--;
            p->last_queue_filled = filled;
        }
    } else {
        if (!p->opt_realtime_load && P >= L && filled > p->last_queue_filled) {
            if (P > 85 && A > p->max_good_voices) {
                p->max_good_voices = A;
                if (p->min_bad_voices > A) p->min_bad_voices = A;
            }
            if (p->auto_reduce_polyphony) {
                // Resets the sum so that the average equals max_good_voices, before the voice
                // limit is restored.
                p->ok_voices_total = p->max_good_voices * p->ok_voices_count;
                if (p->ok_voices_count > 1) {
                    p->ok_voices_total >>= 1;
                    p->ok_voices_count >>= 1;
                }
                restore_voices(c, 0);
            }
        }
        // Storing F rather than the real fill means that a later low reading above F counts as
        // rising, and so cuts no voices.
        p->last_queue_filled = F;
    }
    p->last_queue_percent = P;
}

}  // namespace

// Renders count samples behind those already buffered and queues each full block. A count of 0
// flushes the partial block. With B = 2048, 500 buffered and a count of 4000, it renders 1548 and
// 2048, queues two blocks and keeps 404.
int compute_data(mldn_struct* c, int32_t count) {
    playmidi_module* p = c->playmidi;
    play_mode* pm = c->output->play_mode;
    const int32_t B = 1 << audio_buffer_bits;
    int words_per_frame = (pm->encoding & PE_MONO) ? 1 : 2;

    if (count == 0) {
        if (p->buffered_count > 0) {
            cmsg(c, msg_info, level_debug, "output data (%d)", p->buffered_count);
            if (aq_add(c, p->common_buffer, p->buffered_count) == -1) return RC_ERROR;
        }
        p->buffer_pointer = p->common_buffer;
        p->buffered_count = 0;
        return RC_NONE;
    }

    while (count + p->buffered_count >= B) {
        // Controls are applied once per full block; any result other than RC_NONE ends the call
        // with the rest of count not rendered.
        int rc = apply_controls(c);
        if (rc != RC_NONE) return rc;
        int32_t n = B - p->buffered_count;
        do_compute_data(c, n);
        count -= n;
        cmsg(c, msg_info, level_debug, "output data (%d)", B);
        bool can_trace = (pm->flag & PF_CAN_TRACE) != 0;
        // While the queue is less than 99 percent full and not in its filling phase, quality is
        // reduced to gain time; otherwise the user's option decides.
        if (!p->opt_realtime_load && can_trace) {
            int32_t qs = aq_get_dev_queuesize(c);
            if (!aq_soft_queue_filling(c) && qs > 0 &&
                (static_cast<double>(aq_filled(c)) + aq_soft_filled(c)) / qs * 100 < 99.0)
                p->reduce_quality = 1;
            else
                p->reduce_quality = p->opt_no_4point_interpolation;
        }
        if (p->reduce_voice_threshold != 0 && can_trace && !aq_soft_queue_filling(c) &&
            aq_get_dev_queuesize(c) > 0)
            automatic_polyphony(c, B);
        if (aq_add(c, p->common_buffer, B) == -1) return RC_ERROR;
        p->buffer_pointer = p->common_buffer;
        p->buffered_count = 0;
        if (p->current_event != nullptr && p->current_event->type != ME_EOT) ctl_timestamp(c);
        // With no voice slot in use, the song may end early if check_midi_play_end finds nothing
        // left worth playing. The block just queued is complete, so no sound is lost.
        if (p->upper_voices == 0 && p->early_end_check && p->current_event != nullptr) {
            int n_end = check_midi_play_end(c, p->current_event, 32);
            if (n_end > 0) {
                if (n_end > 1) cmsg(c, msg_info, level_normal, "Last %d MIDI events are ignored", n_end - 1);
                return midi_play_end(c);
            }
        }
    }
    // The remainder stays in the buffer, and the pointer moves by words, two per stereo sample, so
    // the next call appends to it.
    if (count > 0) {
        do_compute_data(c, count);
        p->buffered_count += count;
        p->buffer_pointer += count * words_per_frame;
    }
    return RC_NONE;
}

void do_compute_data(mldn_struct* c, int32_t count) {
    switch (current_pcm_mode(c)) {
        case 0: do_compute_data_midi(c, count); break;
        default: do_compute_data_pcm(c, count); break;
    }
}

// Mixes the voices into per-channel buffers or straight into the common block, then runs the
// effects and gathers everything in the block. The caller moves the buffer pointer; this function
// moves only current_sample.
void do_compute_data_midi(mldn_struct* c, int32_t count) {
    playmidi_module* p = c->playmidi;
    const int rate = c->output->play_mode->rate;
    const bool stereo = is_stereo(c);
    // n counts stereo words for the effect calls, which run only in stereo; words is what this
    // block really occupies.
    const int32_t n = count * 2;
    const int32_t words = stereo ? count * 2 : count;
    int32_t* block = p->buffer_pointer;
    std::memset(block, 0, sizeof(int32_t) * static_cast<size_t>(words));
    std::memset(p->insertion_buffer, 0, sizeof(int32_t) * static_cast<size_t>(words));

    const bool reverb = (p->opt_reverb_control == 1 || p->opt_reverb_control == 3) && stereo;
    // A fixed chorus level runs once, over the whole mix at the output
    // stage; the per-channel chorus serves the per-channel setting only.
    const bool chorus = p->opt_chorus_control == 1 && stereo;
    const bool delay = p->opt_channel_delay > 0 && stereo;
    const bool eq = p->opt_channel_eq && stereo &&
                    !(c->reverb->eq_status.low_gain == 0x40 && c->reverb->eq_status.high_gain == 0x40);
    const bool insertion = p->opt_insertion_effects != 0;
    const bool channel_effects = stereo && (reverb || chorus || delay || eq || insertion);

    const int uv = p->upper_voices;
    // Activity is stamped before the buffers are chosen, so a channel with a sounding voice does
    // not count as idle below.
    for (int i = 0; i < uv; i++)
        if (p->voice[i].status != VOICE_FREE) p->channel[p->voice[i].channel].last_activity = p->current_sample + count;
    c->mix->ahead_used = 0;

    int32_t* chbuf[MAX_CHANNELS];
    if (channel_effects) {
        // Allocated on first use and kept for later blocks.
        if (p->channel_effect_buffers == nullptr)
            p->channel_effect_buffers = static_cast<int32_t*>(safe_malloc(c, 1048576));
        int32_t* next_piece = p->channel_effect_buffers;
        for (int ch = 0; ch < MAX_CHANNELS; ch++) {
            const channel_state& cs = p->channel[ch];
            // Routes each channel. Drums without drum effects, and channels needing no send of
            // their own, share the common block, which gets reverb at 40 anyway. A channel silent
            // for four seconds needs no own reverb send either. Insertion channels share one
            // buffer, and the rest get a cleared piece.
            bool is_drum = (p->drum_channels >> ch) & 1;
            if (is_drum && !p->opt_drum_effects) {
                chbuf[ch] = block;
            } else if (insertion && cs.insertion_on) {
                chbuf[ch] = p->insertion_buffer;
            } else if (!(eq && cs.eq_on) && cs.chorus_level <= 0 && cs.delay_level <= 0 &&
                       (cs.reverb_level < 0 || p->current_sample - cs.last_activity >= 4 * rate)) {
                chbuf[ch] = block;
            } else {
                chbuf[ch] = next_piece;
                std::memset(next_piece, 0, sizeof(int32_t) * static_cast<size_t>(words));
                next_piece += AUDIO_BUFFER_SIZE_MAX * 2;
            }
        }
    } else {
        for (auto& b : chbuf) b = block;
    }

    // The channels whose voices were mixed in this block.
    uint32_t mixed = 0;
    for (int i = 0; i < uv; i++) {
        synth_voice& v = p->voice[i];
        if (v.status == VOICE_FREE) continue;
        // A muted channel's voice is freed rather than mixed, so unmuting does not bring it back.
        if ((p->channel_mute >> v.channel) & 1) {
            free_voice(c, i);
            ctl_note_event(c, i);
        } else {
            prefilter_voices(c, i, count);
            mixed |= uint32_t{1} << v.channel;
            mix_voice(c, chbuf[v.channel], i, count);
        }
        // A timeout of 1 frees the voice at once; a later time lets the note finish through
        // finish_note.
        if (v.timeout > 0 && v.timeout < p->current_sample) {
            if (v.timeout == 1) {
                free_voice(c, i);
                ctl_note_event(c, i);
            } else {
                finish_note(c, i);
            }
        }
    }
    while (p->upper_voices > 0 && p->voice[p->upper_voices - 1].status == VOICE_FREE) p->upper_voices--;

    if (channel_effects) {
        // The insertion effect runs first, so the sends below carry its output at its own levels.
        if (insertion) {
            do_insertion_effect(c, p->insertion_buffer, n);
            const insertion_effect_status& s = *c->reverb->gs_ieffect;
            set_ch_chorus(c, p->insertion_buffer, n, s.send_chorus);
            set_ch_delay(c, p->insertion_buffer, n, s.send_delay);
            set_ch_reverb(c, p->insertion_buffer, n, s.send_reverb);
            if (eq && s.send_eq_switch)
                set_ch_eq(c, p->insertion_buffer, n);
            else
                set_dry_signal(c, p->insertion_buffer, n);
        }
        for (int ch = 0; ch < MAX_CHANNELS; ch++) {
            int32_t* b = chbuf[ch];
            if (b == block || b == p->insertion_buffer) continue;
            // A buffer of its own that no voice was mixed into is all zeros:
            // every send below adds nothing from it.
            if (!((mixed >> ch) & 1)) continue;
            const channel_state& cs = p->channel[ch];
            if (chorus && cs.chorus_level > 0) set_ch_chorus(c, b, n, cs.chorus_level);
            if (delay && cs.delay_level > 0) set_ch_delay(c, b, n, cs.delay_level);
            // A channel left at the default send (-1) reverberates at 40,
            // as it does in the common block.
            if (reverb && cs.reverb_level != 0 && p->current_sample - cs.last_activity < 4 * rate)
                set_ch_reverb(c, b, n, cs.reverb_level < 0 ? 40 : cs.reverb_level);
            if (eq && cs.eq_on)
                set_ch_eq(c, b, n);
            else
                set_dry_signal(c, b, n);
        }
        // The block's own contents are sent on before the do_ch_ calls use it as their buffer.
        if (reverb) set_ch_reverb(c, block, n, 40);
        set_dry_signal(c, block, n);
        mix_dry_signal(c, block, n);
        if (eq) do_ch_eq(c, block, n);
        if (chorus) do_ch_chorus(c, block, n);
        if (delay) do_ch_delay(c, block, n);
        if (reverb) do_ch_reverb(c, block, n);
    }
    // Moved only at the end, because the timeout and idle tests above measure from the block's
    // start.
    p->current_sample += count;
}
