// Pitch of two renders of the same music, frame by frame: the partials of
// each frame (peaks of a Hann-windowed spectrum, each placed between bins by
// a Gaussian fit), and the median offset of each frame's strongest partial
// in one render against the same partial in the other. Used by the module
// pitch test and by bench/module_pitch.py (bench/pitch_compare.cpp).
#pragma once
#include <string>
#include <vector>

// The channels of a 16-bit PCM WAV file's data (none for any other file).
std::vector<std::vector<float>> wav_channels(const std::string& file_bytes, int* rate = nullptr);

struct spectral_peak {
    double hz;
    double level;  // magnitude against the frame's strongest peak (1)
};

// The strongest peaks of a frame, strongest first; none in a frame near
// silence.
struct pitch_frame {
    std::vector<spectral_peak> peaks;
};

// One frame of 16384 samples per hop, over the magnitude spectra of the
// channels summed (a voice in surround, whose channels cancel in their
// sum, keeps its partials).
std::vector<pitch_frame> strongest_partials(const std::vector<std::vector<float>>& channels, double rate,
                                            double hop_seconds = 0.25);

struct pitch_offset {
    int frames = 0;           // frames of the shorter render
    int compared = 0;         // strongest partials found in the other render
    double median_cents = 0;  // ours against theirs, over those
};

// Frame by frame, the strongest partial of each render against the peak of
// the other render nearest to it: one within `window` cents and at least a
// quarter as strong as that frame's strongest (else the other render holds
// no such partial there: another mix, another note, a timing apart).
// `each`, when given, receives every offset, frame by frame.
pitch_offset compare_pitch(const std::vector<pitch_frame>& ours, const std::vector<pitch_frame>& theirs,
                           double window = 150, std::vector<double>* each = nullptr);
