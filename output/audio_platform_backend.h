// What the hardware layer needs of a backend: it is driven from the IO
// thread, one device buffer at a time.
#pragma once
#include <cstdint>
#include <string>

class audio_backend {
public:
    virtual ~audio_backend();
    // On the IO thread, before the first buffer after a start.
    virtual void begin(double rate, uint32_t frames) = 0;
    // Plays one device buffer of interleaved stereo floats and returns when
    // the device is ready for the next one; valid_bytes is what the
    // procedure handed over (0 for silence).
    virtual void play(const float* data, uint32_t frames, uint32_t valid_bytes) = 0;
    // On the main thread after the IO thread stopped: play out what the
    // hardware holds (drain) or drop it.
    virtual void end(bool drain) = 0;
};

// The ALSA device of that name, or null with a reason when it cannot be
// opened (or when the program was built without ALSA).
audio_backend* make_alsa_backend(const std::string& name, double rate, std::string* error);
