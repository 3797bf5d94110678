#pragma once

#include <string>

namespace vornel {

// TypeScript declarations of every command and event, the window labels, the project file names
// and the shell's page object, for the pages' typed bridge. The pages keep a generated copy
// (pages/src/bridge/bridge.gen.ts); a test fails when it drifts from these tables.
std::string bridge_typescript();

}  // namespace vornel
