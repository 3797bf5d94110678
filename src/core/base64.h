#pragma once

#include <string>
#include <string_view>

#include "core/result.h"

namespace vornel {

// Standard alphabet with "=" padding. The error names the first offending byte and its offset.
Result<std::string> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

}  // namespace vornel
