/*
 * Checks how resampled copies of notes are sized, chosen and played in place of live resampling.
 * Some tests call the helpers for loop points, cross-fade and played time directly; others run a
 * prescan or a song, then fetch the copy by sample and note. A prescan records how long each note
 * sounds and then fills the cache, so cache_size has to be set before it. That size is in bytes,
 * while cache_data_used counts 16-bit samples.
 */
#include <cstring>

#include "tests/synth/test_seek_support.h"

namespace {

class RecacheTest : public CaptureTest {
protected:
    recache_module* rc() { return c->recache; }
    // A voice of channel 0 playing smp at note, as the prescan starts one.
    int voice_for(int note) {
        playmidi_module* p = c->playmidi;
        midi_event e{0, ME_NOTEON, 0, static_cast<uint8_t>(note), 100};
        int vl[MAX_SAMPLES_PER_NOTE];
        // The flag is up only around the lookup and the start, so later calls in the test do not
        // run as part of a prescan.
        p->prescanning = 1;
        int n = find_samples(c, &e, vl);
        EXPECT_EQ(n, 1);
        start_note(c, &e, vl[0], 0, 0);
        p->prescanning = 0;
        return vl[0];
    }
    // The one entry the hash holds.
    resample_cache_entry* only_entry() {
        // The walk goes on after a hit, since a second entry must fail the check. An empty table
        // gives null, so callers assert before they read the entry.
        resample_cache_entry* found = nullptr;
        for (auto* h : rc()->cache_hash)
            for (auto* e = h; e != nullptr; e = e->next) {
                EXPECT_EQ(found, nullptr);
                found = e;
            }
        return found;
    }
};

TEST_F(RecacheTest, ShortLoopsAreUnrolledAndBadLoopsRefused) {
    // A loop of 100 frames at the sample's own pitch (step about 1).
    smp.loop_start = 1000u << FRACTION_BITS;
    smp.loop_end = 1100u << FRACTION_BITS;
    uint32_t ls = 0, le = 0, len = 0;
    // One pass of the loop lasts about 100.2 output samples (100 * 44100 / 44000). Ten passes make
    // about 1002, short of the 1024 asked for below, so at least eleven are needed.
    double a = sample_resamp_info(c, &smp, 69, &ls, &le, &len);
    EXPECT_NEAR(a, 44000.0 / 44100.0, 1.0 / 4096);
    EXPECT_EQ(ls & 0xfffu, 0u);
    EXPECT_EQ(le & 0xfffu, 0u);
    EXPECT_GE((le - ls) >> FRACTION_BITS, 1024u);
    EXPECT_LE(le, len);

    struct Bad {
        uint32_t start, end;
    };
    // An empty loop, a reversed one and one that ends past the sample's 4400 frames. A length of
    // zero is the sign of refusal.
    for (Bad b : {Bad{1000, 1000}, Bad{1100, 1000}, Bad{0, 5000}}) {
        smp.loop_start = b.start << FRACTION_BITS;
        smp.loop_end = b.end << FRACTION_BITS;
        sample_resamp_info(c, &smp, 69, &ls, &le, &len);
        EXPECT_EQ(len, 0u) << b.start << ".." << b.end;
    }
}

TEST_F(RecacheTest, LoopSeamCrossFadesIntoTheSamplesBeforeTheStart) {
    std::vector<int16_t> d(20, 0);
    for (int i = 0; i < 10; i++) d[i] = 1000;  // before the loop start
    for (int i = 10; i < 20; i++) d[i] = -1000;
    // The samples before the loop end fade into those before the loop start, so the wrap makes no
    // step. Here i = 0 gives -1000, i = 5 gives 0 and i = 9 about 800.
    loop_connect(d.data(), 10, 20);  // m = 10
    for (int i = 0; i < 10; i++) EXPECT_EQ(d[10 + i], static_cast<int16_t>(i / 10.0 * 1000 + (1 - i / 10.0) * -1000));
    // No room before the start: nothing changes.
    std::vector<int16_t> e(d);
    loop_connect(e.data(), 0, 20);
    EXPECT_EQ(e, d);
}

TEST_F(RecacheTest, PlayedTimeIsRecordedPerNoteAndLimitedForOneShots) {
    resamp_cache_reset(c);
    int v = voice_for(69);
    // The note is open from 1000 to 3000 and again from 3000 to 4000, so 2000 + 1000 makes the
    // 3000 expected.
    resamp_cache_refer_on(c, v, 1000);
    // The same note again closes the first at the new start.
    resamp_cache_refer_on(c, v, 3000);
    resamp_cache_refer_off(c, 0, 69, 4000);
    resample_cache_entry* e = only_entry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->played, 3000);

