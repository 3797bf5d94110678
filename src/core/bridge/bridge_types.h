#pragma once

#include <string>

namespace vornel {

// TypeScript declarations of every command and event, for the pages' typed bridge. The pages
// keep a generated copy; a test fails when it drifts from the table.
std::string bridge_typescript();

}  // namespace vornel
