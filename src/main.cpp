#include <csignal>
#include <cstdio>

#include "cli/cli.h"

int main(int argc, char** argv) {
    // A child that exits early must not take the whole program down with SIGPIPE.
    std::signal(SIGPIPE, SIG_IGN);
    const int code = vornel::cli::run(argc, argv);
    if (code >= 0) return code;
    std::fputs("Vornel 图形界面尚未完成；可用 `vornel call`、`vornel session`、`vornel media`（见 --help）。\n", stderr);
    return 2;
}
