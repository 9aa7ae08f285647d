/*
 * Measures how far the pitch of one render lies from that of another. wav_channels unpacks a file
 * into one float vector per channel, strongest_partials turns those into a list of peaks per
 * frame, and compare_pitch pairs the frames of two renders by index and takes the median offset.
 * Both renders therefore need the same hop and the same starting point in the music. No state is
 * kept between calls.
 */
#include "tests/support/pitch_track.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>

namespace {

// Must be a power of two for fft. At 44100 Hz a bin is about 2.7 Hz wide, which is coarse for low
// notes, hence the fit between bins below.
constexpr int FRAME = 16384;
// Partials searched: the range where module melodies and basses lie.
constexpr double LOWEST_HZ = 40, HIGHEST_HZ = 5000;
// A partial stands out when no other peak of the frame (beyond its own
// skirt) reaches half its magnitude, and the frame is not near silence.
// Peaks kept per frame, and the least level of a peak that counts as the
// other render's partial.
constexpr size_t PEAKS = 24;
// Compared with levels already divided by the frame's strongest peak.
constexpr double MATCH_LEVEL = 0.25;
// wav_channels keeps the integer scale of the samples; input scaled to -1..1 would count as
// silence throughout.
constexpr double SILENCE_RMS = 20;  // of a 16-bit channel

// Transforms in place, without scaling the result; the length must be a power of two.
void fft(std::vector<std::complex<double>>& a) {
    const size_t n = a.size();
    // j is i with its bits reversed, counted up by carrying from the top bit down: for n = 8, i =
    // 1, 2, 3 give j = 4, 2, 6. Swapping only when i < j keeps a pair from being swapped back.
    for (size_t i = 1, j = 0; i < n; i++) {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1) j ^= bit;
        j ^= bit;
        if (i < j) std::swap(a[i], a[j]);
    }
    // Joins neighbouring transforms of len / 2 into one of len. This relies on the bit-reversed
    // order made above.
    for (size_t len = 2; len <= n; len <<= 1) {
        const std::complex<double> w = std::polar(1.0, -2 * M_PI / static_cast<double>(len));
        for (size_t i = 0; i < n; i += len) {
            std::complex<double> t = 1;
            for (size_t k = 0; k < len / 2; k++) {
                const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * t;
                a[i + k] = u + v;
                a[i + k + len / 2] = u - v;
                t *= w;
            }
        }
    }
}

}  // namespace

std::vector<std::vector<float>> wav_channels(const std::string& d, int* rate) {
    auto le16 = [&](size_t p) { return static_cast<uint32_t>(static_cast<uint8_t>(d[p]) | static_cast<uint8_t>(d[p + 1]) << 8); };
    auto le32 = [&](size_t p) { return le16(p) | le16(p + 2) << 16; };
    std::vector<std::vector<float>> out;
    if (d.size() < 12 || d.compare(0, 4, "RIFF") != 0 || d.compare(8, 4, "WAVE") != 0) return out;
    size_t channels = 0;
    for (size_t pos = 12; pos + 8 <= d.size();) {
        const uint32_t len = le32(pos + 4);
        if (d.compare(pos, 4, "fmt ") == 0 && pos + 24 <= d.size()) {
            // Offsets count from the chunk's start, its 8-byte header included. Anything but PCM
            // with 16 bits leaves channels at 0, and the data chunk then returns an empty result.
            channels = le16(pos + 8) == 1 && le16(pos + 22) == 16 ? le16(pos + 10) : 0;
            if (rate != nullptr) *rate = static_cast<int>(le32(pos + 12));
        }
        if (d.compare(pos, 4, "data") == 0) {
            if (channels == 0) return out;
            // Limits the stated length to the bytes present and drops an incomplete last sample
            // frame: 10 bytes of stereo give n = 2.
            const size_t n = std::min<size_t>(len, d.size() - pos - 8) / (2 * channels);
            out.assign(channels, std::vector<float>(n));
            for (size_t i = 0; i < n; i++)
                for (size_t c = 0; c < channels; c++)
                    out[c][i] = static_cast<int16_t>(le16(pos + 8 + 2 * (i * channels + c)));
            return out;
        }
        // RIFF chunks are padded to an even length: one of 5 bytes moves pos by 8 + 5 + 1.
        pos += 8 + size_t{len} + (len & 1);
    }
    return out;
}

