// The hardware layer behind the audio-device play mode: device selection, the
// IO thread and the simulated device. The ALSA backend is in
// audio_platform_alsa.cpp.
#include "output/audio_platform.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "output/audio_platform_backend.h"

namespace {

// Keeps one output device in process-wide state and drives it from a thread of its own. A query
// for the default device opens the backend and allocates the buffer; then a procedure is
// registered, and a start creates the thread that in turn fills the buffer through the procedure
// and hands it to the backend. A stop joins that thread before it ends the backend, and removing
// the procedure releases backend and buffer, so the next use must begin with the query again.
// While the thread runs, the two atomics carry the stop request in and the "had nothing" state
// out.
constexpr audio_device_id the_device = 1;
constexpr uint32_t default_buffer_bytes = 4096;
constexpr double device_rate = 44100.0;

// Paced to the clock; optionally appends what it was handed to a file.
class sim_backend final : public audio_backend {
public:
    explicit sim_backend(int record_fd) : record_fd_(record_fd) {}
    ~sim_backend() override {
        if (record_fd_ != -1) close(record_fd_);
    }
    void begin(double rate, uint32_t frames) override {
        // At 44100 Hz, 512 frames give 11609977 ns, about 11.6 ms per buffer.
        period_ns_ = static_cast<int64_t>(frames * 1e9 / rate);
        clock_gettime(CLOCK_MONOTONIC, &deadline_);
    }
    void play(const float* data, uint32_t frames, uint32_t valid_bytes) override {
        (void)frames;
        // Silence arrives with valid_bytes 0 and leaves nothing in the file, though it still takes
        // its full period.
        if (record_fd_ != -1 && valid_bytes > 0) {
            const char* p = reinterpret_cast<const char*>(data);
            size_t n = valid_bytes;
            while (n > 0) {
                ssize_t w = write(record_fd_, p, n);
                if (w < 0 && errno == EINTR) continue;
                // Any other failure gives up the rest of this buffer only; pacing goes on.
                if (w <= 0) break;
                p += w;
                n -= static_cast<size_t>(w);
            }
        }
        pace();
    }
    void end(bool) override {}

private:
    // Sleeps until an absolute deadline that moves on by one period per buffer, so time spent in
    // the procedure or in writing the file does not add up as drift.
    void pace() {
        deadline_.tv_nsec += period_ns_;
        // Nanoseconds must stay below one second, or clock_nanosleep rejects the deadline.
        while (deadline_.tv_nsec >= 1000000000L) {
            deadline_.tv_nsec -= 1000000000L;
            deadline_.tv_sec++;
        }
        timespec now;
        // The stall test compares whole seconds: a deadline at 10.9 s is reset at 12.0 s, but one
        // at 10.0 s is still kept at 11.9 s.
        clock_gettime(CLOCK_MONOTONIC, &now);
        // After a stall, start again from now rather than racing to catch up.
        if (now.tv_sec > deadline_.tv_sec + 1) deadline_ = now;
        // Because the deadline is absolute, a retry after a signal waits only for what is left.
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline_, nullptr) == EINTR) {
        }
    }
    int record_fd_;
    int64_t period_ns_ = 0;
    timespec deadline_{};
};

struct device_state {
    audio_backend* backend = nullptr;  // while the default device is open
    std::string error;                 // why the last attempt to open it failed
    uint32_t buffer_bytes = default_buffer_bytes;
    audio_stream_format format{};
    audio_io_proc proc = nullptr;
    void* client = nullptr;
    float* buffer = nullptr;
    pthread_t thread{};
    bool thread_started = false;
    std::atomic<bool> running{false};
    // Whether the latest call of the procedure gave nothing; AudioDeviceStop passes it on as the
    // choice to drain. It starts true, so a stop before the first call drains.
    std::atomic<bool> last_empty{true};
};

// Process-wide and never destroyed: the IO thread may still run while the
// process exits.
device_state& dev() {
    static device_state* d = new device_state;
    return *d;
}

