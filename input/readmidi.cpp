// The song-input module object, the per-file reset, the event list with its
// string events, and the channel layers.
#include "input/readmidi.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/common.h"
#include "core/controls.h"
#include "input/effect_status.h"
#include "input/midi_file_info.h"
#include "input/sysex.h"
#include "instruments/instrum.h"
#include "core/player_record.h"

// ---------------------------------------------------------------- slots

static void mx_readmidi_read_init(mldn_struct* c) { readmidi_read_init(c); }
// The mx_ functions pass their arguments unchanged to the plain function of the same name.
// new_readmidi stores them in the module's slots, so code that holds only the module object
// reaches the same implementation as a direct call.
static int32_t mx_readmidi_set_track(mldn_struct* c, int t, int r) { return readmidi_set_track(c, t, r); }
static void mx_readmidi_add_event(mldn_struct* c, const midi_event* e) { readmidi_add_event(c, e); }
static void mx_readmidi_add_ctl_event(mldn_struct* c, int32_t at, int ch, int ctl, int val) {
    readmidi_add_ctl_event(c, at, ch, ctl, val);
}
static int mx_parse_sysex_event(mldn_struct* c, const uint8_t* m, int32_t len, midi_event* ev) {
    return parse_sysex_event(c, m, len, ev);
}
static int mx_parse_sysex_event_multi(mldn_struct* c, const uint8_t* m, int32_t len, midi_event* evm) {
    return parse_sysex_event_multi(c, m, len, evm);
}
static int mx_convert_midi_control_change(mldn_struct* c, int ch, int type, int val, midi_event* ev) {
    return convert_midi_control_change(c, ch, type, val, ev);
}
static char* mx_readmidi_make_string_event(mldn_struct* c, int type, const char* s, midi_event* ev, int cnv) {
    return readmidi_make_string_event(c, type, s, ev, cnv);
}
static midi_event* mx_read_midi_file(mldn_struct* c, tf_handle* tf, int32_t* n, int32_t* sp, const char* fn) {
    return read_midi_file(c, tf, n, sp, fn);
}
static midi_file_info* mx_get_midi_file_info(mldn_struct* c, const char* fn, int newp) {
    return get_midi_file_info(c, fn, newp);
}
static midi_file_info* mx_new_midi_file_info(mldn_struct* c, const char* fn) { return new_midi_file_info(c, fn); }
static void mx_free_all_midi_file_info(mldn_struct* c) { free_all_midi_file_info(c); }
static int mx_check_midi_file(mldn_struct* c, const char* fn) { return check_midi_file(c, fn); }
static char* mx_get_midi_title(mldn_struct* c, const char* fn) { return get_midi_title(c, fn); }
static tf_handle* mx_open_midi_file(mldn_struct* c, const char* n, int d, int nm) {
    return open_midi_file(c, n, d, nm);
}
static int mx_midi_file_save_as(mldn_struct* c, const char* n, const char* s) { return midi_file_save_as(c, n, s); }
static char* mx_event2string(mldn_struct* c, int id) { return event2string(c, id); }
static void mx_change_system_mode(mldn_struct* c, int mode) { change_system_mode(c, mode); }
static int mx_get_default_mapID(mldn_struct* c, int ch) { return get_default_mapID(c, ch); }
static int mx_dump_current_timesig(mldn_struct* c, midi_event* codes, int maxlen) {
    return dump_current_timesig(c, codes, maxlen);
}
static void mx_recompute_delay_status(mldn_struct* c) { recompute_delay_status(c); }
static void mx_set_delay_macro(mldn_struct* c, int m) { set_delay_macro(c, m); }
static void mx_recompute_chorus_status(mldn_struct* c) { recompute_chorus_status(c); }
static void mx_set_chorus_macro(mldn_struct* c, int m) { set_chorus_macro(c, m); }
static void mx_recompute_reverb_status(mldn_struct* c) { recompute_reverb_status(c); }
static void mx_set_reverb_macro(mldn_struct* c, int m) { set_reverb_macro(c, m); }
static void mx_recompute_eq_status(mldn_struct* c) { recompute_eq_status(c); }
static void mx_set_insertion_effect_default_parameter(mldn_struct* c) { set_insertion_effect_default_parameter(c); }
static void mx_recompute_insertion_effect(mldn_struct* c) { recompute_insertion_effect(c); }
static void mx_recompute_userdrum(mldn_struct* c, int b, int p) { recompute_userdrum(c, b, p); }
static void mx_free_userdrum(mldn_struct* c) { free_userdrum(c); }
static void mx_recompute_userinst(mldn_struct* c, int b, int p) { recompute_userinst(c, b, p); }
static void mx_free_userinst(mldn_struct* c) { free_userinst(c); }
// A bank entry about to load: the GS user banks follow their sources.
static void refresh_user_entry(mldn_struct* c, int dr, int b, int prog) {
    // new_readmidi installs this function before its caller has received the new module, so
    // c->readmidi can still be null here. The calls below go through the slots, so a slot that has
    // been replaced takes effect.
    if (c->readmidi == nullptr || c->readmidi->system_mode != GS_SYSTEM_MODE || (b != 64 && b != 65)) return;
    if (dr)
        c->readmidi->recompute_userdrum(c, b, prog);
    else
        c->readmidi->recompute_userinst(c, b, prog);
}
static void mx_init_channel_layer(mldn_struct* c, int ch) { init_channel_layer(c, ch); }
static void mx_add_channel_layer(mldn_struct* c, int to, int from) { add_channel_layer(c, to, from); }
static void mx_remove_channel_layer(mldn_struct* c, int ch) { remove_channel_layer(c, ch); }

