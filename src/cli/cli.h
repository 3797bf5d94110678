#pragma once

#include <optional>

#include "core/instance_protocol.h"

namespace vornel::cli {

// What the desktop program is asked for when argv starts it (no argument, or one of its
// options); nullopt when argv is for the command line.
std::optional<InstanceRequest> desktop_request(int argc, char** argv);

// The command-line faces of the program (`call`, `session`, `media`, `record`, `bridge-types`),
// help and version; anything else is a usage error. Returns the exit code.
int run(int argc, char** argv);

}  // namespace vornel::cli
