#pragma once

#include <string>
#include <string_view>

#include "base/result.h"

namespace vornel {

// Standard alphabet, "=" padding required, nothing else accepted (no whitespace, no bytes after the
// padding, zero unused bits). An error names the first offending byte and its offset where there is one.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace vornel
