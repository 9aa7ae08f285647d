/*
 * Estimates the fundamental frequency of a module sample and recognises three-note chords in it.
 * freq_fourier drives an analysis: freq_initialize_fft_arrays loads the sample and clears the
 * accumulators, rdft yields a spectrum that is summed per pitch, and either assign_chord or a
 * cepstrum picks the pitch whose bins are averaged. The working state sits in the freq_module at
 * c->freq, which must be set beforehand and can serve only one analysis at a time. Spectrum
 * buffers and FFT tables are kept between calls and rebuilt when the transform length changes,
 * while fft_data lasts for a single analysis.
 */
#include "tracker/m2m/freq.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/common.h"
#include "instruments/instrument.h"
#include "tracker/m2m/fftlib.h"

namespace {

// Filled once at static initialisation. ub and lb lie half a semitone to either side of a pitch,
// so neighbouring pitches share an edge: pitch 69 at 440 Hz reaches from about 427.5 to 452.9 Hz.
struct frequency_tables {
    float pitch[FREQ_PITCHES];
    float ub[FREQ_PITCHES];
    float lb[FREQ_PITCHES];
    frequency_tables() {
        for (int p = 0; p < FREQ_PITCHES; p++) {
            pitch[p] = static_cast<float>(440.0 * std::exp2((p - 69) / 12.0));
            ub[p] = static_cast<float>(pitch[p] * std::exp2(1.0 / 24));
            lb[p] = static_cast<float>(pitch[p] / std::exp2(1.0 / 24));
        }
    }
};
const frequency_tables tables;

// Each group of three holds the semitones from the root to the three peaks in rising order, with 0
// at the root; the middle index says which peak is the root. Peaks 55, 60, 64 are -5, 0, 4 from
// 60, so they match major with the middle peak as root.
const int32_t chord_table[4 * 3 * 3] = {
    0, 4, 7, -5, 0, 4, -8, -5, 0,  // major
    0, 3, 7, -5, 0, 3, -9, -5, 0,  // minor
    0, 3, 6, -6, 0, 3, -9, -6, 0,  // diminished
    0, 5, 7, -5, 0, 5, -7, -5, 0,  // fourth
};

// Shorter samples say nothing of their pitch.
constexpr uint32_t MIN_ANALYSED_FRAMES = 32;

double mx_freq_fourier(mldn_struct* c, sample* sp, int* chord) { return freq_fourier(c, sp, chord); }
int mx_assign_pitch_to_freq(mldn_struct* c, float f) { return assign_pitch_to_freq(c, f); }

// Resetting fft_size to 0 makes the next freq_initialize_fft_arrays allocate afresh, since its
// length is at least 64.
void free_arrays(freq_module* m) {
    std::free(m->magnitudes);
    std::free(m->log_spectrum);
    std::free(m->cepstrum_power);
    std::free(m->ip);
    std::free(m->w);
    std::free(m->bin_pitch);
    m->magnitudes = m->log_spectrum = m->cepstrum_power = m->w = nullptr;
    m->ip = m->bin_pitch = nullptr;
    m->fft_size = 0;
}

bool finite_positive(double f) { return std::isfinite(f) && f > 0; }

}  // namespace

freq_module* new_freq(mldn_struct* c) {
    auto* m = static_cast<freq_module*>(safe_malloc(c, sizeof(freq_module)));
    *m = freq_module{};
    // These tables are statics shared by every module, so destroy_freq leaves them alone.
    m->pitch_freq_table = tables.pitch;
    m->pitch_freq_ub_table = tables.ub;
    m->pitch_freq_lb_table = tables.lb;
    m->chord_table = chord_table;
    m->freq_fourier = mx_freq_fourier;
    m->assign_pitch_to_freq = mx_assign_pitch_to_freq;
    return m;
}