uint32_t buffer_setting() {
    const char* s = std::getenv("MELODUNE_AUDIO_BUFFER");
    if (s == nullptr || *s == '\0') return default_buffer_bytes;
    char* end = nullptr;
    long v = std::strtol(s, &end, 10);
    // Trailing text, values below one 8-byte frame and values above 1 MiB all fall back to the
    // default.
    if (*end != '\0' || v < 8 || v > (1 << 20)) return default_buffer_bytes;
    // Rounds down to whole stereo float frames: 1001 becomes 1000.
    return static_cast<uint32_t>(v) & ~7u;
}

// The device setting as the user names it: "alsa:default" when unset.
std::string device_setting() {
    const char* setting = std::getenv("MELODUNE_AUDIO_DEVICE");
    std::string s = setting != nullptr ? setting : "";
    if (s.empty() || s == "alsa" || s == "alsa:") return "alsa:default";
    return s;
}

// The caller owns the result. On null, the reason is in *error.
audio_backend* make_backend(std::string* error) {
    const std::string s = device_setting();
    if (s == "sim" || s.rfind("sim:", 0) == 0) {
        int fd = -1;
        // A bare "sim:" is four characters long and records nothing; "sim:out.raw" records to
        // "out.raw".
        if (s.size() > 4) {
            std::string path = s.substr(4);
            fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
            if (fd == -1) {
                *error = std::strerror(errno);
                return nullptr;
            }
        }
        return new sim_backend(fd);
    }
    if (s == "none") {
        *error = "no audio device";
        return nullptr;
    }
    if (s.rfind("alsa:", 0) == 0 && s.size() > 5) return make_alsa_backend(s.substr(5), device_rate, error);
    *error = "unknown device name";
    return nullptr;
}

void* io_thread(void*) {
    device_state& d = dev();
    // 4096 bytes at 8 bytes per frame make 512 frames; the fallback keeps a zero frame size from
    // dividing.
    const uint32_t frames = d.buffer_bytes / (d.format.bytes_per_frame ? d.format.bytes_per_frame : 8);
    d.backend->begin(d.format.sample_rate, frames);
    audio_time_stamp stamp{};
    // Checked once per buffer, so a stop takes effect after the current play() returns.
    while (d.running.load(std::memory_order_acquire)) {
        audio_buffer_list out{};
        out.buffer_count = 1;
        // Set up afresh each round, because the procedure overwrites the count and the byte size.
        out.buffers[0] = audio_buffer{d.format.channels_per_frame, d.buffer_bytes, d.buffer};
        d.proc(the_device, &stamp, nullptr, &stamp, &out, &stamp, d.client);
        bool empty = out.buffer_count == 0;
        uint32_t valid = empty ? 0 : out.buffers[0].byte_size;
        // Keeps the size within the buffer, since the simulated device writes that many bytes from
        // it.
        if (valid > d.buffer_bytes) valid = d.buffer_bytes;
        // The backend gets a full buffer even when there is nothing to play, so old samples must
        // not sound again.
        if (empty) std::memset(d.buffer, 0, d.buffer_bytes);
        d.last_empty.store(empty, std::memory_order_release);
        d.backend->play(d.buffer, frames, valid);
        stamp.sample_time += frames;
    }
    return nullptr;
}

// False before the first successful query and again after AudioDeviceRemoveIOProc.
bool valid_device(audio_device_id device) { return device == the_device && dev().backend != nullptr; }

}  // namespace

audio_backend::~audio_backend() = default;

// Points into the shared state, so read it before another device query can change the text.
const char* audio_platform_error() { return dev().error.c_str(); }

bool audio_platform_selects_alsa() {
#ifdef MELODUNE_HAVE_ALSA
    return device_setting().rfind("alsa:", 0) == 0;
#else
    return false;
#endif
}