// Builds the module and returns it; storing it in c->readmidi is left to the caller. No event list
// exists yet, so readmidi_add_event drops events until readmidi_read_init has made a head. The
// instrument module has to exist beforehand, or its slot for refreshing user banks is not filled
// in.
readmidi_module* new_readmidi(mldn_struct* c) {
    auto* m = static_cast<readmidi_module*>(safe_malloc(c, sizeof(readmidi_module)));
    // Fields not named below start as zero or null, among them the event list head, the run state
    // and the string array.
    std::memset(static_cast<void*>(m), 0, sizeof(*m));
    m->reserved = 0;
    m->quiet_channels = 0;
    m->current_file_info = nullptr;
    m->trace_text_meta = 1;
    m->default_manufacturer_id = 0;
    m->system_manufacturer_id = 0;
    m->ignore_track_errors = 1;
    m->event_limit_reached = 0;
    m->wrd_mode = 0;
    m->system_mode = DEFAULT_SYSTEM_MODE;
    m->tempo_ratio = 1.0;

    m->readmidi_read_init = mx_readmidi_read_init;
    m->readmidi_set_track = mx_readmidi_set_track;
    m->readmidi_add_event = mx_readmidi_add_event;
    m->readmidi_add_ctl_event = mx_readmidi_add_ctl_event;
    m->parse_sysex_event = mx_parse_sysex_event;
    m->parse_sysex_event_multi = mx_parse_sysex_event_multi;
    m->convert_midi_control_change = mx_convert_midi_control_change;
    m->readmidi_make_string_event = mx_readmidi_make_string_event;
    m->read_midi_file = mx_read_midi_file;
    m->get_midi_file_info = mx_get_midi_file_info;
    m->new_midi_file_info = mx_new_midi_file_info;
    m->free_all_midi_file_info = mx_free_all_midi_file_info;
    m->check_midi_file = mx_check_midi_file;
    m->get_midi_title = mx_get_midi_title;
    m->open_midi_file = mx_open_midi_file;
    m->midi_file_save_as = mx_midi_file_save_as;
    m->event2string = mx_event2string;
    m->change_system_mode = mx_change_system_mode;
    m->get_default_mapID = mx_get_default_mapID;
    m->dump_current_timesig = mx_dump_current_timesig;
    m->recompute_delay_status = mx_recompute_delay_status;
    m->set_delay_macro = mx_set_delay_macro;
    m->recompute_chorus_status = mx_recompute_chorus_status;
    m->set_chorus_macro = mx_set_chorus_macro;
    m->recompute_reverb_status = mx_recompute_reverb_status;
    m->set_reverb_macro = mx_set_reverb_macro;
    m->recompute_eq_status = mx_recompute_eq_status;
    m->set_insertion_effect_default_parameter = mx_set_insertion_effect_default_parameter;
    m->recompute_insertion_effect = mx_recompute_insertion_effect;
    m->recompute_userdrum = mx_recompute_userdrum;
    m->free_userdrum = mx_free_userdrum;
    m->recompute_userinst = mx_recompute_userinst;
    m->free_userinst = mx_free_userinst;
    m->init_channel_layer = mx_init_channel_layer;
    m->add_channel_layer = mx_add_channel_layer;
    m->remove_channel_layer = mx_remove_channel_layer;
    // Instrument loading stands below song input and reaches the user banks
    // through its own slot.
    if (c->instrum != nullptr) c->instrum->refresh_user_entry = refresh_user_entry;

    // Channels count from 0, so 9 is the tenth channel, the drum channel of General MIDI.
    // readmidi_read_init sets the same value again for each song.
    m->gs_rhythm_part[0] = m->gs_rhythm_part[1] = 9;
    init_mblock(c, &m->event_list_pool);
    init_string_table(c, &m->event_string_table);

    // These three readers have no forwarder and go into their slots directly.
    m->read_rcp_file = read_rcp_file;
    m->read_mfi_file = read_mfi_file;
    m->get_mfi_file_title = get_mfi_file_title;
    return m;
}

