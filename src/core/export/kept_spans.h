#pragma once

#include <string>
#include <vector>

#include "base/result.h"

// The parts of the recording an export keeps, as the page sends them: its trims and cuts turned
// into spans of recording seconds. The sound is cut to the same spans as the frames.
namespace vornel {

struct KeptSpan {
    double start_secs = 0.0;
    double end_secs = 0.0;
};

// More spans than an editor's cuts can make: a request past it is no editor's.
inline constexpr size_t kMaxKeptSpans = 501;
// The recording's length as its manifest gives it may fall short of what its streams hold.
inline constexpr double kKeptSpanSlackSecs = 0.5;

// Sorted, apart, non-empty, finite and within [0, recording_secs]; else a Chinese reason.
Status check_kept_spans(const std::vector<KeptSpan>& spans, double recording_secs);

// The sound filter for the mux that keeps only `spans` (checked before) and joins them without
// clicks: each join fades out and in over a few milliseconds. Built from the numbers alone, so
// nothing from outside reaches the filter text. Ends in "apad", as the mux without cuts does.
std::string kept_sound_filter(const std::vector<KeptSpan>& spans);

}  // namespace vornel
