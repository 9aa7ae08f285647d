// Until the audio queue lands: blocks go straight to the play mode.
#include "synth/pending_aq.h"

#include <cstddef>
#include <vector>

#include "output/output.h"

// Narrows the player's 32-bit samples to 16 bits and returns what the play mode's output_data
// returns. A null buffer, a count of zero or less, or a mode without PF_PCM_STREAM writes nothing
// and yields 0. No samples are held between calls, so the flushes and setup calls have nothing to
// do.
int aq_add(mldn_struct* c, int32_t* samples, int32_t count) {
    play_mode* pm = c->output->play_mode;
    if (samples == nullptr || count <= 0 || !(pm->flag & PF_PCM_STREAM)) return 0;
    int ch = (pm->encoding & PE_MONO) ? 1 : 2;
    std::vector<int16_t> out(static_cast<std::size_t>(count) * ch);
    for (std::size_t i = 0; i < out.size(); i++) {
        int32_t s = samples[i];
        // Clamping before the shift prevents wraparound: 2^28 - 1 becomes 32767 and -2^28 becomes
        // -32768.
        s = s > (1 << 28) - 1 ? (1 << 28) - 1 : s < -(1 << 28) ? -(1 << 28) : s;
        out[i] = static_cast<int16_t>(s >> 13);
    }
    return pm->output_data(c, reinterpret_cast<char*>(out.data()), static_cast<int32_t>(out.size() * 2));
}
int aq_flush(mldn_struct*, int) { return 0; }
int aq_soft_flush(mldn_struct*) { return 0; }
int32_t aq_samples(mldn_struct*) { return -1; }
int32_t aq_filled(mldn_struct*) { return 0; }
int32_t aq_soft_filled(mldn_struct*) { return 0; }
int32_t aq_get_dev_queuesize(mldn_struct*) { return 0; }
void aq_setup(mldn_struct*) {}
void aq_set_soft_queue(mldn_struct*, double, double) {}
int aq_soft_queue_filling(mldn_struct*) { return 0; }
