#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vornel {

enum class ArgType {
    Text,
    OptionalText,  // text or null, may be left out
    Integer,       // unsigned 32-bit
    OptionalInteger,
    Bool,
    OptionalBool,
    OptionalCrop,  // { x, y, width, height } of unsigned 32-bit integers, or null, may be left out
    OptionalSpans,  // a list of [start, end] number pairs, or null, may be left out
};

enum class CommandKind { Sync, Async };

struct ArgSpec {
    std::string name;
    ArgType type;
};

struct CommandSpec {
    std::string name;
    std::vector<ArgSpec> args;  // in decoding order
    std::string result_type;    // TypeScript, for the pages' typed bridge
    CommandKind kind = CommandKind::Sync;
    // Set for commands that only the library window may call: the refusal shown to other callers.
    std::string library_only_refusal;
};

// The whole vocabulary between the pages and the system, in one place.
const std::vector<CommandSpec>& command_table();
const CommandSpec* find_command(std::string_view name);

// Left out or null is as good as absent.
bool is_optional(ArgType type);
std::string_view arg_type_name(ArgType type);  // for rejection texts
std::string_view arg_type_typescript(ArgType type);


}  // namespace vornel
