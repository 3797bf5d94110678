#include "core/export/kept_spans.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace vornel {

namespace {

// Long enough to take the step out of a join, short enough not to be heard as a gap.
constexpr double kJoinFadeSecs = 0.005;

// Locale-free: the program runs under the user's locale, whose decimal mark may be a comma.
std::string seconds_text(double secs) {
    char buffer[32];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, secs, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(buffer, end) : "0";
}

}  // namespace

Status check_kept_spans(const std::vector<KeptSpan>& spans, double recording_secs) {
    if (spans.empty()) return make_error("导出的保留片段为空");
    if (spans.size() > kMaxKeptSpans)
        return make_error("导出的保留片段超过 " + std::to_string(kMaxKeptSpans) + " 个");
    double previous_end = 0.0;
    for (size_t i = 0; i < spans.size(); ++i) {
        const KeptSpan& span = spans[i];
        const std::string which = "第 " + std::to_string(i + 1) + " 个保留片段";
        if (!std::isfinite(span.start_secs) || !std::isfinite(span.end_secs)) return make_error(which + "不是有限的数");
        if (!(span.end_secs > span.start_secs)) return make_error(which + "为空");
        if (span.start_secs < 0 || span.end_secs > recording_secs + kKeptSpanSlackSecs)
            return make_error(which + "超出录制时长");
        if (span.start_secs < previous_end) return make_error(which + "与前一个重叠或顺序不对");
        previous_end = span.end_secs;
    }
    return {};
}

//   [in] asplit ─▶ atrim span 0 ─▶ fade out ───────────┐
//               ─▶ atrim span 1 ─▶ fade in ─▶ fade out ─┼─▶ concat ─▶ apad
//               ─▶ atrim span n ─▶ fade in ─────────────┘
std::string kept_sound_filter(const std::vector<KeptSpan>& spans) {
    const size_t n = spans.size();
    std::string filter = n > 1 ? "asplit=" + std::to_string(n) : "";
    for (size_t i = 0; i < n && n > 1; ++i) filter += "[in" + std::to_string(i) + "]";
    std::string joined;
    for (size_t i = 0; i < n; ++i) {
        const KeptSpan& span = spans[i];
        const double length = span.end_secs - span.start_secs;
        const double fade_secs = std::min(kJoinFadeSecs, length / 2);
        const std::string fade = seconds_text(fade_secs);
        std::string chain = "atrim=start=" + seconds_text(span.start_secs) + ":end=" + seconds_text(span.end_secs) +
                            ",asetpts=PTS-STARTPTS";
        if (i > 0) chain += ",afade=t=in:d=" + fade;
        if (i + 1 < n) chain += ",afade=t=out:st=" + seconds_text(length - fade_secs) + ":d=" + fade;
        if (n == 1) return chain + ",apad";
        filter += ";[in" + std::to_string(i) + "]" + chain + "[kept" + std::to_string(i) + "]";
        joined += "[kept" + std::to_string(i) + "]";
    }
    return filter + ";" + joined + "concat=n=" + std::to_string(n) + ":v=0:a=1,apad";
}

}  // namespace vornel
