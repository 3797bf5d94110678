#include <csignal>
#include <cstdio>

#include "cli/cli.h"
#include "platform/linux/desktop_platform.h"
#include "shell/shell_app.h"

int main(int argc, char** argv) {
    // A child that exits early must not take the whole program down with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    vornel::platform::init_desktop_threads();
    if (const auto request = vornel::cli::desktop_request(argc, argv))
        return vornel::shell::run_gui(argc, argv, *request);
    return vornel::cli::run(argc, argv);
}
