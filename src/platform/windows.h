#pragma once

#include <string_view>

#include "core/result.h"

namespace vornel::platform {

// The shell's windows, addressed by label. A missing window is skipped: operations on it
// succeed without doing anything. Thread-safe: implementations post to the main loop.
class WindowHost {
public:
    virtual ~WindowHost() = default;
    virtual bool exists(std::string_view label) = 0;
    virtual Status show(std::string_view label) = 0;
    virtual Status unminimize(std::string_view label) = 0;
    virtual Status focus(std::string_view label) = 0;
    virtual Status hide(std::string_view label) = 0;
};

}  // namespace vornel::platform
