// cursor.json as the editor reads it back from a project folder.
#include <cmath>

#include "core/recorder/cursor_track.h"
#include "fuzz_support.h"

using namespace vornel;
using namespace vornel::recorder;

namespace {

// Null reads as NaN, and NaN is written as null: NaN counts as equal to NaN here.
bool same_number(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Compares field by field through same_number, since a plain == would call two NaN values
// different. The sample counts are compared before the loop, which indexes both vectors with the
// same i.
bool same(const CursorTrack& a, const CursorTrack& b) {
    const CaptureRect& r = a.capture_rect;
    const CaptureRect& s = b.capture_rect;
    if (!same_number(r.x, s.x) || !same_number(r.y, s.y) || !same_number(r.width, s.width) ||
        !same_number(r.height, s.height) || !same_number(a.scale_factor, b.scale_factor) ||
        a.samples.size() != b.samples.size())
        return false;
    for (size_t i = 0; i < a.samples.size(); ++i) {
        const CursorSample& p = a.samples[i];
        const CursorSample& q = b.samples[i];
        if (!same_number(p.t, q.t) || !same_number(p.x, q.x) || !same_number(p.y, q.y) || p.kind != q.kind ||
            p.outside != q.outside)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto track = parse_cursor_track(fuzz::as_text(data, size));
    if (!track) {
        FUZZ_CHECK(!track.error().empty());
        return 0;
    }
    // Each kind must survive the trip through its name, because a name that parsed to another kind
    // would change the sample on the next read.
    for (const CursorSample& sample : track->samples) FUZZ_CHECK(parse_cursor_kind(cursor_kind_name(sample.kind)) == sample.kind);
    const std::string written = serialize_cursor_track(*track);
    const auto again = parse_cursor_track(written);
    FUZZ_CHECK(again && same(*again, *track));
    // Comparing the text as well catches what same() lets through: 0.0 == -0.0 holds, yet the two
    // may print differently.
    FUZZ_CHECK(serialize_cursor_track(*again) == written);
    return 0;
}
