#pragma once

#include "core/instance_protocol.h"

namespace vornel::shell {

// The desktop program: six windows, the tray, the shortcuts; `request` is what the start asks
// for, of this program or of the one already running. Returns the process exit code.
int run_gui(int argc, char** argv, InstanceRequest request);

}  // namespace vornel::shell
