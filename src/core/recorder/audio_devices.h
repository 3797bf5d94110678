#pragma once

#include "base/json.h"
#include "platform/audio.h"

namespace vornel::recorder {

// The `list_audio_devices` answer: {"microphones": [{"id", "name"}], "outputDevice"}. Without a
// backend (no sound server) there are no microphones and no output device. Thread-safe.
Json list_audio_devices(platform::AudioBackend* backend);

}  // namespace vornel::recorder