// Two blocks are freed: the one that element 0 points to and the array of pointers. Other elements
// therefore must not own memory of their own. Element 0 has to go first, since it is read through
// the array. With the pointer null and the count 0, a second call does nothing.
static void free_event_string_array(readmidi_module* m) {
    if (m->event_string_array != nullptr) {
        std::free(m->event_string_array[0]);
        std::free(m->event_string_array);
    }
    m->event_string_array = nullptr;
    m->event_string_count = 0;
}

// The parts are released first and the struct last, because the string table and the event pool
// are embedded in it. A null module is accepted.
void destroy_readmidi(mldn_struct* c, readmidi_module* m) {
    if (m == nullptr) return;
    free_all_midi_file_info(c);
    free_userdrum(c);
    free_userinst(c);
    free_event_string_array(m);
    delete_string_table(c, &m->event_string_table);
    reuse_mblock(c, &m->event_list_pool);
    std::free(m);
}

// ---------------------------------------------------------------- reset

void readmidi_read_init(mldn_struct* c) {
    // Has to run before a song is read: it puts channels, effects and user banks back to their
    // starting state and leaves an event list holding nothing but its head. Events and texts of
    // the song before are gone afterwards, so pointers to them must not be kept.
    readmidi_module* m = c->readmidi;
    for (int ch = 0; ch < MAX_CHANNELS; ch++) init_channel_layer(c, ch);

    init_reverb_status(c);
    init_delay_status(c);
    init_chorus_status(c);
    init_eq_status(c);
    init_insertion_effect_status(c);
    init_userdrum(c);
    init_userinst(c);

    m->gs_rhythm_part[0] = m->gs_rhythm_part[1] = 9;

    // The previous song's nodes go back to the pool before the new head.
    reuse_mblock(c, &m->event_list_pool);
    auto* head = static_cast<midi_event_node*>(new_segment(c, &m->event_list_pool, sizeof(midi_event_node)));
    // The head is a dummy event at time 0. Since readmidi_add_event raises negative times to 0 and
    // puts equal times behind existing ones, nothing is ever inserted before it, and the insertion
    // code needs no case for an empty list.
    head->event = midi_event{0, ME_NONE, 0, 0, 0};
    head->next = head->prev = nullptr;
    m->event_list_head = m->event_list_cursor = head;
    m->event_limit_reached = 0;
    // The head counts as an event toward MAX_MIDI_EVENT.
    m->event_count = 1;
    m->track_runs_on = 0;
    m->last_run = nullptr;

    // String indexes start over with each song, so the array and the table are emptied together;
    // an old array would answer new indexes with old texts.
    free_event_string_array(m);
    delete_string_table(c, &m->event_string_table);
    m->event_text_bytes = 0;
    // These flags limit their messages to one per song.
    m->text_cut_said = 0;
    m->text_budget_said = 0;

    m->karaoke_format = 0;
    m->wrd_mode = 0;
}

