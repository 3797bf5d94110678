#pragma once

// GDK's X11 face without Xlib's macros, which collide with ordinary names (Status, None, Bool).
#include <gdk/gdkx.h>
#undef Status
#undef None
#undef Bool
#undef True
#undef False
