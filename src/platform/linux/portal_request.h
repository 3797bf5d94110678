#pragma once

#include <gio/gio.h>

#include <functional>
#include <string>

#include "base/result.h"

// What the desktop's portals (org.freedesktop.portal.*) share: calls answered later through a
// Request object's Response signal.
namespace vornel::platform::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
inline constexpr int kCallTimeoutMs = 10000;

struct PortalInterface {
    const char* name;     // the D-Bus interface
    const char* label;    // how its failures name it
    const char* refused;  // the text when the user says no
};

// Thread-safe. Frees the error.
std::string take_error(GError* error);
// Thread-safe. A token no other call of this process uses.
std::string next_token();

// Thread-safe. Calls a portal method and waits at most `answer_timeout_s` for its Response, on a
// main context of this thread's own. `build` adds the method's arguments around the options,
// which already hold the handle token. The answer's results are the caller's to unref.
Result<GVariant*> call_request(GDBusConnection* bus, const PortalInterface& portal, const char* method,
                               const std::function<GVariant*(GVariantBuilder*)>& build, GVariantBuilder* options,
                               int answer_timeout_s);

// Thread-safe. A uint32 property of the portal's `interface`; fails where the portal lacks it.
Result<uint32_t> read_uint_property(GDBusConnection* bus, const char* interface, const char* name);
// Thread-safe. A string or object path entry of an a{sv}, empty when there is none.
std::string string_entry(GVariant* dictionary, const char* key);
GVariantBuilder* new_options();

}  // namespace vornel::platform::portal
