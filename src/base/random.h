#pragma once

#include <cstddef>
#include <string>

namespace vornel {

// `bytes` bytes from the kernel's random source, as 2 × `bytes` lower-case hex digits. Good
// enough for secrets (a loopback door's path) as well as for names that must not collide.
// Thread-safe.
std::string random_hex(size_t bytes);

// A fresh secret of 128 random bits, as 32 lower-case hex digits: what a loopback server puts
// first in its paths so that only the pages it told can reach it.
inline std::string random_secret() { return random_hex(16); }

}  // namespace vornel