std::vector<pitch_frame> strongest_partials(const std::vector<std::vector<float>>& channels, double rate,
                                            double hop_seconds) {
    std::vector<pitch_frame> out;
    const size_t hop = static_cast<size_t>(hop_seconds * rate);
    // The shortest channel sets the length, so a frame never reads past the end of one. Less than
    // one full frame gives an empty result.
    size_t length = channels.empty() ? 0 : channels[0].size();
    for (const std::vector<float>& ch : channels) length = std::min(length, ch.size());
    if (hop == 0 || length < FRAME) return out;
    std::vector<double> window(FRAME);
    for (int i = 0; i < FRAME; i++) window[static_cast<size_t>(i)] = 0.5 - 0.5 * std::cos(2 * M_PI * i / FRAME);
    // At 44100 Hz the range is bins 14 to 1857. The limits keep both neighbours of a tested bin
    // inside mag at other rates too.
    const int lo = std::max(2, static_cast<int>(LOWEST_HZ * FRAME / rate));
    const int hi = std::min(FRAME / 2 - 2, static_cast<int>(HIGHEST_HZ * FRAME / rate));
    std::vector<std::complex<double>> a(FRAME);
    std::vector<double> mag(FRAME / 2);
    for (size_t start = 0; start + FRAME <= length; start += hop) {
        pitch_frame f;
        double energy = 0;
        // mag adds up over the channels and has to be cleared for each frame; `a` is overwritten
        // in full for each channel.
        std::fill(mag.begin(), mag.end(), 0.0);
        for (const std::vector<float>& ch : channels) {
            for (int i = 0; i < FRAME; i++) {
                const double v = ch[start + static_cast<size_t>(i)];
                energy += v * v;
                a[static_cast<size_t>(i)] = v * window[static_cast<size_t>(i)];
            }
            fft(a);
            for (int k = 0; k < FRAME / 2; k++) mag[static_cast<size_t>(k)] += std::abs(a[static_cast<size_t>(k)]);
        }
        if (std::sqrt(energy / FRAME / static_cast<double>(channels.size())) >= SILENCE_RMS) {
            for (int k = lo + 1; k < hi; k++) {
                const double m = mag[static_cast<size_t>(k)];
                // Strict on the left only, so two equal bins at the top count as one peak.
                if (!(m > mag[static_cast<size_t>(k - 1)] && m >= mag[static_cast<size_t>(k + 1)])) continue;
                // A Hann window's peak is nearly Gaussian: a parabola through
                // the logarithms of the three bins places its top.
                const double l = std::log(mag[static_cast<size_t>(k - 1)] + 1e-9), c = std::log(m),
                             r = std::log(mag[static_cast<size_t>(k + 1)] + 1e-9);
                // d is negative at a true peak, and the test below avoids dividing by 0 on a flat
                // top. With l = 2, c = 4, r = 3, d is -3 and the shift 0.17 bin towards the
                // stronger right side.
                const double d = l - 2 * c + r;
                const double shift = d < 0 ? 0.5 * (l - r) / d : 0;
                f.peaks.push_back({(k + shift) * rate / FRAME, m});
            }
            std::sort(f.peaks.begin(), f.peaks.end(), [](const spectral_peak& x, const spectral_peak& y) { return x.level > y.level; });
            if (f.peaks.size() > PEAKS) f.peaks.resize(PEAKS);
            if (!f.peaks.empty()) {
                // A copy, because the loop also divides the element it was read from.
                const double top = f.peaks.front().level;
                for (spectral_peak& p : f.peaks) p.level /= top;
            }
        }
        // A quiet frame is added too, without peaks: leaving it out would shift later frames
        // against the other render.
        out.push_back(f);
    }
    return out;
}

pitch_offset compare_pitch(const std::vector<pitch_frame>& ours, const std::vector<pitch_frame>& theirs, double window,
                           std::vector<double>* each) {
    pitch_offset r;
    r.frames = static_cast<int>(std::min(ours.size(), theirs.size()));
    std::vector<double> offsets;
    // The cents from `p` to the nearest partial of `other`, when it has one.
    auto match = [&](const spectral_peak& p, const pitch_frame& other, double* cents) {
        bool found = false;
        for (const spectral_peak& q : other.peaks) {
            if (q.level < MATCH_LEVEL) continue;
            // Positive when p is the higher one: 440 Hz against 441 Hz gives about -3.9 cents.
            const double d = 1200 * std::log2(p.hz / q.hz);
            if (std::fabs(d) <= window && (!found || std::fabs(d) < std::fabs(*cents))) {
                *cents = d;
                found = true;
            }
        }
        return found;
    };
    for (int i = 0; i < r.frames; i++) {
        const pitch_frame &a = ours[static_cast<size_t>(i)], &b = theirs[static_cast<size_t>(i)];
        if (a.peaks.empty() || b.peaks.empty()) continue;
        double cents = 0;
        if (match(a.peaks.front(), b, &cents)) offsets.push_back(cents);
        // This match measures theirs against ours, so its sign is turned. A frame can add two
        // offsets, and `compared` can reach twice `frames`.
        if (match(b.peaks.front(), a, &cents)) offsets.push_back(-cents);
    }
    r.compared = static_cast<int>(offsets.size());
    // Copied before nth_element, which would break the frame order.
    if (each != nullptr) *each = offsets;
    if (!offsets.empty()) {
        // With an even count this picks the upper of the two middle values: 4 out of -2, 1, 4, 9.
        std::nth_element(offsets.begin(), offsets.begin() + static_cast<long>(offsets.size() / 2), offsets.end());
        r.median_cents = offsets[offsets.size() / 2];
    }
    return r;
}
