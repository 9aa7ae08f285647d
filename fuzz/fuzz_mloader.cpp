// Tracker modules from memory through every registered format loader, the
// library's checks and the sample loader; what comes back must keep the
// promises the player relies on, and be the same module when read through
// a stream that does not know its size.
#include <cstdlib>
#include <cstring>

#include "core/url.h"
#include "fuzz/fuzz_support.h"
#include "tracker/mloader.h"

namespace fuzz_mloader {

// Reads every row of a track through the cursor, as the player does.
inline void walk_track(mldn_struct* c, uint8_t* track) {
    for (uint32_t row = 0; row < 65536; row++) {
        uint8_t* g = UniFindRow(c, track, static_cast<uint16_t>(row));
        if (g == nullptr) return;
        uni_cursor u{};
        UniSetRow(c, &u, g);
        for (int n = 0; n < 64 && UniGetByte(c, &u) != 0; n++) {
        }
    }
}

inline void check_module(mldn_struct* c, uni_module* m) {
    if (m->channel_count == 0 || m->channel_count > UF_MAXCHAN) std::abort();
    for (uint16_t p = 0; p < m->position_count; p++)
        if (m->positions[p] != 255 && m->positions[p] > m->pattern_count) std::abort();
    for (uint16_t s = 0; s < m->sample_count; s++) {
        const uni_sample& sm = m->samples[s];
        if (sm.loop_start > sm.loop_end || sm.loop_end > sm.length) std::abort();
        if ((sm.length != 0) != (sm.data != nullptr)) std::abort();
        if (sm.data != nullptr) {
            volatile int16_t guard = sm.data[sm.length + 15];
            (void)guard;
        }
    }
    if (m->tracks != nullptr)
        for (uint16_t t = 0; t < m->track_count; t++) walk_track(c, m->tracks[t]);
    for (uint16_t i = 0; (m->flags & modf_instruments) && i < m->instrument_count; i++) {
        const uni_instrument& in = m->instruments[i];
        for (const uni_envelope* e : {&in.volume_envelope, &in.panning_envelope, &in.pitch_envelope})
            if (e->point_count > ENVELOPE_POINTS || e->sustain_end >= ENVELOPE_POINTS || e->loop_end >= ENVELOPE_POINTS)
                std::abort();
    }
}

// The module from one stream, checked; none when it does not load.
inline uni_module* load(mldn_struct* c, url_stream* u, ml_load_report* report) {
    char* title = ML_LoadTitle(c, u, nullptr);
    std::free(title);
    uni_module* m = ML_LoadReported(c, u, 32, 0, report);
    if (m != nullptr) check_module(c, m);
    // A module that loads has no error; one cut short names a part it has.
    if ((m != nullptr) != (report->error == mlerr_none)) std::abort();
    if (report->index > report->count) std::abort();
    if (ML_ReportText(c, *report).empty()) std::abort();
    return m;
}

}  // namespace fuzz_mloader

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size > (1u << 21)) return 0;
    mldn_struct* c = fuzz_support::context();
    // Exact-size copies, so that a read past the end is caught.
    auto copy = [&] {
        char* mem = static_cast<char*>(std::malloc(size == 0 ? 1 : size));
        if (size != 0) std::memcpy(mem, data, size);
        return url_mem_open(c, mem, static_cast<long>(size), 1);
    };
    url_stream* u = copy();
    ml_load_report r{}, rc{};
    uni_module* m = fuzz_mloader::load(c, u, &r);
    url_close(c, u);
    // Through the recording cache, which learns the size only by reading
    // ahead as far as a check asks (as over a pipe or a decompressor), the
    // same module comes back, with the same report.
    url_stream* cached = url_cache_open(c, copy(), 1);
    uni_module* mc = fuzz_mloader::load(c, cached, &rc);
    url_close(c, cached);
    if ((m == nullptr) != (mc == nullptr)) std::abort();
    if (r.error != rc.error || r.part != rc.part || r.index != rc.index || r.samples_cut != rc.samples_cut)
        std::abort();
    if (m != nullptr) {
        if (m->sample_count != mc->sample_count || m->position_count != mc->position_count ||
            m->pattern_count != mc->pattern_count || m->track_count != mc->track_count)
            std::abort();
        for (uint16_t s = 0; s < m->sample_count; s++)
            if (m->samples[s].length != mc->samples[s].length) std::abort();
        ML_Free(c, m);
        ML_Free(c, mc);
    }
    return 0;
}
