// Our hardware layer for the audio-device play mode: one default output
// device that takes interleaved 32-bit float frames and calls a registered IO
// procedure from its own thread, once per device buffer, at real-time pace.
//
// Backends, chosen by the environment variable MELODUNE_AUDIO_DEVICE:
//   (unset), "alsa", "alsa:NAME"  the ALSA device "default" or NAME (only when
//                                 built with ALSA; otherwise no device exists)
//   "sim", "sim:PATH"             a simulated device: no hardware, paced to
//                                 real time; with PATH, the float frames it
//                                 was handed are appended to that file
//   "none"                        no device (every query fails)
// MELODUNE_AUDIO_BUFFER sets the device buffer in bytes (default 4096).
#pragma once
#include <cstdint>

using audio_status = int32_t;  // 0 = success, else an error code
using audio_device_id = uint32_t;

constexpr uint32_t audio_fourcc(char a, char b, char c, char d) {
    return (static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) | (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
           (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) | static_cast<uint32_t>(static_cast<uint8_t>(d));
}

// Properties.
constexpr uint32_t audio_property_default_output_device = audio_fourcc('d', 'O', 'u', 't');
constexpr uint32_t audio_property_buffer_size = audio_fourcc('b', 's', 'i', 'z');
constexpr uint32_t audio_property_stream_format = audio_fourcc('s', 'f', 'm', 't');
constexpr uint32_t audio_format_linear_pcm = audio_fourcc('l', 'p', 'c', 'm');
constexpr uint32_t audio_format_flag_float = 1;

// Error codes of the layer.
constexpr audio_status audio_error_no_device = audio_fourcc('!', 'd', 'e', 'v');
constexpr audio_status audio_error_bad_property = audio_fourcc('w', 'h', 'o', '?');
constexpr audio_status audio_error_bad_size = audio_fourcc('!', 's', 'i', 'z');
constexpr audio_status audio_error_no_proc = audio_fourcc('!', 'p', 'r', 'c');
constexpr audio_status audio_error_start = audio_fourcc('!', 's', 't', 'a');

// A stream format record (40 bytes).
struct audio_stream_format {
    double sample_rate;
    uint32_t format_id;
    uint32_t format_flags;
    uint32_t bytes_per_packet;
    uint32_t frames_per_packet;
    uint32_t bytes_per_frame;
    uint32_t channels_per_frame;
    uint32_t bits_per_channel;
    uint32_t reserved;
};
static_assert(sizeof(audio_stream_format) == 40, "stream format is 40 bytes");

struct audio_buffer {
    uint32_t channels;
    uint32_t byte_size;  // bytes of valid data the procedure handed over
    void* data;          // the device buffer, device-buffer-size bytes
};

struct audio_buffer_list {
    uint32_t buffer_count;  // 0: the procedure had nothing (silence)
    audio_buffer buffers[1];
};

struct audio_time_stamp {
    double sample_time;
    uint64_t host_time;
};

using audio_io_proc = audio_status (*)(audio_device_id device, const audio_time_stamp* now,
                                       const audio_buffer_list* input, const audio_time_stamp* input_time,
                                       audio_buffer_list* output, const audio_time_stamp* output_time,
                                       void* client_data);

// Why the default device could not be had, as "SETTING: REASON" (for
// example "alsa:default: No such file or directory" or "foo: unknown device
// name"); empty when nothing failed.
const char* audio_platform_error();

// Whether MELODUNE_AUDIO_DEVICE selects an ALSA device of this build (unset,
// "alsa" or "alsa:NAME", in a build with ALSA). The setting alone decides:
// nothing is opened.
bool audio_platform_selects_alsa();

// The six calls the device play mode uses. Sizes are in and out (bytes).
audio_status AudioHardwareGetProperty(uint32_t property, uint32_t* size, void* data);
audio_status AudioDeviceGetProperty(audio_device_id device, uint32_t channel, bool is_input, uint32_t property,
                                    uint32_t* size, void* data);
audio_status AudioDeviceAddIOProc(audio_device_id device, audio_io_proc proc, void* client_data);
audio_status AudioDeviceRemoveIOProc(audio_device_id device, audio_io_proc proc);
// Starts the IO thread; starting a running device does nothing.
audio_status AudioDeviceStart(audio_device_id device, audio_io_proc proc);
// Stops the IO thread and waits for it. When the procedure last had nothing
// to play, what the hardware still holds is played out first; otherwise it is
// dropped.
audio_status AudioDeviceStop(audio_device_id device, audio_io_proc proc);
