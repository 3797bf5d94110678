#include "core/recorder/audio_devices.h"

#include <string>

#include "base/text.h"

namespace vornel::recorder {

Json list_audio_devices(platform::AudioBackend* backend) {
    Json microphones = Json::array();
    if (backend) {
        if (auto devices = backend->microphones()) {
            // The position counts every input device, also those left out, so that an id names
            // the same device for the microphone start.
            for (size_t position = 0; position < devices->size(); ++position) {
                const auto& name = (*devices)[position].name;
                const std::string shown = name ? *name : "麦克风 " + std::to_string(position);
                if (is_blank(shown)) continue;
                microphones.push_back(Json{{"id", std::to_string(position)}, {"name", shown}});
            }
        }
    }
    const auto output = backend ? backend->output_device_name() : std::nullopt;
    return Json{{"microphones", std::move(microphones)}, {"outputDevice", output ? Json(*output) : Json(nullptr)}};
}

}  // namespace vornel::recorder
