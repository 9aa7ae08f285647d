/*
 * Checks the trace queue, which holds callbacks back until the output device reaches the sample
 * position at which they were pushed. A test sets current_sample, pushes a callback, then moves a
 * fake device clock and calls trace_loop or trace_flush. What ran is read from the globals fired
 * and seen_name. SetUp turns tracing on and puts the clock at -1, its unknown position.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/controls.h"
#include "output/output.h"
#include "synth/miditrace.h"
#include "synth/playmidi.h"
#include "tests/support/test_context.h"

namespace {
std::vector<int> fired;
void record(mldn_struct*, int a) { fired.push_back(a); }
std::string seen_name;
void record_ce(mldn_struct*, control_event* ce) { seen_name = reinterpret_cast<const char*>(ce->v3); }
int32_t fake_samples = -1;
int32_t fake_clock(mldn_struct*) { return fake_samples; }
}  // namespace

class TraceTest : public ContextTest {
protected:
    play_mode pm{};
    void SetUp() override {
        ContextTest::SetUp();
        init_midi_trace(c);
        pm.flag = PF_PCM_STREAM | PF_CAN_TRACE;
        pm.fd = -1;
        c->output->play_mode = &pm;
        c->controls->ctl->opened = 1;
        c->controls->ctl->trace_playing = 1;
        fired.clear();
        fake_samples = -1;
        c->miditrace->device_samples = fake_clock;
    }
    void TearDown() override {
        c->controls->ctl->opened = 0;
        c->controls->ctl->trace_playing = 0;
        c->output->play_mode = nullptr;
        ContextTest::TearDown();
    }
};

TEST_F(TraceTest, RunsAtOnceWithoutTracing) {
    c->controls->ctl->trace_playing = 0;
    c->playmidi->current_sample = 1000;
    push_midi_trace1(c, record, 7);
    ASSERT_EQ(fired.size(), 1u);
    EXPECT_EQ(c->miditrace->head, nullptr);
    pm.flag = PF_PCM_STREAM;  // a file output cannot trace: start -1
    // Tracing is switched back on so that the missing PF_CAN_TRACE is the one reason left for
    // running at once.
    c->controls->ctl->trace_playing = 1;
    push_midi_trace1(c, record, 8);
    EXPECT_EQ(fired.size(), 2u);
}

TEST_F(TraceTest, QueuedNodeWaitsForItsSampleAndFlushRunsAll) {
    c->playmidi->current_sample = 1000;
    push_midi_trace1(c, record, 1);
    c->playmidi->current_sample = 90000;
    push_midi_trace1(c, record, 2);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(trace_wait_samples(c), 0);  // unknown device position
    // With a device count, the node due at 1000 does not run at 999.
    fake_samples = 899;
    // The offset is added to the device count: 899 + 100 = 999 leaves one sample to wait, and 900
    // + 100 = 1000 makes the first node due while the one at 90000 stays queued.
    c->miditrace->trace_offset = 100;
    EXPECT_EQ(trace_loop(c), 1);
    EXPECT_TRUE(fired.empty());
    EXPECT_EQ(trace_wait_samples(c), 1);
    fake_samples = 900;
    EXPECT_EQ(trace_loop(c), 1);
    EXPECT_EQ(fired, std::vector<int>({1}));
    trace_flush(c);
    EXPECT_EQ(fired.back(), 2);
    EXPECT_EQ(c->miditrace->head, nullptr);
    EXPECT_EQ(trace_wait_samples(c), -1);
}

TEST_F(TraceTest, QueuedEventKeepsItsOwnCopyOfTexts) {
    char name[16];
    std::strcpy(name, "Piano");
    control_event ce{ce_program, 0, 0, reinterpret_cast<intptr_t>(name), 0};
    c->playmidi->current_sample = 500;
    push_midi_trace_ce(c, record_ce, &ce);
    // Overwrites the caller's buffer while the event is still queued; a queue that kept just the
    // pointer would deliver "freed".
    std::strcpy(name, "freed");
    trace_flush(c);
    EXPECT_EQ(seen_name, "Piano");
}

TEST_F(TraceTest, StalledCountStillReleasesTheQueue) {
    c->playmidi->current_sample = 5003;
    push_midi_trace1(c, record, 1);
    // The count stays at 5000, three short of 5003, so the node never comes due by position and
    // repeated calls without progress must release it.
    fake_samples = 5000;
    for (int call = 1; call <= 4; call++) {
        trace_loop(c);
        EXPECT_TRUE(fired.empty()) << call;
    }
    trace_loop(c);  // the fifth call runs it
    EXPECT_EQ(fired.size(), 1u);
}
