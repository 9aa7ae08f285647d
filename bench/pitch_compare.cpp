// The pitch of two renders of one module compared frame by frame (the
// measure of tests/support/pitch_track.h): prints the frames of the shorter
// render, the strongest partials compared, and the median offset of the
// first against the second in cents. bench/module_pitch.py runs it.
//
//   melodune_pitch_compare [-v] OURS.wav THEIRS.wav
//
// -v first lists, frame by frame, the strongest partial of each (Hz, 0 for
// none), the offsets compared and the six strongest peaks of each.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/pitch_track.h"

namespace {
std::string slurp(const char* path) {
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}
}  // namespace

int main(int argc, char** argv) {
    const bool verbose = argc == 4 && std::string(argv[1]) == "-v";
    if (verbose) argv++;
    if (argc != (verbose ? 4 : 3)) {
        std::fprintf(stderr, "usage: %s [-v] OURS.wav THEIRS.wav\n", argv[0]);
        return 2;
    }
    int rate_a = 0, rate_b = 0;
    const auto a = wav_channels(slurp(argv[1]), &rate_a);
    const auto b = wav_channels(slurp(argv[2]), &rate_b);
    if (a.empty() || b.empty() || rate_a != rate_b) {
        std::fprintf(stderr, "%s: two 16-bit PCM WAV files of one rate are needed\n", argv[0]);
        return 1;
    }
    const std::vector<pitch_frame> pa = strongest_partials(a, rate_a), pb = strongest_partials(b, rate_b);
    if (verbose)
        for (size_t i = 0; i < pa.size() && i < pb.size(); i++) {
            std::vector<double> each;
            compare_pitch({pa[i]}, {pb[i]}, 150, &each);
            std::printf("%zu %.2f %.2f", i, pa[i].peaks.empty() ? 0 : pa[i].peaks[0].hz, pb[i].peaks.empty() ? 0 : pb[i].peaks[0].hz);
            for (double x : each) std::printf(" %+.1f", x);
            for (const pitch_frame* f : {&pa[i], &pb[i]}) {
                std::printf(" |");
                for (size_t k = 0; k < f->peaks.size() && k < 6; k++) std::printf(" %.1f:%.2f", f->peaks[k].hz, f->peaks[k].level);
            }
            std::printf("\n");
        }
    const pitch_offset r = compare_pitch(pa, pb);
    std::printf("%d %d %.2f\n", r.frames, r.compared, r.median_cents);
    return 0;
}
