#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One human-readable line per event on standard output:
//   2026-03-07T14:05:00.123456Z  INFO vornel::core::windows: message key=value
// The filter comes from VORNEL_LOG ("info", "warn,vornel::core::projects::media=debug", …).
namespace vornel::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };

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

// Every log target, named after the folder of the code that logs, so that a filter on a prefix
// ("vornel::core::recorder") takes in what lies below it.
namespace vornel::targets {
inline constexpr std::string_view shell = "vornel::shell";
inline constexpr std::string_view windows = "vornel::core::windows";
inline constexpr std::string_view projects = "vornel::core::projects";
inline constexpr std::string_view projects_media = "vornel::core::projects::media";
inline constexpr std::string_view recorder = "vornel::core::recorder";
inline constexpr std::string_view recorder_audio = "vornel::core::recorder::audio";
inline constexpr std::string_view recorder_encoder = "vornel::core::recorder::encoder";
inline constexpr std::string_view recorder_encoder_probe = "vornel::core::recorder::encoder::probe";
inline constexpr std::string_view exports = "vornel::core::export";
inline constexpr std::string_view captions = "vornel::core::captions";
inline constexpr std::string_view platform_x11 = "vornel::platform::x11";
inline constexpr std::string_view platform_hotkeys = "vornel::platform::hotkeys";
inline constexpr std::string_view platform_pulse_audio = "vornel::platform::pulse_audio";
inline constexpr std::string_view platform_portal = "vornel::platform::portal";
}  // namespace vornel::targets
