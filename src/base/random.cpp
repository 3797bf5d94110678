#include "base/random.h"

#include <cerrno>
#include <sys/random.h>
#include <vector>

namespace vornel {

std::string random_hex(size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    size_t filled = 0;
    while (filled < raw.size()) {
        // getrandom only fails before the pool is ready (it then blocks) or on a signal.
        const ssize_t n = ::getrandom(raw.data() + filled, raw.size() - filled, 0);
        if (n > 0) filled += static_cast<size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes * 2);
    for (unsigned char b : raw) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0x0F];
    }
    return out;
}

}  // namespace vornel
