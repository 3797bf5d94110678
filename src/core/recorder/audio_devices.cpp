/*
 * Builds the microphone list as JSON and checks a chosen id against it. The check rebuilds the
 * list on each call with a nonblank id, so it sees the devices present at that moment and accepts
 * only ids the list would give out.
 */
#include "core/recorder/audio_devices.h"

#include <string>

#include "base/text.h"

namespace vornel::recorder {

Json list_audio_devices(platform::AudioBackend* backend) {
    Json microphones = Json::array();
    if (backend) {
        // A failed enumeration leaves the list empty and is not reported as an error.
        if (auto devices = backend->microphones()) {
            // The position counts every input device, also those left out, so that an id names
            // the same device for the microphone start.
            for (size_t position = 0; position < devices->size(); ++position) {
                const platform::MicrophoneInfo& device = (*devices)[position];
                const std::string shown = device.name ? *device.name : "麦克风 " + std::to_string(position);
                // Only a device that reports a blank name is dropped, since a missing one got a
                // numbered label. With position 1 dropped out of three, the ids are "0" and "2".
                if (is_blank(shown)) continue;
                microphones.push_back(
                    Json{{"id", std::to_string(position)}, {"name", shown}, {"isDefault", device.is_default}});
            }
        }
    }
    const auto output = backend ? backend->output_device_name() : std::nullopt;
    return Json{{"microphones", std::move(microphones)}, {"outputDevice", output ? Json(*output) : Json(nullptr)}};
}

Status check_microphone_choice(platform::AudioBackend* backend, std::string_view id) {
    const std::string wanted(trim(id));
    if (wanted.empty()) return {};
    const Json devices = list_audio_devices(backend);
    std::string known;
    for (const Json& microphone : devices["microphones"]) {
        // Ids are compared as text, so "01" does not match "1".
        if (microphone["id"] == wanted) return {};
        known += (known.empty() ? "" : "、") + microphone["id"].get<std::string>() + "（" +
                 microphone["name"].get<std::string>() + "）";
    }
    constexpr size_t kShownIdBytes = 64;
    return make_error("找不到麦克风 “" + shorten_utf8(wanted, kShownIdBytes) + "”，" +
                      (known.empty() ? std::string("没有可用的麦克风") : "可用的麦克风：" + known) +
                      "。音频设备列表见 vornel call list_audio_devices");
}

}  // namespace vornel::recorder
