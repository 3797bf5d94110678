#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/audio.h"

namespace vornel::recorder {

// The `list_audio_devices` answer: {"microphones": [{"id", "name", "isDefault"}], "outputDevice"}. Without a
// backend (no sound server) there are no microphones and no output device. Thread-safe.
Json list_audio_devices(platform::AudioBackend* backend);

// A recording's microphone choice (an id of that list; blank for none) names a microphone there
// is: otherwise the error names those there are and where to list them. Thread-safe.
Status check_microphone_choice(platform::AudioBackend* backend, std::string_view id);

}  // namespace vornel::recorder
