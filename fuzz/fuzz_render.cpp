// A GUS patch loaded as program 0 and played: two notes with a pitch bend
// and a release, through every interpolator, with and without the
// pre-resampling cache, in stereo or mono. The loaders promise ordered loops
// and guard frames; this checks that the voice path (edge frames, batched
// interpolation, the filter fed by the resampler, mixing, envelopes) keeps
// inside the data for whatever those promises allow.
//
// Input: four control bytes, then the patch file.
//   0: bits 0-2 interpolator (mod 6), bit 3 cache on, bit 4 mono output
//   1, 2: the two notes (low 7 bits), 3: the bend's high byte (low 7 bits)
#include <unistd.h>

#include <string>

#include "app/config.h"
#include "fuzz/fuzz_support.h"
#include "input/midi_event.h"
#include "instruments/gus_patch.h"
#include "instruments/instrum.h"
#include "instruments/instrument.h"
#include "synth/player.h"
#include "synth/recache.h"
#include "synth/resample.h"

extern "C" int FUZZ_ENTRY_POINT(const uint8_t* data, size_t size) {
    if (size < 4 || size > (1u << 20)) return 0;
    static bool tables = false;
    mldn_struct* c = fuzz_support::instrument_context();
    if (!tables) {
        init_synthesis_tables(c);
        tables = true;
    }
    const std::string path = fuzz_support::write_input_file(".pat", data + 4, size - 4);
    if (path.empty()) return 0;
    instrument* ip = load_gus_instrument(c, path.c_str(), nullptr, 0, 0, nullptr);
    unlink(path.c_str());
    if (ip != nullptr && ip->sample_count > 0) {
        for (int i = 0; i < ip->sample_count; i++) fuzz_support::check_sample(ip->samples[i]);
        play_mode& pm = fuzz_support::null_play_mode();
        const int32_t encoding = pm.encoding;
        if (data[0] & 0x10) pm.encoding |= PE_MONO;
        control_mode* ctl = c->controls->ctl;
        auto* event = ctl->event;
        ctl->event = nullptr;
        set_current_resampler(c, (data[0] & 7) % 6);
        initialize_resampler_coeffs(c);
        c->recache->cache_size = (data[0] & 8) ? 0x100000 : 0;
        if (c->instrum->tonebank[0] == nullptr) alloc_instrument_bank(c, 0, 0);
        c->instrum->tonebank[0]->tone[0].instrument = ip;
        const uint8_t n1 = data[1] & 0x7f, n2 = data[2] & 0x7f, bend = data[3] & 0x7f;
        midi_event song[] = {{0, ME_NOTEON, 0, n1, 100},        {2000, ME_NOTEON, 0, n2, 90},
                             {6000, ME_PITCHWHEEL, 0, 0, bend}, {8000, ME_NOTEOFF, 0, n1, 0},
                             {8000, ME_NOTEOFF, 0, n2, 0},      {12000, ME_EOT, 0, 0, 0}};
        // No effects: their second of tail would be most of the work.
        c->playmidi->opt_reverb_control = 0;
        c->playmidi->opt_chorus_control = 0;
        c->playmidi->restart_sample = 0;
        play_midi(c, song, 12000);
        c->instrum->tonebank[0]->tone[0].instrument = nullptr;
        ctl->event = event;
        pm.encoding = encoding;
        set_current_resampler(c, 2);
        // The cache points at the samples about to be freed.
        if (c->recache->cache_size > 0) resamp_cache_reset(c);
        c->recache->cache_size = 0;
    }
    free_instruments(c, 0);
    mldn_free_config(c);
    return 0;
}
