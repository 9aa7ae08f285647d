// The event list: sorted, stable insertion, the limit, string events,
// channel layers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "input/readmidi.h"
#include "synth/playmidi.h"
#include "tests/input/message_capture.h"
#include "tests/support/test_context.h"

using EventListTest = ContextTest;

// Checks the reader's event list from outside: each test starts it with readmidi_read_init, feeds
// it through add or the string and controller helpers, and compares what list_events copies out of
// the linked nodes. The nodes hang off the context's readmidi module, so the tests share one path
// in and one path out. The head node made by the init call is part of the list and of event_count,
// so expected sizes are one more than the number of events added.
static std::vector<midi_event> list_events(mldn_struct* c) {
    std::vector<midi_event> v;
    for (midi_event_node* p = c->readmidi->event_list_head; p != nullptr; p = p->next) v.push_back(p->event);
    return v;
}

// The event is a local passed by address, while list_events later reads events held inside the
// nodes. Type, channel and both data bytes are narrowed to 8 bits; the time stays signed, which
// lets a test pass -5.
static void add(mldn_struct* c, int32_t t, int type, int ch = 0, int a = 0, int b = 0) {
    midi_event ev{t, static_cast<uint8_t>(type), static_cast<uint8_t>(ch), static_cast<uint8_t>(a),
                  static_cast<uint8_t>(b)};
    c->readmidi->readmidi_add_event(c, &ev);
}

TEST_F(EventListTest, InitLeavesOneHeadNode) {
    readmidi_read_init(c);
    auto v = list_events(c);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].type, ME_NONE);
    EXPECT_EQ(v[0].time, 0);
    EXPECT_EQ(c->readmidi->event_count, 1);
    EXPECT_EQ(event2string(c, 1), nullptr);
    EXPECT_STREQ(event2string(c, 0), "");
}

// Equal times keep the order of insertion, also across tracks that rewind;
// a negative time is stored at 0 behind every event already at 0; earlier
// times after a long track land in sorted position.
TEST_F(EventListTest, SortedStableInsertion) {
    readmidi_read_init(c);
    readmidi_set_track(c, 0, 1);
    add(c, 0, ME_PROGRAM, 0, 1);
    add(c, 100, ME_NOTEON, 0, 60, 1);  // X
    add(c, 500, ME_NOTEOFF, 0, 60);
    // With 1 as the last argument the cursor goes back to the start, and the returned time is 0.
    // The next events can then land among those of the earlier track.
    EXPECT_EQ(readmidi_set_track(c, 1, 1), 0);
    add(c, 100, ME_NOTEON, 1, 61, 2);  // Y
    add(c, 300, ME_NOTEON, 1, 62, 3);
    EXPECT_EQ(readmidi_set_track(c, 2, 1), 0);
    add(c, 100, ME_NOTEON, 2, 63, 4);  // Z
    add(c, 50, ME_PAN, 2, 5);          // earlier than the cursor
    add(c, -5, ME_PROGRAM, 2, 9);      // becomes time 0
    auto v = list_events(c);
    ASSERT_EQ(v.size(), 9u);
    EXPECT_EQ(c->readmidi->event_count, 9);
    std::vector<std::pair<int32_t, int>> got;
    // Note-ons are labelled by their velocity, 1 to 4 for X, Y, a third note and Z, so events of
    // equal time stay distinguishable. Other events are labelled by type times 100.
    for (auto& e : v) got.push_back({e.time, e.type == ME_NOTEON ? e.b : e.type * 100});
    std::vector<std::pair<int32_t, int>> want = {{0, ME_NONE * 100}, {0, ME_PROGRAM * 100}, {0, ME_PROGRAM * 100},
                                                 {50, ME_PAN * 100},  {100, 1},              {100, 2},
                                                 {100, 4},            {300, 3},              {500, ME_NOTEOFF * 100}};
    EXPECT_EQ(got, want);
    EXPECT_EQ(v[2].a, 9);  // the -5 event sits behind the earlier program at 0
    // Links are consistent both ways.
    midi_event_node* last = c->readmidi->event_list_head;
    while (last->next) {
        EXPECT_EQ(last->next->prev, last);
        last = last->next;
    }
    // A track without rewind starts at the last event.
    EXPECT_EQ(readmidi_set_track(c, 3, 0), 500);
}