    // A one-shot sample sounds no longer than its data at that pitch.
    resamp_cache_reset(c);
    smp.modes = smode_16bit;
    v = voice_for(69);
    resamp_cache_refer_on(c, v, 0);
    // Closes the note still open on the channel after 441000 samples. The data lasts only 4400 *
    // 44100 / 44000 = 4410 output samples, and that limit is what gets recorded.
    resamp_cache_refer_alloff(c, 0, 10 * 44100);
    e = only_entry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->played, 4410);
}

TEST_F(RecacheTest, SamplesThatCannotBeCopiedAreNeverCached) {
    playmidi_module* p = c->playmidi;
    midi_event song[] = {{0, ME_NOTEON, 0, 69, 100}, {22050, ME_NOTEOFF, 0, 69, 0}, {22050, ME_EOT, 0, 0, 0}};
    struct Case {
        const char* name;
        void (*make)(sample&);
    };
    for (const Case& k : {Case{"vibrato", [](sample& s) { s.vibrato_control_ratio = 100; }},
                          Case{"ping-pong", [](sample& s) { s.modes |= smode_pingpong; }},
                          Case{"at output pitch", [](sample& s) {
                                   // Rate, root pitch and fixed note together mean that note 69
                                   // needs no resampling, so a copy would gain nothing.
                                   s.sample_rate = 44100;
                                   s.fixed_note = 69;
                                   s.root_freq = freq_table[69];
                               }}}) {
        // The case alters the sample the instrument itself plays. Without the restore below, a
        // vibrato left on would hide whether ping-pong alone is refused.
        sample saved = smp;
        k.make(smp);
        ui->messages.clear();
        play_midi_prescan(c, song);
        EXPECT_EQ(resamp_cache_fetch(c, &smp, 69), nullptr) << k.name;
        EXPECT_TRUE(said("No pre-resampling cache hit")) << k.name;
        EXPECT_EQ(p->prescanning, 0);
        smp = saved;
    }
}

TEST_F(RecacheTest, WhenSpaceIsShortTheCheapestPerPlayedSampleGoesFirst) {
    // Room for one copy of about 4411 samples, not two.
    rc()->cache_size = 2 * 4500;
    ui->mode.verbosity = 2;
    // The cost is copy length over time played. Note 72 needs about 3708 samples and sounds for
    // 4410, near 0.84; note 69 needs about 4410 and sounds for 44100, near 0.1, so 69 gets the
    // room.
    midi_event song[] = {
        {0, ME_NOTEON, 0, 72, 100},      {4410, ME_NOTEOFF, 0, 72, 0},  {4410, ME_NOTEON, 0, 69, 100},
        {48510, ME_NOTEOFF, 0, 69, 0}, {48510, ME_EOT, 0, 0, 0},
    };
    play_midi_prescan(c, song);
    EXPECT_NE(resamp_cache_fetch(c, &smp, 69), nullptr);
    EXPECT_EQ(resamp_cache_fetch(c, &smp, 72), nullptr);
    // The sample figures count time played, not space: 44100 / 1024 = 43.1K from copies out of
    // 48510 / 1024 = 47.4K.
    EXPECT_TRUE(said("Resample cache: Key 1/2(50.0%) Sample 43.1K/47.4K(90.9%)"));
    // Entries without a copy are dropped when something failed.
    resample_cache_entry* e = only_entry();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->note, 69);
}

TEST_F(RecacheTest, ManyPairsFillTheCacheInOrderOfCost) {
    // Thirty notes, each held a different time, and room for a few copies.
    rc()->cache_size = 2 * 40000;
    std::vector<midi_event> song;
    int32_t t = 0;
    struct Pair {
        int note;
        double cost;
        int32_t n;
    };
    std::vector<Pair> pairs;
    for (int k = 0; k < 30; k++) {
        // 7 and 30 share no factor, so each note from 40 to 69 comes up once. The same holds for
        // 13 and the held times, which run from 1000 to 21300.
        const int note = 40 + (k * 7) % 30;  // not in cost order
        const int32_t held = 1000 + ((k * 13) % 30) * 700;
        song.push_back({t, ME_NOTEON, 0, static_cast<uint8_t>(note), 100});
        song.push_back({t + held, ME_NOTEOFF, 0, static_cast<uint8_t>(note), 0});
        t += held;
        uint32_t len = 0;
        sample_resamp_info(c, &smp, note, nullptr, nullptr, &len);
        pairs.push_back({note, static_cast<double>(len) / held, static_cast<int32_t>(len >> FRACTION_BITS)});
    }
    song.push_back({t, ME_EOT, 0, 0, 0});
    play_midi_prescan(c, song.data());

    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& a, const Pair& b) { return a.cost < b.cost; });
    int32_t used = 0;
    int hits = 0;
    for (const Pair& q : pairs) {
        // A pair too long for the space left is passed over, and later ones are still tried. The +
        // 1 is the extra sample stored with each copy.
        const bool fits = used + q.n + 1 <= 40000;
        if (fits) used += q.n + 1;
        hits += fits;
        EXPECT_EQ(resamp_cache_fetch(c, &smp, q.note) != nullptr, fits) << "note " << q.note;
    }
    EXPECT_GT(hits, 1);
    EXPECT_LT(hits, 30);
    EXPECT_EQ(rc()->cache_data_used, used);
}

