#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One human-readable line per event on standard output:
//   2026-03-07T14:05:00.123456Z  INFO vornel_lib::commands: message key=value
// The filter comes from VORNEL_LOG ("info", "warn,vornel_lib::media_protocol=debug", …).
namespace vornel::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

inline constexpr std::string_view kRootTarget = "vornel_lib";
inline constexpr const char* kFilterVariable = "VORNEL_LOG";

struct Field {
    std::string_view key;
    std::string value;
};

// Formats a text field the way it is logged: in double quotes with quotes and backslashes escaped.
std::string quoted(std::string_view text);

struct Filter {
    Level default_level = Level::Info;
    std::vector<std::pair<std::string, Level>> targets;  // most specific prefix wins

    Level level_for(std::string_view target) const;
    // Comma-separated "target=level" entries or a bare level. Nothing when any entry is malformed.
    static std::optional<Filter> parse(std::string_view text);
};

enum class Stream { Stdout, Stderr };

// Reads the filter and NO_COLOR from the environment. Call before anything logs; thread-safe after.
// The command-line faces log to standard error so that their standard output stays machine-readable.
void install(Stream stream = Stream::Stdout);
// For tests: replace the filter and colour choice without touching the environment.
void configure(Filter filter, bool colour, Stream stream = Stream::Stdout);

// Thread-safe. Lines are written whole; lines from different threads never interleave.
bool enabled(Level level, std::string_view target);
void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields = {});
// The line as it is written, without the trailing newline. Exposed for tests.
std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour);

inline void trace(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Trace, t, m, f); }
inline void debug(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Debug, t, m, f); }
inline void info(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Info, t, m, f); }
inline void warn(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Warn, t, m, f); }
inline void error(std::string_view t, std::string_view m, std::initializer_list<Field> f = {}) { write(Level::Error, t, m, f); }

}  // namespace vornel::log

namespace vornel::targets {
inline constexpr std::string_view lib = "vornel_lib";
inline constexpr std::string_view commands = "vornel_lib::commands";
inline constexpr std::string_view windows = "vornel_lib::windows";
inline constexpr std::string_view media_protocol = "vornel_lib::media_protocol";
inline constexpr std::string_view captions = "vornel_lib::captions";
inline constexpr std::string_view recorder = "vornel_lib::recorder";
inline constexpr std::string_view recorder_audio = "vornel_lib::recorder::audio";
inline constexpr std::string_view recorder_encoder = "vornel_lib::recorder::encoder";
inline constexpr std::string_view recorder_hw_encoder = "vornel_lib::recorder::hw_encoder";
}  // namespace vornel::targets