TEST_F(EventListTest, LimitRefusesOnceWithOneMessage) {
    readmidi_read_init(c);
    message_capture cap(c);
    // The loop starts at 1 because the head node already takes one place: MAX_MIDI_EVENT - 1
    // additions fill the list exactly, without yet raising the limit flag.
    for (int i = 1; i < MAX_MIDI_EVENT; i++) add(c, i, ME_NOTEON, 0, 60, 100);
    EXPECT_EQ(c->readmidi->event_count, MAX_MIDI_EVENT);
    EXPECT_EQ(c->readmidi->event_limit_reached, 0);
    EXPECT_EQ(cap.count("Maxmum number of events is exceeded"), 0);
    add(c, 1, ME_NOTEOFF);
    add(c, 2, ME_NOTEOFF);
    EXPECT_EQ(c->readmidi->event_count, MAX_MIDI_EVENT);
    EXPECT_EQ(c->readmidi->event_limit_reached, 1);
    EXPECT_EQ(cap.count("Maxmum number of events is exceeded"), 1);
    EXPECT_EQ(cap.messages().back().type, msg_error);
    // Walking the nodes proves that the refused events were not linked in, which the counter alone
    // would not show.
    size_t n = 0;
    for (midi_event_node* p = c->readmidi->event_list_head; p; p = p->next) n++;
    EXPECT_EQ(n, static_cast<size_t>(MAX_MIDI_EVENT));
}

TEST_F(EventListTest, StringEventsAndFullTable) {
    readmidi_read_init(c);
    midi_event ev{};
    char* s = readmidi_make_string_event(c, ME_LYRIC, "hello", &ev, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s[0], ME_LYRIC);
    EXPECT_STREQ(s + 1, "hello");
    EXPECT_EQ(ev.type, ME_LYRIC);
    // The event carries the string's table index split over two bytes, low byte in a and high byte
    // in b. Index 300 would be a = 44, b = 1.
    EXPECT_EQ(ev.a + 256 * ev.b, 1);
    s = readmidi_make_string_event(c, ME_TEXT, "conv", &ev, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_STREQ(s + 1, "conv");
    EXPECT_EQ(ev.a + 256 * ev.b, 2);
    uint8_t lcd[64];
    // The bytes run 1, 5, 9 up to 253, so each fits in 8 bits. Written as two hex digits apiece,
    // they start with 010509 and take 128 characters.
    for (int i = 0; i < 64; i++) lcd[i] = static_cast<uint8_t>(i * 4 + 1);
    s = readmidi_make_lcd_event(c, ME_GSLCD, lcd, &ev);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(std::string(s + 1, 6), "010509");
    EXPECT_EQ(std::strlen(s + 1), 128u);
    EXPECT_EQ(ev.a + 256 * ev.b, 3);
    // Three strings were stored above, so the next index is 4; the loop fills the table up to
    // index 32765, the last one handed out.
    for (int i = 4; i <= 32765; i++) {
        ASSERT_NE(readmidi_make_string_event(c, ME_MARKER, "m", &ev, 0), nullptr);
        ASSERT_EQ(ev.a + 256 * ev.b, i);
    }
    // A nonzero time is planted so that the refused call can be seen to reset it, along with the
    // index bytes, while still setting the type.
    ev.time = 77;
    EXPECT_EQ(readmidi_make_string_event(c, ME_MARKER, "lost", &ev, 0), nullptr);
    EXPECT_EQ(ev.type, ME_MARKER);
    EXPECT_EQ(ev.time, 0);
    EXPECT_EQ(ev.a, 0);
    EXPECT_EQ(ev.b, 0);
}

TEST_F(EventListTest, UnknownControllerMakesNoEvent) {
    readmidi_read_init(c);
    message_capture cap(c);
    readmidi_add_ctl_event(c, 10, 2, 3, 99);
    EXPECT_EQ(c->readmidi->event_count, 1);
    EXPECT_EQ(cap.count("(Control ch=2 3: 99)"), 1);
    // Controller 7 is known and becomes a main volume event; its value 200 is limited to 127.
    readmidi_add_ctl_event(c, 10, 2, 7, 200);
    auto v = list_events(c);
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[1].type, ME_MAINVOLUME);
    EXPECT_EQ(v[1].channel, 2);
    EXPECT_EQ(v[1].a, 127);
}

TEST_F(EventListTest, ChannelLayers) {
    readmidi_read_init(c);
    channel_state* ch = c->playmidi->channel;
    EXPECT_EQ(ch[20].channel_layer, 1u << 20);
    EXPECT_EQ(ch[20].port_select, 1);
    EXPECT_EQ(ch[3].port_select, 0);
    // The mask names the channels a channel is layered onto. Adding 5 to channel 3 replaces 3's
    // initial bit for itself, so the mask is 1 << 5 and not both bits.
    add_channel_layer(c, 3, 5);
    EXPECT_EQ(ch[3].channel_layer, 1u << 5);
    // Removing channel 5 takes its bit out of channel 3's mask, leaving that empty, while channel
    // 5 keeps the bit for itself.
    remove_channel_layer(c, 5);
    EXPECT_EQ(ch[3].channel_layer, 0u);
    EXPECT_EQ(ch[5].channel_layer, 1u << 5);
    init_channel_layer(c, 40);  // ignored
    add_channel_layer(c, 40, 3);
    remove_channel_layer(c, 32);
    init_channel_layer(c, 3);
    EXPECT_EQ(ch[3].channel_layer, 1u << 3);
}
