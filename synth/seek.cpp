// Seeking: silent replay of the state-changing events up to a position,
// restarts at the heard position, and output rate or play-mode changes.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "input/midi_file_info.h"
#include "input/readmidi.h"
#include "input/wrd_events.h"
#include "instruments/instrum.h"
#include "output/aq.h"
#include "output/output.h"
#include "synth/miditrace.h"
#include "synth/pcm_file.h"
#include "synth/player.h"
#include "synth/playmidi.h"
#include "synth/recache.h"

namespace {

int32_t scaled_time(const playmidi_module* p, const midi_event* e) {
    double t = e->time * p->midi_time_ratio + 0.5;
    return t >= 2147483647.0 ? 2147483647 : static_cast<int32_t>(t);
}

// Applies one event of a silent replay to one channel: the dispatch that
// playing uses, in its seeking pass.
void seek_apply(mldn_struct* c, midi_event* ev) { apply_event(c, ev, event_pass::seek); }

}  // namespace

void for_each_layer_channel(mldn_struct* c, midi_event* ev, void (*apply)(mldn_struct*, midi_event*)) {
    playmidi_module* p = c->playmidi;
    if (ev->type < ME_NOTEOFF || ev->type > ME_SINGLE_NOTE_TUNING || ev->channel >= MAX_CHANNELS) {
        apply(c, ev);
        return;
    }
    uint8_t orig = ev->channel;
    int port = orig >= 16 ? 1 : 0;
    int bit_in_port = orig % 16;
    for (int pass = 0; pass < 2; pass++) {
        int group = pass == 0 ? port : 1 - port;
        for (int i = 0; i < MAX_CHANNELS; i++) {
            const channel_state& cs = p->channel[i];
            int iport = i >= 16 ? 1 : 0;
            if (iport != group) continue;
            if (cs.port_select != port) continue;
            if (!(cs.channel_layer & (1u << (bit_in_port + 16 * iport)))) continue;
            ev->channel = static_cast<uint8_t>(i);
            apply(c, ev);
        }
    }
    ev->channel = orig;
}

void seek_forward(mldn_struct* c, int32_t until_time) {
    playmidi_module* p = c->playmidi;
    wrd_midi_event(c, 61, 0x7fff);
    bool at_end = false;
    while (scaled_time(p, p->current_event) < until_time) {
        if (p->current_event->type == ME_EOT) {
            // The target lies past the end: render up to ME_EOT's own time,
            // so that the event loop plays it next and ends the song.
            at_end = true;
            break;
        }
        termination_point(c);
        for_each_layer_channel(c, p->current_event, seek_apply);
        p->current_event++;
    }
    wrd_midi_event(c, 62, 0x7fff);
    p->current_sample = at_end ? scaled_time(p, p->current_event) : until_time;
    // The event loop advances past current_event before playing on, so it
    // must point one before the first event left to play. When that is the
    // first event of the song there is nothing before it: the loop is told
    // not to advance, as after a seek to 0.
    if (p->current_event != p->event_list)
        p->current_event--;
    else
        p->restart_sample = 0;
}

void skip_to(mldn_struct* c, int32_t until_time) {
    playmidi_module* p = c->playmidi;
    trace_flush(c);
    if (p->current_sample > until_time) p->current_sample = 0;
    change_system_mode(c, 0);
    reset_midi(c, 0);
    p->buffered_count = 0;
    p->buffer_pointer = p->common_buffer;
    p->current_event = p->event_list;
    p->current_tempo = 500000;
    if (until_time != 0)
        seek_forward(c, until_time);
    else
        p->restart_sample = 0;
    for (auto& cs : p->channel) cs.last_activity = p->current_sample;
    // A recording played in place of synthesis follows the new position.
    if (current_pcm_mode(c) != 0) pcm_file_seek(c, p->current_sample);
    // The master gain follows the master volume the seek replayed.
    adjust_amplification(c);
    ctl_mode_event(c, ce_reset, 0, 0, 0);
    // The interface's clock continues where rendering does (the song's end
    // when the target lay past it).
    trace_offset(c, p->current_sample);
}

