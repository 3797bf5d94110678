#pragma once

namespace vornel::shell {

// The desktop program: six windows, the tray, the shortcuts. Returns the process exit code.
int run_gui(int argc, char** argv);

}  // namespace vornel::shell
