// ffprobe's JSON about a recording, and the mixing filter built from the duration it gives.
#include <cmath>
#include <cstdlib>

#include "core/recorder/finalize.h"
#include "fuzz_support.h"

using namespace vornel;
using namespace vornel::recorder;

namespace {

// The duration the filter pads and cuts each input to, read back from its first "whole_dur=".
double filter_duration(const std::string& filter) {
    constexpr std::string_view kKey = "whole_dur=";
    const size_t at = filter.find(kKey);
    FUZZ_CHECK(at != std::string::npos);
    return std::strtod(filter.c_str() + at + kKey.size(), nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path video = "/projects/2025-03-07-a1b2c3/screen.mp4";
    const auto probe = parse_probe_output(fuzz::as_text(data, size), video);
    if (!probe) {
        FUZZ_CHECK(probe.error().find(video.string()) != std::string::npos);
        return 0;
    }
    FUZZ_CHECK(std::isfinite(probe->video_duration) && probe->video_duration > 0);
    FUZZ_CHECK(probe->video_frames > 0);
    FUZZ_CHECK(probe->has_audio || (!probe->audio_duration_valid && probe->audio_duration == 0));

    // Nanosecond precision is what the filter promises; larger durations keep every digit.
    const double in_filter = filter_duration(audio_mix_filter({0, 1, 2}, probe->video_duration));
    FUZZ_CHECK(std::fabs(in_filter - probe->video_duration) <= 5e-10 + probe->video_duration * 1e-15);
    return 0;
}
