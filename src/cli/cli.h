#pragma once

namespace vornel::cli {

// The command-line faces of the program: `call`, `session`, `media`. Returns the exit code, or
// -1 when argv names none of them.
int run(int argc, char** argv);

}  // namespace vornel::cli