// ---------------------------------------------------------------- list

void readmidi_add_event(mldn_struct* c, const midi_event* newev) {
    // Keeps the list sorted by time, with events of equal time in the order they were added. The
    // search starts at the event added last, so input that is nearly in order takes few steps. For
    // times 0, 10, 10, 20 with the cursor on 20, a new event at 10 goes between the second 10 and
    // the 20. Without a list the event is dropped.
    readmidi_module* m = c->readmidi;
    if (m->event_list_head == nullptr || newev == nullptr) return;
    if (m->event_count >= MAX_MIDI_EVENT) {
        // Reading goes on after the limit with further events dropped, and the flag keeps the
        // message from repeating for each of them.
        if (!m->event_limit_reached) {
            m->event_limit_reached = 1;
            cmsg(c, msg_error, level_essential, "Maxmum number of events is exceeded");
        }
        return;
    }
    auto* node = static_cast<midi_event_node*>(new_segment(c, &m->event_list_pool, sizeof(midi_event_node)));
    node->event = *newev;
    // A negative time would sort before the head and break the rule that the head comes first.
    if (node->event.time < 0) node->event.time = 0;
    const int32_t at = node->event.time;

    midi_event_node* cur = m->event_list_cursor;
    if (at < cur->event.time) {
        // The head (or a run's sentinel) is at time 0, so the walk stops
        // before it.
        while (cur->prev != nullptr && cur->prev->event.time > at) {
            termination_point(c);
            cur = cur->prev;
        }
        // The time of cur is above at and so above 0, which means that cur is neither the head nor
        // a sentinel, and its prev exists. The node is linked after the walk has ended, so the
        // list is whole at each termination_point above.
        node->prev = cur->prev;
        node->next = cur;
        cur->prev->next = node;
        cur->prev = node;
    } else {
        while (cur->next != nullptr && cur->next->event.time <= at) {
            termination_point(c);
            cur = cur->next;
        }
        node->prev = cur;
        node->next = cur->next;
        if (cur->next != nullptr) cur->next->prev = node;
        cur->next = node;
    }
    // The next search starts here, which also keeps a burst of events at one time cheap to add.
    m->event_list_cursor = node;
    m->event_count++;
}

void readmidi_add_ctl_event(mldn_struct* c, int32_t at, int ch, int control, int val) {
    midi_event ev{};
    // The conversion fills in the event and the time is set after it. A control that it does not
    // accept is logged and adds no event.
    if (convert_midi_control_change(c, ch, control, val, &ev)) {
        ev.time = at;
        readmidi_add_event(c, &ev);
    } else {
        cmsg(c, msg_info, level_detail, "(Control ch=%d %d: %d)", ch, control, val);
    }
}