// Pairs that sounded too briefly for the cost order to be needed fill the
// cache in the order the prescan met them, not in the order of the hash
// table, which follows the samples' addresses and so changes from run to
// run (and with it which notes play from copies).
TEST_F(RecacheTest, WithoutTheCostOrderPairsFillTheCacheInTheOrderMet) {
    rc()->cache_size = 2 * 10000;
    // With equal times a cost order would begin with the shortest copies, 81, 76 and 71. In the
    // order met, 76 takes about 2944 samples and 64 about 5888, which leaves too little even for
    // 81 at about 2206.
    const int notes[] = {76, 64, 69, 71, 60, 81, 57};
    std::vector<midi_event> song;
    int32_t t = 0;
    for (int note : notes) {
        song.push_back({t, ME_NOTEON, 0, static_cast<uint8_t>(note), 100});
        song.push_back({t + 100, ME_NOTEOFF, 0, static_cast<uint8_t>(note), 0});
        t += 100;
    }
    song.push_back({t, ME_EOT, 0, 0, 0});
    play_midi_prescan(c, song.data());
    int32_t used = 0;
    for (int note : notes) {
        uint32_t len = 0;
        sample_resamp_info(c, &smp, note, nullptr, nullptr, &len);
        const int32_t n = static_cast<int32_t>(len >> FRACTION_BITS);
        const bool fits = used + n + 1 <= 10000;
        if (fits) used += n + 1;
        EXPECT_EQ(resamp_cache_fetch(c, &smp, note) != nullptr, fits) << "note " << note;
    }
    EXPECT_EQ(rc()->cache_data_used, used);
}

TEST_F(RecacheTest, ACopyIsAtOutputPitchWithItsLoopClosed) {
    midi_event song[] = {{0, ME_NOTEON, 0, 69, 100}, {44100, ME_NOTEOFF, 0, 69, 0}, {44100, ME_EOT, 0, 0, 0}};
    play_midi_prescan(c, song);
    resample_cache_entry* e = resamp_cache_fetch(c, &smp, 69);
    ASSERT_NE(e, nullptr);
    const sample* s = e->resampled;
    EXPECT_EQ(s->sample_rate, 44100);
    EXPECT_EQ(s->root_freq, freq_table[69]);
    EXPECT_EQ(s->data, rc()->cache_data);
    const uint32_t n = s->data_length >> FRACTION_BITS;
    EXPECT_LE(s->loop_end >> FRACTION_BITS, n);
    // The index is in range even when the loop ends at n, because n + 1 samples are stored. Equal
    // values at both ends keep the wrap free of a step.
    EXPECT_EQ(s->data[s->loop_end >> FRACTION_BITS], s->data[s->loop_start >> FRACTION_BITS]);
    EXPECT_EQ(rc()->cache_data_used, static_cast<int32_t>(n + 1));
    // The copy still holds a 440 Hz sine: 44 periods over the loop.
    int crossings = 0;
    for (uint32_t i = 1; i < (s->loop_end >> FRACTION_BITS); i++)
        if ((s->data[i - 1] < 0) != (s->data[i] < 0)) crossings++;
    EXPECT_NEAR(crossings, 88, 2);
}

TEST_F(RecacheTest, ACachedNoteSoundsAsALiveOne) {
    midi_event song[] = {{0, ME_NOTEON, 0, 69, 100}, {22050, ME_NOTEOFF, 0, 69, 0}, {22050, ME_EOT, 0, 0, 0}};
    struct Run {
        std::vector<int16_t> audio;
        double freq;
    };
    // Both runs share one context, so the output and the start position are reset and the cache
    // size alone differs. The result takes its own copy of out, which the next run clears.
    auto run = [&](int32_t cache_size) {
        rc()->cache_size = cache_size;
        out.clear();
        c->playmidi->restart_sample = 0;
        play_midi(c, song, 22050);
        return Run{out, frequency(100, 20000)};
    };
    Run live = run(0);
    ui->mode.verbosity = 2;
    Run cached = run(0x200000);
    EXPECT_TRUE(said("Resample cache: Key 1/1(100.0%) Sample 21.5K/21.5K(100.0%)"));
    EXPECT_NEAR(cached.freq, live.freq, 0.5);
    ASSERT_GT(cached.audio.size(), 2u * 20000);
    // Early on, before the live step's quantisation drifts the phase, the
    // two agree sample by sample within a few percent of the peak.
    int worst = 0, peak = 0;
    for (size_t i = 0; i < 2 * 2000; i++) {
        worst = std::max(worst, std::abs(cached.audio[i] - live.audio[i]));
        peak = std::max(peak, std::abs(static_cast<int>(live.audio[i])));
    }
    EXPECT_GT(peak, 1000);
    EXPECT_LT(worst, peak / 20);
}

