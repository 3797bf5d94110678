#pragma once

#include <memory>

#include "base/result.h"
#include "platform/audio.h"

namespace vornel::platform::pulse {

// The PulseAudio server named by the environment (PULSE_SERVER, client.conf) or the user's
// default. Each query and each stream has a connection of its own, so a server restarted between
// two recordings is found again. Microphones are the sources that are not monitors; system sound
// is the monitor of the default sink. Thread-safe.
class PulseAudioBackend final : public AudioBackend {
public:
    // Fails when no server answers (the server is never started on our behalf).
    static Result<std::unique_ptr<PulseAudioBackend>> open();

    Status check_microphone_permission() override;
    Result<std::vector<MicrophoneInfo>> microphones() override;
    std::optional<std::string> output_device_name() override;
    Result<std::string> system_audio_device() override;
    Result<StreamFormat> default_format(const std::string& device) override;
    Result<std::unique_ptr<RecordStream>> create_stream(const std::string& device, const StreamFormat& format,
                                                        StreamCallbacks callbacks) override;

private:
    PulseAudioBackend() = default;
};

}  // namespace vornel::platform::pulse
