#pragma once

// Like x11_connection.h, which brings in the X headers and their macros (None, …), include this
// header last.
#include "platform/linux/x11_connection.h"

// Whether the X server offers an extension, and in which version. Each function makes requests
// on `display`, so it runs on the thread that owns the connection.
namespace vornel::platform::x11 {

struct ExtensionVersion {
    int major = 0;
    int minor = 0;
};

// An extension's XxxQueryExtension and XxxQueryVersion.
using QueryExtension = Bool (*)(Display* display, int* event_base, int* error_base);
using QueryVersion = int (*)(Display* display, int* major, int* minor);

// Whether the server offers the extension `query_extension` asks about.
bool has_extension(Display* display, QueryExtension query_extension);
// Whether it offers that extension in version `least` or later.
bool has_extension_version(Display* display, QueryExtension query_extension, QueryVersion query_version,
                           ExtensionVersion least);

// Composite 0.2 or later: a window's content can be read from a pixmap of its own, which
// covering windows do not touch (XCompositeNameWindowPixmap came with 0.2).
bool has_window_pixmaps(Display* display);

}  // namespace vornel::platform::x11
