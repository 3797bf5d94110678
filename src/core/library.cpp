#include "core/library.h"
#include "core/app.h"
namespace vornel {
void register_library_commands(Dispatcher&, AppServices&) {}
}
