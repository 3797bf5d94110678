/*
 * Asks the server about extensions through the query functions the caller passes in, first for
 * presence and then for the version.
 */
#include "platform/linux/x11_extensions.h"

#include <utility>

namespace vornel::platform::x11 {

bool has_extension(Display* display, QueryExtension query_extension) {
    int event_base = 0;
    int error_base = 0;
    return query_extension(display, &event_base, &error_base);
}

bool has_extension_version(Display* display, QueryExtension query_extension, QueryVersion query_version,
                           ExtensionVersion least) {
    int major = 0;
    int minor = 0;
    if (!has_extension(display, query_extension)) return false;
    if (!query_version(display, &major, &minor)) return false;
    // Pairs compare the major number first, so against a least version of 0.2, 1.0 passes and 0.1
    // does not.
    return std::pair(major, minor) >= std::pair(least.major, least.minor);
}

bool has_window_pixmaps(Display* display) {
    return has_extension_version(display, XCompositeQueryExtension, XCompositeQueryVersion, {0, 2});
}

}  // namespace vornel::platform::x11