audio_status AudioHardwareGetProperty(uint32_t property, uint32_t* size, void* data) {
    if (property != audio_property_default_output_device) return audio_error_bad_property;
    if (size == nullptr || *size < sizeof(audio_device_id) || data == nullptr) return audio_error_bad_size;
    device_state& d = dev();
    // Later queries find the backend open and just return the id; the environment is read again
    // only once the device has been released.
    if (d.backend == nullptr) {
        std::string error;
        d.buffer_bytes = buffer_setting();
        d.backend = make_backend(&error);
        if (d.backend == nullptr) {
            d.error = device_setting() + ": " + (error.empty() ? "cannot be opened" : error);
            return audio_error_no_device;
        }
        d.error.clear();
        d.format = audio_stream_format{device_rate, audio_format_linear_pcm, audio_format_flag_float, 8, 1, 8, 2, 32, 0};
        // For 4096 bytes this is 1024 zeroed floats.
        d.buffer = static_cast<float*>(std::calloc(d.buffer_bytes / sizeof(float), sizeof(float)));
        d.last_empty.store(true);
    }
    audio_device_id id = the_device;
    std::memcpy(data, &id, sizeof id);
    *size = sizeof id;
    return 0;
}

audio_status AudioDeviceGetProperty(audio_device_id device, uint32_t, bool is_input, uint32_t property,
                                    uint32_t* size, void* data) {
    if (!valid_device(device) || is_input) return audio_error_no_device;
    if (size == nullptr || data == nullptr) return audio_error_bad_size;
    device_state& d = dev();
    if (property == audio_property_buffer_size) {
        if (*size < sizeof(uint32_t)) return audio_error_bad_size;
        std::memcpy(data, &d.buffer_bytes, sizeof(uint32_t));
        *size = sizeof(uint32_t);
        return 0;
    }
    if (property == audio_property_stream_format) {
        if (*size < sizeof(audio_stream_format)) return audio_error_bad_size;
        std::memcpy(data, &d.format, sizeof(audio_stream_format));
        *size = sizeof(audio_stream_format);
        return 0;
    }
    return audio_error_bad_property;
}

audio_status AudioDeviceAddIOProc(audio_device_id device, audio_io_proc proc, void* client_data) {
    if (!valid_device(device)) return audio_error_no_device;
    if (proc == nullptr) return audio_error_no_proc;
    // There is one place for a procedure: a second registration replaces the first.
    dev().proc = proc;
    dev().client = client_data;
    return 0;
}

audio_status AudioDeviceRemoveIOProc(audio_device_id device, audio_io_proc proc) {
    if (!valid_device(device)) return audio_error_no_device;
    device_state& d = dev();
    if (d.proc != proc) return audio_error_no_proc;
    // The IO thread uses both backend and buffer, so it must have ended before they are released
    // below.
    if (d.thread_started) AudioDeviceStop(device, proc);
    d.proc = nullptr;
    d.client = nullptr;
    // Without a procedure nothing uses the device: give it back.
    delete d.backend;
    d.backend = nullptr;
    std::free(d.buffer);
    d.buffer = nullptr;
    return 0;
}

audio_status AudioDeviceStart(audio_device_id device, audio_io_proc proc) {
    if (!valid_device(device)) return audio_error_no_device;
    device_state& d = dev();
    if (d.proc == nullptr || d.proc != proc) return audio_error_no_proc;
    // output_data calls this for each chunk it queues, so a repeated start has to be cheap and
    // harmless.
    if (d.thread_started) return 0;
    // Set before the thread exists; otherwise its loop could see false and end at once.
    d.running.store(true, std::memory_order_release);
    d.last_empty.store(true);
    // The IO thread takes no signals: the process's handlers run on the
    // main thread.
    sigset_t all, old;
    sigfillset(&all);
    // A new thread inherits the creator's mask, so signals are blocked just around the creation
    // and the old mask is then restored.
    pthread_sigmask(SIG_SETMASK, &all, &old);
    int rc = pthread_create(&d.thread, nullptr, io_thread, nullptr);
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (rc != 0) {
        d.running.store(false);
        return audio_error_start;
    }
    d.thread_started = true;
    return 0;
}

audio_status AudioDeviceStop(audio_device_id device, audio_io_proc proc) {
    if (!valid_device(device)) return audio_error_no_device;
    device_state& d = dev();
    if (d.proc != proc) return audio_error_no_proc;
    if (!d.thread_started) return 0;
    d.running.store(false, std::memory_order_release);
    // Waits for the buffer in progress, after which this thread alone uses the backend and end()
    // cannot overlap play().
    pthread_join(d.thread, nullptr);
    d.thread_started = false;
    d.backend->end(d.last_empty.load(std::memory_order_acquire));
    return 0;
}