TEST_F(RecacheTest, ThePrescanMeasuresVolumeCompensationAfreshForEachSong) {
    playmidi_module* p = c->playmidi;
    p->opt_volume_compensation = 1;
    midi_event quiet[] = {{0, ME_MAINVOLUME, 0, 64, 0}, {10, ME_EOT, 0, 0, 0}};
    midi_event loud[] = {{0, ME_MAINVOLUME, 0, 127, 0}, {10, ME_EOT, 0, 0, 0}};
    play_midi_prescan(c, quiet);  // the reset volume 90 is the loudest
    EXPECT_NEAR(p->compensation_ratio, std::pow(127.0 / 90, 4), 1e-9);
    // A song that reaches 127 needs no gain, and the ratio of about 3.97 from the song before must
    // not linger.
    play_midi_prescan(c, loud);
    EXPECT_EQ(p->compensation_ratio, 1.0);
    p->opt_volume_compensation = 0;
    play_midi_prescan(c, quiet);
    EXPECT_EQ(p->compensation_ratio, 1.0);
}

TEST_F(RecacheTest, ZeroSizeNeverAllocates) {
    // Neither the reset nor a whole song, prescan included, may allocate at this size.
    rc()->cache_size = 0;
    resamp_cache_reset(c);
    midi_event song[] = {{0, ME_NOTEON, 0, 69, 100}, {22050, ME_NOTEOFF, 0, 69, 0}, {22050, ME_EOT, 0, 0, 0}};
    play_midi(c, song, 22050);
    EXPECT_EQ(rc()->cache_data, nullptr);
    EXPECT_EQ(resamp_cache_fetch(c, &smp, 69), nullptr);
}

TEST_F(RecacheTest, CopyLoopsTakeTheCachedSamplesAsTheyStand) {
    playmidi_module* p = c->playmidi;
    std::vector<int16_t> d(10 + SAMPLE_GUARD_FRAMES, 0);
    for (int i = 0; i < 10; i++) d[i] = static_cast<int16_t>(100 * (i + 1));
    sample s = smp;
    s.data = d.data();
    s.data_length = 10u << FRACTION_BITS;
    s.loop_start = 4u << FRACTION_BITS;
    s.loop_end = 8u << FRACTION_BITS;
    s.sample_rate = 44100;
    s.root_freq = freq_table[69];
    s.modes = smode_16bit;
    resample_cache_entry entry{69, &smp, 1, 1.0, &s, nullptr, 0};
    p->upper_voices = 1;
    synth_voice& v = p->voice[0];
    v = synth_voice{};
    v.status = VOICE_ON;
    v.sample = &s;
    // The entry's resampled sample is s, so the voice plays it as a cached copy. A step of exactly
    // one suits data already at output pitch.
    v.cache = &entry;
    v.orig_frequency = v.frequency = freq_table[69];
    v.sample_increment = 1 << FRACTION_BITS;
    v.timeout = -1;
    v.chorus_link = 0;

    // One-shot: the ten samples, then the end.
    int32_t n = 16;
    // n goes in as the count wanted and comes back as the count made: 16 asked, 10 left. The
    // timeout of 1 marks the end of the data.
    const int16_t* r = resample_voice(c, 0, &n);
    ASSERT_EQ(n, 10);
    EXPECT_EQ(std::vector<int16_t>(r, r + 10), std::vector<int16_t>(d.begin(), d.begin() + 10));
    EXPECT_EQ(v.timeout, 1);
    EXPECT_EQ(v.sample_offset, 10 << FRACTION_BITS);

    // Looping (with an envelope, so that the loop holds): wraps at the loop
    // end by whole samples.
    s.modes = smode_16bit | smode_looping | smode_envelope;
    v.sample_offset = 6 << FRACTION_BITS;
    n = 7;
    r = resample_voice(c, 0, &n);
    ASSERT_EQ(n, 7);
    // Indexes 6 and 7 give 700 and 800. Index 8 is the loop end and is not played: the position
    // drops by the loop's four samples to 4, and five samples later the next index is 5.
    const std::vector<int16_t> expect{700, 800, 500, 600, 700, 800, 500};
    EXPECT_EQ(std::vector<int16_t>(r, r + 7), expect);
    EXPECT_EQ(v.sample_offset, 5 << FRACTION_BITS);
}

}  // namespace
