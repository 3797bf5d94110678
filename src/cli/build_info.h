#pragma once

// What this program was built from, written at build time (cmake/build_info.cmake).
namespace vornel::cli {

extern const char* const kVersion;
extern const char* const kCommit;  // "" when the source was no git checkout
extern const bool kCommitModified;  // the checkout had changes not committed

}  // namespace vornel::cli
