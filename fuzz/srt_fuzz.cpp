// The SRT file whisper-cli writes, as the caption job reads it into cues.
#include <cmath>

#include "base/json.h"
#include "core/captions/caption_cues.h"
#include "fuzz_support.h"

using namespace vornel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text = fuzz::as_text(data, size);
    const auto cues = parse_srt(text);
    size_t arrows = 0;
    for (size_t at = text.find("-->"); at != std::string_view::npos; at = text.find("-->", at + 1)) ++arrows;
    FUZZ_CHECK(cues.size() <= arrows);
    for (const CaptionCue& cue : cues) {
        FUZZ_CHECK(std::isfinite(cue.start) && std::isfinite(cue.end));
        FUZZ_CHECK(cue.text.find('\n') == std::string::npos);
        FUZZ_CHECK(cue.text.empty() || (cue.text.front() != ' ' && cue.text.back() != ' '));
        if (fuzz::is_valid_utf8(text)) FUZZ_CHECK(fuzz::is_valid_utf8(cue.text));
    }
    // What captions.json holds reads back as the same cues (texts with invalid UTF-8 aside,
    // which the writer replaces; the job refuses such files before parsing).
    if (!fuzz::is_valid_utf8(text)) return 0;
    const auto again = parse_json(to_pretty_json(captions_json(cues)));
    FUZZ_CHECK(again && again->is_array() && again->size() == cues.size());
    for (size_t i = 0; i < cues.size(); ++i) {
        const Json& cue = (*again)[i];
        FUZZ_CHECK(cue["start"].get<double>() == cues[i].start && cue["end"].get<double>() == cues[i].end);
        FUZZ_CHECK(cue["text"].get<std::string>() == cues[i].text);
    }
    return 0;
}