void destroy_freq(mldn_struct*, freq_module* m) {
    if (m == nullptr) return;
    std::free(m->fft_data);
    free_arrays(m);
    std::free(m);
}

// Rounds to the nearest pitch on a logarithmic scale and clamps to 0..127. For 440 Hz the
// logarithm term is about 105.376, the difference just over 68.5, and the ceiling 69. Zero gives
// minus infinity and a negative f NaN; both end as pitch 0.
int assign_pitch_to_freq(mldn_struct*, float f) {
    float v = std::ceil(std::log(f) * 17.312339782714844f - 36.87631607055664f);
    if (!(v >= 0)) return 0;  // also NaN
    if (v > 127) return 127;
    return static_cast<int>(v);
}

// Picks the smallest power of two not below the sample rate, within 64 and 2^24, so a bin is
// normally at most 1 Hz wide: 44100 Hz gives N = 65536 and bins of about 0.67 Hz. Longer samples
// are cut to N frames, shorter ones padded with zeros. Returns N.
int freq_initialize_fft_arrays(mldn_struct* c, sample* sp) {
    freq_module* m = c->freq;
    const uint32_t n = sp->data_length >> FRACTION_BITS;
    const int32_t r = sp->sample_rate;
    int N = 1;
    while (N < r && N < (1 << 24)) N <<= 1;
    if (N < 64) N = 64;  // the FFT's work area sizes hold from 64 up
    std::free(m->fft_data);
    m->fft_data = static_cast<float*>(safe_large_malloc(c, sizeof(float) * static_cast<size_t>(N)));
    const uint32_t used = std::min<uint32_t>(n, static_cast<uint32_t>(N));
    for (uint32_t i = 0; i < used; i++) m->fft_data[i] = sp->data[i];
    for (int i = static_cast<int>(used); i < N; i++) m->fft_data[i] = 0;

    // bin_pitch depends on both length and rate. 40000 and 44100 Hz share N = 65536, so going from
    // one to the other rebuilds only bin_pitch and keeps the FFT tables.
    if (N != m->fft_size || r != m->bin_rate) {
        if (N != m->fft_size) {
            free_arrays(m);
            m->magnitudes = static_cast<float*>(safe_large_malloc(c, sizeof(float) * static_cast<size_t>(N)));
            m->log_spectrum = static_cast<float*>(safe_large_malloc(c, sizeof(float) * static_cast<size_t>(N)));
            m->cepstrum_power = static_cast<float*>(safe_large_malloc(c, sizeof(float) * static_cast<size_t>(N)));
            const size_t ip_entries = static_cast<size_t>(std::sqrt(static_cast<double>(N))) + 4;
            m->ip = static_cast<int32_t*>(safe_large_malloc(c, sizeof(int32_t) * ip_entries));
            m->ip[0] = 0;
            m->w = static_cast<float*>(safe_large_malloc(c, sizeof(float) * static_cast<size_t>(N / 2)));
            m->bin_pitch = static_cast<int32_t*>(safe_large_malloc(c, sizeof(int32_t) * static_cast<size_t>(N / 2)));
            m->fft_size = N;
        }
        m->bin_pitch[0] = 0;
        for (int b = 1; b < N / 2; b++)
            m->bin_pitch[b] = assign_pitch_to_freq(c, static_cast<float>(b) * static_cast<float>(r) / static_cast<float>(N));
        m->bin_rate = r;
    }
    // The sums are built with += and log_spectrum is filled only at selected bins after being
    // overwritten by its last transform, so leftovers would leak into this sample's result.
    std::memset(m->pitch_max, 0, sizeof m->pitch_max);
    std::memset(m->pitch_sum, 0, sizeof m->pitch_sum);
    std::memset(m->cepstrum_sum, 0, sizeof m->cepstrum_sum);
    std::memset(m->log_spectrum, 0, sizeof(float) * static_cast<size_t>(N));
    std::memset(m->magnitudes, 0, sizeof(float) * static_cast<size_t>(N));
    std::memset(m->cepstrum_power, 0, sizeof(float) * static_cast<size_t>(N));
    return N;
}

