/*
 * Both functions ignore their input: decoding returns an error, encoding an empty string.
 */
#include "core/base64.h"
namespace vornel {
Result<std::string> base64_decode(std::string_view) { return make_error("todo"); }
std::string base64_encode(std::string_view) { return {}; }
}
