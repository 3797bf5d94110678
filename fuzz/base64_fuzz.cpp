// Base64 as the camera and export chunks arrive from the pages.
#include "base/base64.h"
#include "fuzz_support.h"

using namespace vornel;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::as_text(data, size);

    // Any bytes come back whole through their encoding.
    const std::string encoded = base64_encode(input);
    FUZZ_CHECK(encoded.size() == (size + 2) / 3 * 4);
    const auto round_trip = base64_decode(encoded);
    FUZZ_CHECK(round_trip && *round_trip == input);

    // The decoder takes only the canonical form, so what it accepts encodes back to itself.
    if (const auto decoded = base64_decode(input)) {
        FUZZ_CHECK(decoded->size() == size / 4 * 3 - (size > 0 && input.back() == '=') -
                                          (size > 1 && input[size - 2] == '='));
        FUZZ_CHECK(base64_encode(*decoded) == input);
    } else {
        FUZZ_CHECK(!decoded.error().empty());
    }
    return 0;
}
