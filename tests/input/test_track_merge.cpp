// Tracks laid over each other from tick 0 are read into runs of their own
// and merged at the end: the merged list must be exactly what inserting
// every event into one list gave, that is the events sorted by time and, at
// equal times, in the order they were added, across tracks too.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "input/readmidi.h"
#include "tests/input/song_test.h"

namespace {

using TrackMergeTest = SongTest;

// What an event is, for comparing orders: the track in the channel, its
// place in the track in a and b.
using tag = std::tuple<int32_t, int, int, int>;  // time, channel, a, b

tag tag_of(const midi_event& e) { return {e.time, e.channel, e.a, e.b}; }

// The order the one-list insertion gave: a stable sort by time of the
// events in the order they were added.
std::vector<tag> inserted_order(std::vector<std::pair<int32_t, midi_event>> added) {
    for (auto& [t, e] : added) e.time = std::max(t, 0);
    std::stable_sort(added.begin(), added.end(),
                     [](const auto& x, const auto& y) { return x.second.time < y.second.time; });
    std::vector<tag> out;
    for (const auto& [t, e] : added) out.push_back(tag_of(e));
    return out;
}

std::vector<tag> list_tags(mldn_struct* c) {
    std::vector<tag> out;
    const midi_event_node* prev = nullptr;
    for (midi_event_node* p = c->readmidi->event_list_head; p != nullptr; p = p->next) {
        EXPECT_EQ(p->prev, prev) << "the back links are not those of the merged list";
        prev = p;
        if (p != c->readmidi->event_list_head) out.push_back(tag_of(p->event));
    }
    return out;
}

}  // namespace

// Tracks given event by event, as a reader adds them: in time order, out of
// order (a note-off added before a later note-on, an event behind the
// start), with ties within and across tracks, and empty tracks among them.
TEST_F(TrackMergeTest, MergedListIsTheOneListInsertionOrder) {
    struct shape {
        const char* what;
        int tracks;
        int events;      // per track, at most
        int max_delta;   // ticks between events
        bool shuffled;   // events added in any time order within a track
    } shapes[] = {
        {"two tracks, many ties", 2, 40, 2, false},
        {"odd number of tracks, out of order", 7, 30, 5, true},
        {"many short tracks", 300, 6, 3, false},
        {"tracks of one tick", 33, 10, 0, true},
    };
    std::mt19937 rng(44);
    for (const shape& s : shapes) {
        SCOPED_TRACE(s.what);
        readmidi_read_init(c);
        readmidi_begin_track_runs(c);
        std::vector<std::pair<int32_t, midi_event>> added;
        for (int t = 0; t < s.tracks; t++) {
            EXPECT_EQ(readmidi_set_track(c, t, 1), 0);
            const int n = t % 5 == 3 ? 0 : static_cast<int>(rng() % (s.events + 1));
            int32_t time = static_cast<int32_t>(rng() % 4);
            for (int i = 0; i < n; i++) {
                time += s.max_delta > 0 ? static_cast<int32_t>(rng() % (s.max_delta + 1)) : 0;
                int32_t at = time;
                if (s.shuffled) at = static_cast<int32_t>(rng() % (time + 8)) - 3;  // some below 0
                midi_event ev{at, ME_PROGRAM, static_cast<uint8_t>(t & 0xff), static_cast<uint8_t>(i),
                              static_cast<uint8_t>(t >> 8)};
                readmidi_add_event(c, &ev);
                added.push_back({at, ev});
            }
        }
        readmidi_merge_tracks(c);
        EXPECT_EQ(list_tags(c), inserted_order(added));
        EXPECT_EQ(c->readmidi->event_count, static_cast<int32_t>(added.size()) + 1);
        // Later insertions go into the merged list as before.
        midi_event late{1, ME_PAN, 200, 1, 1};
        readmidi_add_event(c, &late);
        added.push_back({1, late});
        EXPECT_EQ(list_tags(c), inserted_order(added));
    }
}

// The same through the SMF reader: a format 1 file with ties across tracks
// on the same channel (so the order decides the program a note plays with)
// gives the list and the played array of the format 0 file that holds the
// events in the one-list order.
TEST_F(TrackMergeTest, FormatOneSongPlaysAsItsOneTrackForm) {
    std::mt19937 rng(7);
    struct ev {
        uint32_t tick;
        int kind, ch, v;
    };
    std::vector<std::vector<ev>> tracks(9);
    for (auto& tr : tracks) {
        uint32_t tick = 0;
        for (int i = 0; i < 25; i++) {
            tick += rng() % 3 * 24;
            tr.push_back(
                {tick, static_cast<int>(rng() % 3), static_cast<int>(rng() % 3), static_cast<int>(rng() % 100)});
        }
    }
    auto write = [](smf_track& t, uint32_t& last, const ev& e) {
        const uint32_t delta = e.tick - last;
        last = e.tick;
        if (e.kind == 0)
            t.program(delta, e.ch, e.v);
        else if (e.kind == 1)
            t.control(delta, e.ch, 7, e.v);
        else
            t.note_on(delta, e.ch, 40 + e.v % 40, 1 + e.v);
    };
    std::vector<smf_track> multi;
    std::vector<ev> all;
    for (const auto& tr : tracks) {
        smf_track t;
        uint32_t last = 0;
        for (const ev& e : tr) write(t, last, e);
        t.end();
        multi.push_back(t);
        all.insert(all.end(), tr.begin(), tr.end());
    }
    std::stable_sort(all.begin(), all.end(), [](const ev& x, const ev& y) { return x.tick < y.tick; });
    smf_track single;
    uint32_t last = 0;
    for (const ev& e : all) write(single, last, e);
    single.end();

    const std::string one = smf_file(0, 96, {single}), many = smf_file(1, 96, multi);
    ASSERT_EQ(read_list(one, "one.mid"), 0);
    const std::vector<midi_event> want_list = list();
    ASSERT_EQ(read_list(many, "many.mid"), 0);
    const std::vector<midi_event> got_list = list();
    ASSERT_EQ(got_list.size(), want_list.size());
    for (size_t i = 0; i < got_list.size(); i++) EXPECT_EQ(tag_of(got_list[i]), tag_of(want_list[i])) << i;

    song a = read_song(one, "one.mid"), b = read_song(many, "many.mid");
    ASSERT_TRUE(a.ok && b.ok);
    ASSERT_EQ(a.events.size(), b.events.size());
    for (size_t i = 0; i < a.events.size(); i++) {
        EXPECT_EQ(tag_of(a.events[i]), tag_of(b.events[i])) << i;
        EXPECT_EQ(a.events[i].type, b.events[i].type) << i;
    }
}
