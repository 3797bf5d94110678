#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"

namespace vornel {

// One timed caption, in seconds from the start of the recording.
struct CaptionCue {
    double start = 0.0;
    double end = 0.0;
    std::string text;
};

// "H:M:S,ms" in seconds; nothing when it does not read (no comma, fewer than three colon parts,
// a part that is not a decimal number, a time too large to be finite). Parts after the third are
// ignored.
std::optional<double> parse_srt_time(std::string_view text);

// The cues of an SRT text, in the order of its blocks. A block needs two lines and a readable
// timing line; index lines (digits only) are dropped from the text, other lines joined by spaces.
std::vector<CaptionCue> parse_srt(std::string_view text);

// The cues as the commands return them and "captions.json" holds them: start, end, text.
Json captions_json(const std::vector<CaptionCue>& cues);

}  // namespace vornel