// Chooses where the next track's events go and returns the time at that place. With rewindp the
// track starts at time 0, beside the tracks before it; without it the track continues behind the
// last event. The list is untouched if no head exists, and the result is then 0.
int32_t readmidi_set_track(mldn_struct* c, int trackno, int rewindp) {
    readmidi_module* m = c->readmidi;
    m->current_track = trackno;
    clear_chorus_text_state(c);
    // The format moves on by at most one stage per call: 1 becomes 2 at track 2, and 2 becomes 3
    // at track 3. Other track numbers leave it alone.
    if (m->karaoke_format == 1 && trackno == 2)
        m->karaoke_format = 2;
    else if (m->karaoke_format == 2 && trackno == 3)
        m->karaoke_format = 3;
    m->smf_port = 0;

    if (m->event_list_head == nullptr) return 0;
    // While runs are on, a rewound track gets a list of its own. Its events are then sorted among
    // themselves, without walking past those of earlier tracks, and readmidi_merge_tracks joins
    // the lists later.
    if (rewindp && m->track_runs_on) {
        auto* sentinel = static_cast<midi_event_node*>(new_segment(c, &m->event_list_pool, sizeof(midi_event_node)));
        sentinel->event = midi_event{0, ME_NONE, 0, 0, 0};
        sentinel->next = nullptr;
        // In a sentinel, prev links to the sentinel of the run before, not to an event. The
        // backward walk in readmidi_add_event stops at time 0 and so does not cross into that run.
        sentinel->prev = m->last_run;
        m->last_run = sentinel;
        m->event_list_cursor = sentinel;
        return 0;
    }
    if (rewindp) {
        m->event_list_cursor = m->event_list_head;
    } else {
        // The end of the song is known only once the runs are joined. This also turns runs off, so
        // later rewound tracks go into the main list.
        readmidi_merge_tracks(c);
        midi_event_node* p = m->event_list_cursor != nullptr ? m->event_list_cursor : m->event_list_head;
        while (p->next != nullptr) p = p->next;
        m->event_list_cursor = p;
    }
    return m->event_list_cursor->event.time;
}

// The nodes go back to the pool together, so pointers into the list are invalid afterwards. With
// the head null, adding events and choosing tracks have no effect on a list until
// readmidi_read_init makes a new one. The string table is left alone.
void free_midi_list(mldn_struct* c) {
    readmidi_module* m = c->readmidi;
    reuse_mblock(c, &m->event_list_pool);
    m->event_list_head = m->event_list_cursor = nullptr;
    m->event_count = 0;
    m->track_runs_on = 0;
    m->last_run = nullptr;
}

// Takes effect with the next rewound track; events already in the list stay there and count as the
// earliest run. Runs stay on until readmidi_merge_tracks, so that has to be called before the list
// is read as a whole.
void readmidi_begin_track_runs(mldn_struct* c) { c->readmidi->track_runs_on = 1; }

namespace {

// Merges two lists linked by next (prev is set afterwards), a's nodes first
// at equal times: a holds the events added before b's.
midi_event_node* merge_runs(mldn_struct* c, midi_event_node* a, midi_event_node* b) {
    // A local dummy node gives the result a start to hang on, so the first step needs no special
    // case. Nodes are relinked and not copied, and either list may be null. From 0, 10, 20 and 10,
    // 15 comes 0, 10, 10, 15, 20, with the 10 of a first.
    midi_event_node first{};
    midi_event_node* tail = &first;
    while (a != nullptr && b != nullptr) {
        termination_point(c);
        if (a->event.time <= b->event.time) {
            tail->next = a;
            a = a->next;
        } else {
            tail->next = b;
            b = b->next;
        }
        tail = tail->next;
    }
    // One list is used up, so the rest of the other is already in order and is attached in one
    // step.
    tail->next = a != nullptr ? a : b;
    return first.next;
}

}  // namespace

