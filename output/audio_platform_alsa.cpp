// ALSA backend of the hardware layer: interleaved float frames to a PCM
// device; its blocking writes pace the IO thread.
#include "output/audio_platform_backend.h"

#ifdef MELODUNE_HAVE_ALSA
#include <alsa/asoundlib.h>
#include <time.h>

#include <cstdarg>

namespace {

// ALSA reports its own troubles on standard error; the play mode reports a
// failed open itself.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

class alsa_backend final : public audio_backend {
public:
    explicit alsa_backend(snd_pcm_t* pcm) : pcm_(pcm) {}
    ~alsa_backend() override { snd_pcm_close(pcm_); }
    void begin(double rate, uint32_t frames) override {
        period_ns_ = static_cast<long>(frames * 1e9 / rate);
        rate_ = rate;
        broken_ = false;
        written_ = 0;
        clock_gettime(CLOCK_MONOTONIC, &start_);
    }
    void play(const float* data, uint32_t frames, uint32_t) override {
        if (broken_) {
            // The device failed for good: keep the pace so that the queue in
            // front of it still drains.
            timespec ts{0, period_ns_};
            nanosleep(&ts, nullptr);
            return;
        }
        uint32_t done = 0;
        while (done < frames) {
            snd_pcm_sframes_t w = snd_pcm_writei(pcm_, data + 2 * done, frames - done);
            if (w < 0) {
                if (snd_pcm_recover(pcm_, static_cast<int>(w), 1) < 0) {
                    broken_ = true;
                    return;
                }
                continue;
            }
            done += static_cast<uint32_t>(w);
        }
        written_ += frames;
        keep_real_time();
    }
    void end(bool drain) override {
        if (drain && !broken_)
            snd_pcm_drain(pcm_);
        else
            snd_pcm_drop(pcm_);
        snd_pcm_prepare(pcm_);
    }

private:
    // A device that never blocks (such as ALSA's null device) would let the
    // IO thread run flat out: stay at most a little ahead of the clock.
    void keep_real_time() {
        timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        double elapsed = static_cast<double>(now.tv_sec - start_.tv_sec) + (now.tv_nsec - start_.tv_nsec) / 1e9;
        double ahead = static_cast<double>(written_) / rate_ - elapsed;
        if (ahead > 0.25) {
            double s = ahead - 0.2;
            timespec ts{static_cast<time_t>(s), static_cast<long>((s - static_cast<double>(static_cast<time_t>(s))) * 1e9)};
            nanosleep(&ts, nullptr);
        }
    }
    snd_pcm_t* pcm_;
    long period_ns_ = 0;
    double rate_ = 44100;
    uint64_t written_ = 0;
    timespec start_{};
    bool broken_ = false;
};

}  // namespace

audio_backend* make_alsa_backend(const std::string& name, double rate, std::string* error) {
    snd_lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    // Opened without blocking so that a busy device fails at once.
    int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK);
    if (rc < 0) {
        *error = snd_strerror(rc);
        return nullptr;
    }
    snd_pcm_nonblock(pcm, 0);
    rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT, SND_PCM_ACCESS_RW_INTERLEAVED, 2,
                            static_cast<unsigned>(rate), 1, 100000);
    if (rc < 0) {
        *error = snd_strerror(rc);
        snd_pcm_close(pcm);
        return nullptr;
    }
    return new alsa_backend(pcm);
}

#else

audio_backend* make_alsa_backend(const std::string&, double, std::string* error) {
    *error = "built without ALSA";
    return nullptr;
}

#endif