// Tests the three lowest local peaks of pitch_sum against each chord shape, trying each peak as
// the root. Returns the root pitch and sets *chord to 3 * type + subtype, or gives -1 for both.
// Peaks 60, 64, 67 return 60 with chord 0.
int assign_chord(mldn_struct* c, const double* pitch_sum, int* chord) {
    const freq_module* m = c->freq;
    *chord = -1;
    int peaks[3], count = 0;
    // Stopping at 126 keeps both neighbours within 0..127.
    for (int p = 1; p <= 126 && count < 3; p++) {
        if (pitch_sum[p] == 0) continue;
        if (pitch_sum[p] > pitch_sum[p - 1] && pitch_sum[p] > pitch_sum[p + 1]) peaks[count++] = p;
    }
    if (count < 3) return -1;
    for (int j = 0; j < 3; j++)
        for (int t = 0; t < 4; t++) {
            int matches = 0;
            for (int f = 0; f < 3; f++)
                if (f != j && peaks[f] - peaks[j] == chord_interval(m, t, j, f)) matches++;
            if (matches == 2) {
                *chord = 3 * t + j;
                return peaks[j];
            }
        }
    return -1;
}

// Returns hertz, with DEFAULT_SAMPLE_FREQUENCY whenever no pitch can be settled. *chord is written
// only once assign_chord runs; earlier returns leave the caller's value.
double freq_fourier(mldn_struct* c, sample* sp, int* chord) {
    freq_module* m = c->freq;
    const uint32_t n = sp->data_length >> FRACTION_BITS;
    const int32_t r = sp->sample_rate;
    if (sp->data == nullptr || n < MIN_ANALYSED_FRAMES || r <= 0) return DEFAULT_SAMPLE_FREQUENCY;
    const int N = freq_initialize_fft_arrays(c, sp);
    const int half = N / 2;
    const float bw = static_cast<float>(r) / static_cast<float>(N);
    float* x = m->fft_data;
    const int frames = static_cast<int>(std::min<uint32_t>(n, static_cast<uint32_t>(N)));
    // Every return after the buffers are loaded goes through here, or fft_data would stay
    // allocated until the next analysis.
    auto finish = [&](double f) {
        std::free(m->fft_data);
        m->fft_data = nullptr;
        return finite_positive(f) ? f : DEFAULT_SAMPLE_FREQUENCY;
    };

    // 1. A period from the zero crossings around the loudest frame.
    int peak = 0;
    float M = -1;
    for (int i = 0; i < frames; i++)
        if (std::fabs(x[i]) >= M) {
            M = std::fabs(x[i]);
            peak = i;
        }
    // Zero counts only against a positive neighbour, so a fall through an exact zero such as 5, 0,
    // -3 is one crossing, not two.
    auto crossing = [](float a, float b) { return (a < 0 && b > 0) || (a > 0 && b < 0) || (a == 0 && b > 0) || (b == 0 && a > 0); };
    int left = 0, right = 0, found = 0;
    for (int i = peak - 1; i >= 0; i--) {
        float next = i + 1 == peak ? M : x[i + 1];
        if (crossing(x[i], next) && ++found == 2) {
            left = peak - i + 1;
            break;
        }
    }
    found = 0;
    for (int i = peak + 1; i < frames; i++) {
        float prev = i - 1 == peak ? M : x[i - 1];
        if (crossing(prev, x[i]) && ++found == 2) {
            right = i + 1 - peak;
            break;
        }
    }
    // The longer distance from the peak to a second crossing serves as the period; a side without
    // two crossings contributes 0. L = 75 at 22050 Hz caps the search at 294 Hz.
    const int L = std::max(2, std::max(left, right));

    // 2. The window of frequencies to search.
    float u = static_cast<float>(r) / static_cast<float>(L);
    if (u >= r / 2.0f) u = r / 2.0f - 1;
    // Long enough a lag to reach just below pitch 0: at 44100 Hz k is 5395 and l about 8.17 Hz.
    int k = static_cast<int>(r / m->pitch_freq_table[0] + 2);
    if (k > half) k = half;
    const float l = static_cast<float>(r) / static_cast<float>(k);

    // 3, 4. The spectrum and its sums per pitch.
    rdft(c, N, 1, x, m->ip, m->w);
    float G = 0;
    for (int j = 1; j < half; j++) {
        float re = x[2 * j], im = x[2 * j + 1];
        float mag = std::sqrt(re * re + im * im);
        m->magnitudes[j] = mag;
        int p = m->bin_pitch[j];
        m->pitch_sum[p] += mag;
        m->pitch_max[p] = std::max(m->pitch_max[p], mag);
        if (p != 0) G = std::max(G, mag);
    }

    // 5. The strong pitches only.
    double S = -42;
    for (int p = 1; p <= 127; p++) S = std::max(S, m->pitch_sum[p]);
    // Without any magnitude above pitch 0 (silence, or nothing but the
    // lowest bins) no pitch is strong: every sum would be measured against
    // zero, and pitch 0 alone is never taken.
    if (!(G > 0) || !(S > 0)) return finish(DEFAULT_SAMPLE_FREQUENCY);
    // A strong pitch has at least a tenth of the largest sum and a bin at least a fifth as loud as
    // G. With S = 50, a sum of 4 is dropped however loud its best bin.
    for (int p = 0; p <= 127; p++)
        if (m->pitch_sum[p] / S < 0.1 || m->pitch_max[p] / G < 0.2) m->pitch_sum[p] = 0;
    // If pitch 0 is strong, the unbroken run of strong pitches starting there is dropped as well:
    // with 0, 1, 2 and 60 strong, only 60 stays.
    if (m->pitch_sum[0] != 0)
        for (int p = 0; p <= 127 && m->pitch_sum[p] != 0; p++) m->pitch_sum[p] = 0;

    // 6. Bounds from the strong pitches.
    float lo = l, hi = u;
    int p_first = -1, p_last = -1;
    // lo comes from the lowest strong pitch. hi is overwritten on the way up, so it ends at the
    // highest strong pitch whose upper edge is below u; p_last ignores u.
    for (int p = 0; p <= 127; p++) {
        if (m->pitch_sum[p] == 0) continue;
        if (p_first < 0) {
            p_first = p;
            if (m->pitch_freq_lb_table[p] > l) lo = m->pitch_freq_lb_table[p];
        }
        if (m->pitch_freq_ub_table[p] < u) hi = m->pitch_freq_ub_table[p];
        p_last = p;
    }
    if (p_first < 0) return finish(DEFAULT_SAMPLE_FREQUENCY);
    auto bin_lo = [&](float f) { return std::max(1, static_cast<int>(f / bw)); };
    auto bin_hi = [&](float f) { return std::min(half - 1, static_cast<int>(std::ceil(f / bw))); };

    // 7. A chord names its root.
    int chosen = assign_chord(c, m->pitch_sum, chord);
    float lower, upper;
    if (chosen >= 0) {
        lower = m->pitch_freq_lb_table[chosen];
        upper = m->pitch_freq_ub_table[chosen];
    } else {
        // 8. The cepstrum of the log spectrum over the window.
        int copied = 0;
        bool below_hi = false;
        for (int b = bin_lo(lo); b <= bin_hi(hi); b++) {
            if (m->pitch_sum[m->bin_pitch[b]] == 0) continue;
            m->log_spectrum[b] = m->magnitudes[b];
            copied++;
            if (m->magnitudes[b] != 0 && b * bw <= hi) below_hi = true;
        }
        if (copied == 0) return finish(DEFAULT_SAMPLE_FREQUENCY);
        if (!below_hi) hi = m->pitch_freq_ub_table[p_last];
        // Zero bins stay zero, since log10(0) is minus infinity and would spoil the whole
        // transform.
        for (int b = bin_lo(lo); b <= bin_hi(hi); b++)
            if (m->log_spectrum[b] != 0) m->log_spectrum[b] = std::log10(m->log_spectrum[b]);
        rdft(c, N, 1, m->log_spectrum, m->ip, m->w);
        // After the second transform index q is a lag in frames, standing for r / q hertz, so the
        // high bound gives the short lag. Rounding can cross a narrow window: at 44100 Hz,
        // 4950..5000 Hz gives 9 and 8, hence the swap.
        int q_lo = std::max(1, static_cast<int>(std::ceil(r / hi)));
        int q_hi = static_cast<int>(r / lo);
        if (q_hi < q_lo) std::swap(q_lo, q_hi);
        q_hi = std::min(q_hi, half - 1);
        q_lo = std::min(q_lo, q_hi);
        int qmax = q_lo;
        for (int q = q_lo; q <= q_hi; q++) {
            float re = m->log_spectrum[2 * q], im = m->log_spectrum[2 * q + 1];
            m->cepstrum_power[q] = re * re + im * im;
            if (m->cepstrum_power[q] > m->cepstrum_power[qmax]) qmax = q;
        }
        // 9. The cepstral power gathered per pitch.
        bool added = false;
        for (int q = q_lo; q <= q_hi; q++) {
            float f = static_cast<float>(r) / static_cast<float>(q);
            int p = assign_pitch_to_freq(c, f);
            if (m->pitch_sum[p] != 0 && f >= lo && f <= hi) {
                m->cepstrum_sum[p] += m->cepstrum_power[q];
                added = true;
            }
        }
        // No lag in the window fell on a strong pitch, so the strong pitch nearest to the best lag
        // is taken, the lower one on a tie. p_first is strong, so best is always found.
        if (!added) {
            int target = assign_pitch_to_freq(c, static_cast<float>(r) / static_cast<float>(qmax));
            int best = -1;
            for (int p = p_first; p <= p_last; p++)
                if (m->pitch_sum[p] != 0 && (best < 0 || std::abs(p - target) < std::abs(best - target))) best = p;
            chosen = best;
            lower = m->pitch_freq_lb_table[chosen];
            upper = m->pitch_freq_ub_table[chosen];
        } else {
            // Weighting by the loudest bin makes a pitch need support from both the cepstrum and
            // the spectrum.
            for (int p = 0; p <= 127; p++)
                if (m->cepstrum_sum[p] != 0) m->cepstrum_sum[p] *= m->pitch_max[p];
            chosen = -1;
            for (int p = p_first; p <= p_last; p++)
                if (m->cepstrum_sum[p] != 0 && (chosen < 0 || m->cepstrum_sum[p] > m->cepstrum_sum[chosen])) chosen = p;
            if (chosen < 0) return finish(DEFAULT_SAMPLE_FREQUENCY);
            lower = lo;
            upper = hi;
        }
    }

    // 10. The weighted centre of the chosen pitch's bins.
    double sum = 0, weighted = 0;
    // bin_pitch never falls as b rises, so the scan can stop past the chosen pitch. Magnitudes 3
    // and 1 in bins 653 and 654 give a centre of 653.25 bins.
    for (int b = bin_lo(lower); b <= bin_hi(upper); b++) {
        int p = m->bin_pitch[b];
        if (p > chosen) break;
        if (p != chosen) continue;
        sum += m->magnitudes[b];
        weighted += static_cast<double>(b) * m->magnitudes[b];
    }
    if (sum == 0) return finish(DEFAULT_SAMPLE_FREQUENCY);
    return finish(static_cast<float>(weighted / sum) * bw);
}