// Turns the main list and the runs into one sorted list, with the order of an insertion one by
// one: by time, then by the order of the tracks. Without runs it does no more than switch them
// off, and the cursor stays where it is.
void readmidi_merge_tracks(mldn_struct* c) {
    readmidi_module* m = c->readmidi;
    m->track_runs_on = 0;
    if (m->last_run == nullptr || m->event_list_head == nullptr) {
        m->last_run = nullptr;
        return;
    }
    // The event list and then the runs in the order they were begun.
    std::vector<midi_event_node*> runs;
    for (midi_event_node* s = m->last_run; s != nullptr; s = s->prev) {
        termination_point(c);
        // Taking next leaves the sentinel out of the merged list. A track without events gives a
        // null here, which merge_runs accepts.
        runs.push_back(s->next);
    }
    runs.push_back(m->event_list_head);
    // The chain leads from the newest run to the oldest, with the main list pushed last, so
    // reversing puts them in the order of adding.
    std::reverse(runs.begin(), runs.end());
    m->last_run = nullptr;

    // Neighbours merged pairwise, the earlier on the left, until one list is
    // left: a stable merge, in log2(runs) passes over the events.
    while (runs.size() > 1) {
        // Writing to the front of the same vector is possible because out does not pass i. Five
        // lists become three, then two, then one; a last list without a partner moves on unmerged
        // and keeps its place.
        size_t out = 0;
        for (size_t i = 0; i < runs.size(); i += 2)
            runs[out++] = i + 1 < runs.size() ? merge_runs(c, runs[i], runs[i + 1]) : runs[i];
        runs.resize(out);
    }
    // The head is first: it is at time 0 and in the first list.
    midi_event_node* prev = nullptr;
    // merge_runs leaves the prev links as they were, and the first event of a run still points to
    // its sentinel. This pass sets them to match the merged order.
    for (midi_event_node* e = runs[0]; e != nullptr; e = e->next) {
        termination_point(c);
        e->prev = prev;
        prev = e;
    }
    m->event_list_head = runs[0];
    // prev now holds the last node, so the next insertion searches from the end.
    m->event_list_cursor = prev;
}

// ---------------------------------------------------------------- strings

// Makes room for the next text; false when the table is full.
static bool reserve_string_index(mldn_struct* c, int type, midi_event* ev) {
    string_table* st = &c->readmidi->event_string_table;
    // An empty string takes index 0, so that an event with index 0 can mean that it has no text;
    // event2string answers that index by itself.
    if (st->nstring == 0) put_string_table(c, st, "", 0);
    if (st->nstring >= MAX_EVENT_STRINGS) {
        *ev = midi_event{0, static_cast<uint8_t>(type), 0, 0, 0};
        return false;
    }
    // The index is the table's count before the text is put in, so the caller has to add its text
    // before another string goes into the table. It is split over two bytes: 300, which is 0x012c,
    // gives 0x2c in a and 1 in b.
    uint32_t index = st->nstring;
    *ev = midi_event{0, static_cast<uint8_t>(type), 0, static_cast<uint8_t>(index & 0xff),
                     static_cast<uint8_t>((index >> 8) & 0xff)};
    return true;
}

// Stores a text in the string table and fills ev with its index. ev gets time 0, so the caller
// sets the time before adding it. The result points to the stored text, whose first byte is the
// type, so the words begin at offset 1. On null, ev is still a valid event, but with index 0.
char* readmidi_make_string_event(mldn_struct* c, int type, const char* string, midi_event* ev, int cnv) {
    if (!reserve_string_index(c, type, ev)) return nullptr;
    // A null text is stored as an empty one and still uses up an index.
    if (string == nullptr) string = "";
    size_t len = std::strlen(string);
    std::string stored;
    stored.reserve(len + 1);
    stored.push_back(static_cast<char>(type));
    if (cnv) {
        // The conversion may grow a text (up to six bytes per character).
        std::string in(string, len);
        std::string out(6 * len + 1, '\0');
        code_convert(c, in.data(), out.data(), static_cast<int>(out.size()), nullptr, nullptr);
        // The output buffer is longer than most results; taking it as a C string stops at the
        // first zero and leaves the padding out.
        stored.append(out.c_str());
    } else {
        stored.append(string, len);
    }
    readmidi_module* m = c->readmidi;
    // The test comes before the text is stored, so a refused text neither counts nor enters the
    // table. A later, shorter text may still fit. ev already carries an index at this point, so it
    // has to be written again with index 0.
    if (m->event_text_bytes + static_cast<int64_t>(stored.size()) > MAX_EVENT_STRING_BYTES) {
        // Like a full table: the event keeps no text, and the readers drop it.
        if (!m->text_budget_said) {
            m->text_budget_said = 1;
            cmsg(c, msg_warning, level_normal, "%s: the texts of the song pass %d MiB; later texts are dropped",
                 c->common->open_file_name, static_cast<int>(MAX_EVENT_STRING_BYTES >> 20));
        }
        *ev = midi_event{0, static_cast<uint8_t>(type), 0, 0, 0};
        return nullptr;
    }
    m->event_text_bytes += static_cast<int64_t>(stored.size());
    string_table_node* node =
        put_string_table(c, &m->event_string_table, stored.data(), static_cast<int>(stored.size()));
    return node->string;
}

