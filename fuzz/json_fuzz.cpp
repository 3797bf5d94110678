// JSON from outside: command arguments, session requests, files. The parser must refuse deep
// nesting before it recurses, and what it accepts must print and read back the same.
#include "base/json.h"
#include "fuzz_support.h"

using namespace vornel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    const auto parsed = parse_json(input);
    if (!parsed) {
        FUZZ_CHECK(!parsed.error().empty());
        return 0;
    }
    FUZZ_CHECK(json_depth(input) <= kMaxJsonDepth);
    const std::string compact = to_compact_json(*parsed);
    FUZZ_CHECK(fuzz::is_valid_utf8(compact));
    const auto again = parse_json(compact);
    FUZZ_CHECK(again && *again == *parsed);
    FUZZ_CHECK(to_compact_json(*again) == compact);
    return 0;
}
