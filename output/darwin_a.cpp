// The audio-device play mode ('d'): the main thread turns 16-bit samples
// into floats and queues them in a ring of 256 slots; the device's IO thread
// takes one slot per device buffer through appIOProc, or plays silence when
// the ring is empty.
//
// The ring is shared by the two threads without locks. Each index has one
// writer: the main thread fills a slot completely and then publishes it by
// advancing write_index (release); the IO thread copies a slot completely and
// then frees it by advancing read_index (release). Each reads the other's
// index with acquire. The indexes are reset only while the device is
// stopped.
#include "output/darwin_a.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/common.h"
#include "core/controls.h"
#include "output/audio_platform.h"
#include "output/output.h"
#include "core/trace_queue.h"

namespace {

constexpr int ring_slots = 256;
constexpr uint32_t slot_bytes = 4096;
constexpr uint32_t slot_floats = slot_bytes / sizeof(float);

struct coreaudio_state {
    std::atomic<uint8_t> busy{0};
    audio_device_id device = 0;
    uint32_t device_buffer_bytes = 0;
    audio_stream_format stream_format{};
    float ring[ring_slots][slot_floats];
    uint16_t ring_lengths[ring_slots];
    std::atomic<int32_t> read_index{0};
    std::atomic<int32_t> write_index{0};
    // Main thread only: whether the device was started since the last stop.
    bool device_running = false;
};

coreaudio_state globals;

audio_status appIOProc(audio_device_id, const audio_time_stamp*, const audio_buffer_list*, const audio_time_stamp*,
                       audio_buffer_list* output, const audio_time_stamp*, void*) {
    const int32_t ri = globals.read_index.load(std::memory_order_relaxed);
    const uint32_t n = globals.device_buffer_bytes;
    if (ri == globals.write_index.load(std::memory_order_acquire)) {
        output->buffer_count = 0;
        std::memset(output->buffers[0].data, 0, n);
        globals.busy.store(0, std::memory_order_seq_cst);
        // A slot queued between the check and the store keeps the ring busy.
        if (globals.write_index.load(std::memory_order_seq_cst) != ri) globals.busy.store(1, std::memory_order_seq_cst);
        return 0;
    }
    std::memcpy(output->buffers[0].data, globals.ring[ri], n);
    output->buffer_count = 1;
    // The floats made from the slot's 16-bit input: two bytes become four.
    uint32_t valid = static_cast<uint32_t>(globals.ring_lengths[ri]) * 2;
    output->buffers[0].byte_size = valid < n ? valid : n;
    globals.read_index.store((ri + 1) % ring_slots, std::memory_order_release);
    return 0;
}

void stop_device() {
    AudioDeviceStop(globals.device, appIOProc);
    globals.device_running = false;
}

bool ring_full() {
    int32_t wi = globals.write_index.load(std::memory_order_relaxed);
    return (wi + 1) % ring_slots == globals.read_index.load(std::memory_order_acquire);
}

// 16-bit input bytes that fill one device buffer: one float per sample.
uint32_t slot_input_bytes() { return globals.device_buffer_bytes / sizeof(float) * 2; }

int open_output(mldn_struct* c) {
    play_mode* pm = &darwin_play_mode;
    audio_device_id device = 0;
    uint32_t size = sizeof device;
    if (AudioHardwareGetProperty(audio_property_default_output_device, &size, &device) != 0) {
        // The hardware layer's reason, on a line of its own before the
        // caller's "Couldn't open".
        const char* why = audio_platform_error();
        if (why[0] != '\0') cmsg(c, msg_error, level_essential, "%s", why);
        return -1;
    }

    uint32_t buffer_bytes = 0;
    size = sizeof buffer_bytes;
    if (AudioDeviceGetProperty(device, 0, false, audio_property_buffer_size, &size, &buffer_bytes) != 0) return -1;
    if (buffer_bytes > slot_bytes) {
        std::fprintf(stderr, "globals.deviceBufferSize NG: %ld\n", static_cast<long>(buffer_bytes));
        safe_exit(c, 1);
    }

    audio_stream_format format{};
    size = sizeof format;
    if (AudioDeviceGetProperty(device, 0, false, audio_property_stream_format, &size, &format) != 0) return -1;
    if (format.format_id != audio_format_linear_pcm) return -1;
    if (buffer_bytes < sizeof(float) * 2) return -1;

    globals.device = device;
    globals.device_buffer_bytes = buffer_bytes;
    globals.stream_format = format;
    init_variable(c);

    if (AudioDeviceAddIOProc(device, appIOProc, nullptr) != 0) return -1;
    globals.stream_format.sample_rate = pm->rate;
    return 0;
}

// Reads a 16-bit sample in the byte order and signedness the encoding states.
inline int sample16(const uint8_t* p, bool lsb_first, bool is_signed) {
    uint16_t v = lsb_first ? static_cast<uint16_t>(p[0] | (p[1] << 8)) : static_cast<uint16_t>((p[0] << 8) | p[1]);
    if (!is_signed) v ^= 0x8000;
    return static_cast<int16_t>(v);
}

int output_data(mldn_struct* c, char* buf, int32_t nbytes) {
    const int32_t enc = darwin_play_mode.encoding;
    if (!(enc & enc_16bit)) {
        cmsg(c, msg_error, level_essential, "Sorry, not support 8bit sound.");
        safe_exit(c, 1);
    }
    const bool lsb_first = (enc & enc_byteswap) != 0;
    const bool is_signed = (enc & enc_signed) != 0;
    const auto* in = reinterpret_cast<const uint8_t*>(buf);
    const uint32_t chunk_max = slot_input_bytes();
    while (nbytes > 0) {
        uint32_t chunk = static_cast<uint32_t>(nbytes) < chunk_max ? static_cast<uint32_t>(nbytes) : chunk_max;
        // A device thread that stalls must not hold a Ctrl-C up.
        while (ring_full()) {
            termination_point(c);
            usleep(10000);
        }
        const int32_t wi = globals.write_index.load(std::memory_order_relaxed);
        float* slot = globals.ring[wi];
        const uint32_t samples = chunk / 2;
        for (uint32_t i = 0; i < samples; i++) slot[i] = sample16(in + 2 * i, lsb_first, is_signed) / 32768.0f;
        // The rest of the device buffer is silence, not what a slot held before.
        std::memset(slot + samples, 0, slot_bytes - samples * sizeof(float));
        globals.ring_lengths[wi] = static_cast<uint16_t>(chunk);
        if (AudioDeviceStart(globals.device, appIOProc) != 0) return -1;
        globals.device_running = true;
        globals.write_index.store((wi + 1) % ring_slots, std::memory_order_seq_cst);
        globals.busy.store(1, std::memory_order_seq_cst);
        in += chunk;
        nbytes -= static_cast<int32_t>(chunk);
    }
    return 0;
}

void close_output(mldn_struct*) {
    if (AudioDeviceStop(globals.device, appIOProc) != 0) return;
    globals.device_running = false;
    if (AudioDeviceRemoveIOProc(globals.device, appIOProc) == 0) globals.busy.store(0);
}

int acntl(mldn_struct* c, int request, void* arg) {
    switch (request) {
        case req_discard:
            stop_device();
            init_variable(c);
            return 0;
        case req_play_start:
            init_variable(c);
            return 0;
        case req_flush:
        case req_output_finished:
            while (globals.busy.load(std::memory_order_seq_cst) && globals.device_running) {
                termination_point(c);
                c->miditrace->trace_loop(c);
                usleep(1000);
            }
            init_variable(c);
            return 0;
        case req_get_fragment_size:
            if (arg == nullptr) return -1;
            *static_cast<int32_t*>(arg) = 4096;
            return 0;
        default:
            return -1;
    }
}

// The play mode's name says what it drives: an ALSA device, or else the
// device it was made for, which the simulated device stands in for. The
// device setting is the process's environment, so the name is fixed when the
// record is made: the help, the open and its failure all name one device.
const char* device_play_mode_name() {
    return audio_platform_selects_alsa() ? "ALSA pcm device" : "Mac OS X pcm device";
}

}  // namespace

void init_variable(mldn_struct*) {
    // The IO thread must not be reading the ring while its indexes move.
    if (globals.device_running) stop_device();
    globals.write_index.store(0, std::memory_order_relaxed);
    globals.read_index.store(0, std::memory_order_relaxed);
    globals.busy.store(0);
}

play_mode darwin_play_mode = {44100, 0x06, 0x05, -1, {0, 0, 0, 0, 0}, device_play_mode_name(), 'd',
                              const_cast<char*>(""), open_output, close_output, output_data, acntl, nullptr};
