#include "base/paths.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace vornel {

namespace {

// The XDG base folder named by `variable`, else `fallback` under the home folder. Relative
// values are invalid by the XDG rules and are ignored.
std::optional<fs::path> xdg_base_dir(const char* variable, const fs::path& fallback) {
    const char* xdg = std::getenv(variable);
    if (xdg && *xdg && fs::path(xdg).is_absolute()) return fs::path(xdg);
    const char* home = std::getenv("HOME");
    if (home && *home) return fs::path(home) / fallback;
    return std::nullopt;
}

std::optional<fs::path> executable_path() {
    std::error_code ec;
    // On Linux this link names the running binary, so the result depends on neither the current
    // directory nor argv[0].
    fs::path path = fs::read_symlink("/proc/self/exe", ec);
    if (ec || path.empty()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<fs::path> app_data_dir() {
    const auto base = xdg_base_dir("XDG_DATA_HOME", fs::path(".local") / "share");
    if (!base) return std::nullopt;
    return *base / kAppId;
}

std::optional<fs::path> app_config_dir() {
    const auto base = xdg_base_dir("XDG_CONFIG_HOME", ".config");
    if (!base) return std::nullopt;
    return *base / "vornel";
}

fs::path projects_root() {
    const auto data = app_data_dir();
    fs::path root = data ? *data / "projects" : fs::path("projects");
    std::error_code ignored;
    // The error_code overload reports failure without throwing.
    fs::create_directories(root, ignored);
    return root;
}

bool is_within(const fs::path& path, const fs::path& root) {
    auto at = path.begin();
    for (const fs::path& part : root) {
        if (part.empty()) continue;  // the trailing "" of a root written with a final "/"
        // Root /a/projects matches /a/projects/x part by part; a path that runs out first, such as
        // /a, is outside.
        if (at == path.end() || *at != part) return false;
        ++at;
    }
    return true;
}

std::vector<fs::path> sidecar_candidates_for(const fs::path& executable, std::string_view name) {
    const std::string plain(name);
    const std::string suffixed = plain + "-" + std::string(kTargetTriple);
    const fs::path dir = executable.parent_path();
    std::vector<fs::path> out{dir / plain, dir / suffixed};
    // An installed program keeps its tools out of the search path, under libexec beside bin.
    out.push_back((dir / VORNEL_LIBEXEC_FROM_BIN / plain).lexically_normal());
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        const fs::path parent = dir.parent_path();
        if (parent.has_parent_path() && parent.parent_path() != parent) {
            const fs::path grand = parent.parent_path();
            out.push_back(grand / "binaries" / plain);
            out.push_back(grand / "binaries" / suffixed);
        }
    }
    // The source tree this program was built from: "binaries/" there holds development copies.
    out.push_back(fs::path(VORNEL_DEV_PACKAGE_DIR) / "binaries" / suffixed);
    return out;
}

std::vector<fs::path> sidecar_candidates(std::string_view name) {
    const auto exe = executable_path();
    if (!exe) return {};
    return sidecar_candidates_for(*exe, name);
}

fs::path first_regular_file(const std::vector<fs::path>& candidates, std::string_view fallback_name) {
    for (const fs::path& candidate : candidates) {
        std::error_code ec;
        // With the error_code, a candidate that is missing or cannot be examined gives false and
        // the search goes on.
        if (fs::is_regular_file(candidate, ec)) return candidate;
    }
    return fs::path(fallback_name);
}

fs::path resolve_tool(std::string_view sidecar_name, std::string_view fallback_name) {
    return first_regular_file(sidecar_candidates(sidecar_name), fallback_name);
}

fs::path resolve_ffmpeg() { return resolve_tool("vornel-ffmpeg", "ffmpeg"); }
fs::path resolve_ffprobe() { return resolve_tool("vornel-ffprobe", "ffprobe"); }

}  // namespace vornel