// Stores 64 bytes as 128 hexadecimal digits behind the type byte; data must hold that many. A byte
// 0x3f becomes the characters 3F. As with text events, the time in ev is left for the caller to
// set, and null means that the table is full.
char* readmidi_make_lcd_event(mldn_struct* c, int type, const uint8_t* data, midi_event* ev) {
    if (!reserve_string_index(c, type, ev)) return nullptr;
    static const char hex[] = "0123456789ABCDEF";
    char stored[1 + 128];
    stored[0] = static_cast<char>(type);
    for (int i = 0; i < 64; i++) {
        stored[1 + 2 * i] = hex[data[i] >> 4];
        stored[2 + 2 * i] = hex[data[i] & 0x0f];
    }
    // stored has no closing zero, so the length is given: 1 type byte and 128 digits.
    string_table_node* node = put_string_table(c, &c->readmidi->event_string_table, stored, 129);
    return node->string;
}

// Turns the index of a string event back into its text. Index 0 gives an empty string, even when
// no array exists. Other indexes give null if the array has not been built or the index is out of
// range, so callers have to test for it. The empty string is one shared buffer and must not be
// written to.
char* event2string(mldn_struct* c, int id) {
    static char empty[1] = {0};
    if (id == 0) return empty;
    readmidi_module* m = c->readmidi;
    if (m->event_string_array == nullptr || id < 0 || id >= m->event_string_count) return nullptr;
    return m->event_string_array[id];
}

// ---------------------------------------------------------------- layers

void init_channel_layer(mldn_struct* c, int ch) {
    if (ch < 0 || ch >= MAX_CHANNELS) return;
    channel_state& cs = c->playmidi->channel[ch];
    // channel_layer is a set of channels with one bit per channel, and here it holds the channel
    // itself alone. Channel 3 gets 0x8.
    cs.channel_layer = 1u << ch;
    // Channels 0 to 15 start on port 0 and higher ones on port 1.
    cs.port_select = ch >= 16 ? 1 : 0;
}

void add_channel_layer(mldn_struct* c, int to_ch, int from_ch) {
    if (to_ch < 0 || to_ch >= MAX_CHANNELS || from_ch < 0 || from_ch >= MAX_CHANNELS) return;
    channel_state& cs = c->playmidi->channel[to_ch];
    // The own bit is cleared before the new one is set, so layering a channel onto itself leaves
    // it in its own set. Starting from 0x8, channel 3 gets 0x1 after channel 0 is added and 0x3
    // after channel 1.
    cs.channel_layer &= ~(1u << to_ch);
    cs.channel_layer |= 1u << from_ch;
    cmsg(c, msg_info, level_verbose, "Channel Layer (CH:%d -> CH:%d)", from_ch, to_ch);
}

void remove_channel_layer(mldn_struct* c, int ch) {
    if (ch < 0 || ch >= MAX_CHANNELS) return;
    // The search covers the block of 16 channels that ch belongs to: for channel 18 these are 16
    // to 31. Layers on channels of another block are left as they are.
    int offset = ch & ~0xf;
    for (int i = offset; i < offset + 16; i++) c->playmidi->channel[i].channel_layer &= ~(1u << ch);
    // The loop has also cleared the channel's bit in its own set, so it is put back last. Other
    // channels in that set stay.
    c->playmidi->channel[ch].channel_layer |= 1u << ch;
}
