#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

// The sound server: which microphones exist, what the output device is, and record streams on
// a microphone or on what the output device plays.
namespace vornel::platform {

// One input device. `index` is its position among the input devices (0 for the first), the
// number a recording's microphone choice names.
struct MicrophoneInfo {
    uint32_t index = 0;
    std::optional<std::string> name;  // as the system shows it; nothing when it cannot be read
    std::string device;               // the backend's own name for it, to open a stream
    bool is_default = false;          // the system's default input device
};

// How a device delivers its samples. Other formats are refused with their short name.
enum class SampleFormat { Float32, Signed16, Unsigned16, Unsupported };

// A stream's sample layout: interleaved little-endian samples of `sample_format`.
struct StreamFormat {
    SampleFormat sample_format = SampleFormat::Float32;
    std::string format_name;  // the server's short name ("float32le", "s16le", …)
    uint32_t sample_rate = 0;
    uint16_t channels = 0;
};

struct StreamCallbacks {
    // Called on the backend's own thread with the bytes of whole frames; must not block.
    std::function<void(const uint8_t* data, size_t size)> on_data;
    // A failure the running stream reports; the stream may stop delivering after it.
    std::function<void(const std::string& error)> on_error;
};

// A record stream. Destroying it stops delivery: no callback runs once the destructor returns.
class RecordStream {
public:
    virtual ~RecordStream() = default;
    // Starts delivery; returns once the server accepted the stream. Call once.
    virtual Status start() = 0;
};

// Thread-safe. Error texts are the server's own (shown after a fixed Chinese prefix).
class AudioBackend {
public:
    virtual ~AudioBackend() = default;

    // On Linux the permission to hear the microphone is the sound server answering at all.
    virtual Status check_microphone_permission() = 0;
    // Every input device in the server's order, whatever its name.
    virtual Result<std::vector<MicrophoneInfo>> microphones() = 0;
    // The name of the default output device; nothing when there is none or it has no name.
    virtual std::optional<std::string> output_device_name() = 0;
    // The device that carries what the default output device plays.
    virtual Result<std::string> system_audio_device() = 0;
    // The layout a stream on `device` delivers without the server changing the rate or channels.
    virtual Result<StreamFormat> default_format(const std::string& device) = 0;
    virtual Result<std::unique_ptr<RecordStream>> create_stream(const std::string& device, const StreamFormat& format,
                                                                StreamCallbacks callbacks) = 0;
};

}  // namespace vornel::platform