int32_t sync_restart(mldn_struct* c, int only_trace_ok) {
    int32_t cur = current_trace_samples(c);
    if (cur == -1) {
        if (only_trace_ok) return -1;
        cur = c->playmidi->current_sample;
    }
    aq_flush(c, 1);
    skip_to(c, cur);
    return cur;
}

int playmidi_change_rate(mldn_struct* c, int32_t rate, int restart) {
    play_mode* pm = c->output->play_mode;
    if (rate == pm->rate) return 1;
    if (rate < 4000 || rate > 65000) {
        cmsg(c, msg_error, level_essential, "Out of sample rate: %d", rate);
        return -1;
    }
    playmidi_module* p = c->playmidi;
    if (restart) {
        int32_t t = current_trace_samples(c);
        p->restart_sample = t == -1 ? p->current_sample : t;
    } else {
        p->restart_sample = 0;
    }
    int32_t arg = rate;
    if (pm->acntl(c, PM_REQ_RATE, &arg) == -1) {
        cmsg(c, msg_error, level_essential, "Can't change sample rate to %d", rate);
        return -1;
    }
    aq_flush(c, 1);
    aq_setup(c);
    aq_set_soft_queue(c, -1.0, -1.0);
    free_instruments(c, 1);
    return 0;
}

void playmidi_output_changed(mldn_struct* c, int play_state) {
    output_module* o = c->output;
    if (o->pending_play_mode == nullptr) return;
    o->play_mode = o->pending_play_mode;
    playmidi_module* p = c->playmidi;
    if (play_state == 0) {
        int32_t t = current_trace_samples(c);
        p->restart_sample = t == -1 ? p->current_sample : t;
    } else {
        p->restart_sample = 0;
    }
    if (play_state != 2) {
        aq_flush(c, 1);
        aq_setup(c);
        aq_set_soft_queue(c, -1.0, -1.0);
        clear_magic_instruments(c);
    }
    free_instruments(c, 1);
    o->pending_play_mode = nullptr;
}

void playmidi_stream_init(mldn_struct* c) {
    playmidi_module* p = c->playmidi;
    readmidi_module* rm = c->readmidi;
    p->note_key_offset = 0;
    p->midi_time_ratio = 1.0;
    p->channel_mute = (p->temper_type_mute & 1) ? ~0u : 0u;
    p->restart_sample = 0;
    if (p->stream_first_init) {
        p->stream_first_init = 0;
        rm->current_file_info = get_midi_file_info(c, "MeloDune", 1);
        p->gap_reset = 1;
    } else {
        reuse_mblock(c, &p->playmidi_pool);
    }
    if (midi_file_info* fi = rm->current_file_info) {
        fi->read_done = 1;
        std::free(fi->sequence_name);
        fi->sequence_name = safe_strdup(c, "MeloDune server");
        std::free(fi->karaoke_title);
        fi->karaoke_title = nullptr;
        std::free(fi->first_text);
        fi->first_text = nullptr;
        fi->manufacturer_id = 127;
        fi->header_end = 0;
        fi->format = 0;
        fi->track_count = 0;
        fi->divisions = 192;
        fi->time_sig_numerator = 4;
        fi->time_sig_denominator = 4;
        fi->time_sig_clocks = 24;
        fi->time_sig_32nds = 8;
        fi->total_samples = 0;
        fi->max_channel = 32;
        fi->file_cache_compressed = 0;
        std::free(fi->file_cache);
        fi->file_cache = nullptr;
        fi->file_cache_size = 0;
        fi->file_type = 0;
        p->drum_channels = fi->drum_channels;
        p->drum_channel_mask = fi->drum_channel_mask;
    }
    p->current_tempo = 500000;
    p->early_end_check = 0;
    for (auto& cs : p->channel) std::memset(cs.drums, 0, sizeof cs.drums);
    // Events of a stream are not prescanned: copies made for an earlier
    // song must not be taken for this one's notes.
    if (c->recache->cache_size > 0) c->recache->resamp_cache_reset(c);
    change_system_mode(c, 0);
    reset_midi(c, 0);
    playmidi_tmr_reset(c);
}
