/*
 * Filters log events by target and level and writes those that pass as single lines to standard
 * output or standard error. install reads the environment and hands the result to configure, which
 * replaces the shared configuration that enabled and write consult. One mutex guards that
 * configuration and the output, while format_line touches neither and takes no lock.
 */
#include "base/log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "base/text.h"

namespace vornel::log {
namespace {

// Until configure runs, these defaults apply: Info and above, coloured, on standard output.
struct Config {
    Filter filter;
    bool colour = true;
    Stream stream = Stream::Stdout;
};

std::mutex g_mutex;  // guards g_config and stdout writes
Config g_config;

// Folds ASCII letters only, whatever the locale: 'W' (87) + 32 is 'w' (119). Unknown words and
// empty text give nothing.
std::optional<Level> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    if (lower == "trace") return Level::Trace;
    if (lower == "debug") return Level::Debug;
    if (lower == "info") return Level::Info;
    if (lower == "warn" || lower == "warning") return Level::Warn;
    if (lower == "error") return Level::Error;
    if (lower == "off") return Level::Off;
    return std::nullopt;
}

// Filter entries are trimmed of blanks only: any other byte makes the entry malformed.
std::string_view trim_blanks(std::string_view s) { return trim(s, " \t"); }

// INFO and WARN carry a leading blank so that every printed level is five columns wide and the
// targets line up.
const char* level_name(Level level) {
    switch (level) {
        case Level::Trace: return "TRACE";
        case Level::Debug: return "DEBUG";
        case Level::Info: return " INFO";
        case Level::Warn: return " WARN";
        case Level::Error: return "ERROR";
        case Level::Off: break;
    }
    return "";
}

// ANSI colour sequences; format_line must follow them with a reset, or the colour runs on into the
// rest of the line.
const char* level_colour(Level level) {
    switch (level) {
        case Level::Trace: return "\x1b[35m";
        case Level::Debug: return "\x1b[34m";
        case Level::Info: return "\x1b[32m";
        case Level::Warn: return "\x1b[33m";
        case Level::Error: return "\x1b[31m";
        case Level::Off: break;
    }
    return "";
}

std::string utc_timestamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    // Keeps only the part below one second: 12.000345 s leaves 345, printed below as ".000345Z"
    // with its leading zeros.
    const auto micros = duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000;
    std::tm tm{};
    // The reentrant form is needed because format_line can be called by several threads without
    // the lock.
    gmtime_r(&seconds, &tm);
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
    std::snprintf(buf + n, sizeof buf - n, ".%06lldZ", static_cast<long long>(micros));
    return buf;
}

}  // namespace

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// The longest matching prefix decides, whatever the order of entries. With
// "warn,vornel::core=info,vornel::core::projects=debug", the target vornel::core::projects::media
// gets Debug and vornel::shell gets Warn.
Level Filter::level_for(std::string_view target) const {
    Level level = default_level;
    size_t best = 0;
    for (const auto& [prefix, prefix_level] : targets) {
        // A prefix must end at a "::" boundary, so "vornel::core" does not take in
        // "vornel::corex".
        const bool matches = target == prefix ||
            (target.size() > prefix.size() && target.starts_with(prefix) &&
             target.substr(prefix.size()).starts_with("::"));
        // On equal length the later entry wins, so a repeated target overrides the earlier one.
        if (matches && prefix.size() >= best) {
            best = prefix.size();
            level = prefix_level;
        }
    }
    return level;
}

std::optional<Filter> Filter::parse(std::string_view text) {
    Filter filter;
    bool any = false;
    while (true) {
        const size_t comma = text.find(',');
        // Without a comma, find gives npos and substr takes all that is left.
        const std::string_view entry = trim_blanks(text.substr(0, comma));
        // Empty entries are skipped, so "info," is accepted.
        if (!entry.empty()) {
            const size_t eq = entry.find('=');
            if (eq == std::string_view::npos) {
                const auto level = parse_level(entry);
                if (!level) return std::nullopt;
                filter.default_level = *level;
            } else {
                const std::string_view target = trim_blanks(entry.substr(0, eq));
                const auto level = parse_level(trim_blanks(entry.substr(eq + 1)));
                if (target.empty() || !level) return std::nullopt;
                filter.targets.emplace_back(std::string(target), *level);
            }
            any = true;
        }
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    // Text of nothing but commas and blanks counts as no filter at all.
    if (!any) return std::nullopt;
    return filter;
}

void install(Stream stream) {
    const char* filter_text = std::getenv(kFilterVariable);
    const char* no_colour = std::getenv("NO_COLOR");
    std::optional<Filter> filter = filter_text ? Filter::parse(filter_text) : std::nullopt;
    // An unset or malformed variable falls back to the default filter. NO_COLOR turns colour off
    // only when it is not empty.
    configure(filter.value_or(Filter{}), !(no_colour && *no_colour), stream);
}

void configure(Filter filter, bool colour, Stream stream) {
    std::lock_guard lock(g_mutex);
    g_config = Config{std::move(filter), colour, stream};
}

bool enabled(Level level, std::string_view target) {
    std::lock_guard lock(g_mutex);
    // Levels compare in enum order. Off ranks highest, so a filter at Off silences everything; an
    // event at Off is rejected first because it would otherwise pass that filter.
    return level != Level::Off && level >= g_config.filter.level_for(target);
}

std::string format_line(Level level, std::string_view target, std::string_view message,
                        std::initializer_list<Field> fields, bool colour) {
    std::string line = utc_timestamp();
    line += ' ';
    if (colour) line += level_colour(level);
    line += level_name(level);
    if (colour) line += "\x1b[0m";
    line += ' ';
    if (colour) line += "\x1b[2m";
    line += target;
    line += ':';
    if (colour) line += "\x1b[0m";
    line += ' ';
    line += message;
    for (const Field& field : fields) {
        line += ' ';
        line += field.key;
        line += '=';
        line += field.value;
    }
    return line;
}

void write(Level level, std::string_view target, std::string_view message,
           std::initializer_list<Field> fields) {
    // Held until the flush, so lines cannot mix. The mutex is not recursive: calling enabled()
    // from here would lock it twice, which is why the test is repeated below.
    std::lock_guard lock(g_mutex);
    if (level == Level::Off || level < g_config.filter.level_for(target)) return;
    std::string line = format_line(level, target, message, fields, g_config.colour);
    // The newline joins the buffer first so that the whole line goes out in one fwrite.
    line += '\n';
    std::FILE* out = g_config.stream == Stream::Stderr ? stderr : stdout;
    std::fwrite(line.data(), 1, line.size(), out);
    // Output to a pipe or file is normally buffered, so without this a line could appear late or
    // be lost in a crash.
    std::fflush(out);
}

}  // namespace vornel::log
