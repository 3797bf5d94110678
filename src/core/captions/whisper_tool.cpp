/*
 * Finds the speech tool by probing the disk and returning the first hit. find_whisper_cli gathers
 * the sidecar candidates and two environment variables into a WhisperSearch, and
 * find_whisper_cli_in walks it. Nothing is cached, so a later call sees a tool installed since.
 */
#include "core/captions/whisper_tool.h"

#include <cstdlib>
#include <string_view>

#include "base/paths.h"
#include "base/text.h"

namespace vornel {

namespace {

bool is_regular(const fs::path& path) {
    // With the error code overload a missing or unreachable path counts as no match instead of
    // throwing, so the search goes on.
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// Variables that are no valid UTF-8 are treated as unset.
std::optional<std::string> utf8_variable(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    std::string text(value);
    if (sanitize_utf8(text) != text) return std::nullopt;
    return text;
}

}  // namespace

std::optional<fs::path> find_whisper_cli_in(const WhisperSearch& search) {
    for (const fs::path& candidate : search.sidecars)
        if (is_regular(candidate)) return candidate;
    if (search.whisper_cpp_path && !search.whisper_cpp_path->empty()) {
        const fs::path named(*search.whisper_cpp_path);
        if (is_regular(named)) return named;
        if (const fs::path inside = named / kWhisperToolName; is_regular(inside)) return inside;
    }
    if (search.path) {
        std::string_view rest(*search.path);
        while (true) {
            const size_t colon = rest.find(':');
            const std::string_view folder = rest.substr(0, colon);
            // An empty entry would join to a bare "whisper-cli" and be looked up in the current
            // directory; "/a::/b" tries only /a and /b.
            if (!folder.empty())
                if (const fs::path candidate = fs::path(folder) / kWhisperToolName; is_regular(candidate)) return candidate;
            // The last entry has no colon after it, so it is tried before the loop ends.
            if (colon == std::string_view::npos) break;
            rest.remove_prefix(colon + 1);
        }
    }
    for (const char* folder : {"/opt/homebrew/bin", "/usr/local/bin"})
        if (const fs::path candidate = fs::path(folder) / kWhisperToolName; is_regular(candidate)) return candidate;
    return std::nullopt;
}

std::optional<fs::path> find_whisper_cli() {
    return find_whisper_cli_in({sidecar_candidates(kWhisperSidecar), utf8_variable(kWhisperPathVariable), utf8_variable("PATH")});
}

}  // namespace vornel
