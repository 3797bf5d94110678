/*
 * Starts the chosen check from main-loop timers and turns its outcome into an exit code. In the
 * library check the page script and a watcher thread run side by side and meet in the fixture's
 * manifest on disk: the watcher polls its title until a verdict appears or the polls run out. It
 * then posts the outcome to the main loop, where finish() writes the optional report before it
 * quits.
 */
#include "shell/self_check.h"

#include <gio/gio.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/file_io.h"
#include "base/json.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/worker_pool.h"
#include "core/captions/whisper_tool.h"
#include "core/projects/project_files.h"
#include "core/projects/project_store.h"
#include "core/windows/window_operations.h"
#include "shell/main_loop.h"

namespace vornel::shell {

namespace {

constexpr const char* kScriptResource = "/app/vornel/self_check.js";
constexpr const char* kFixture = "ci-macos-smoke";
constexpr std::string_view kVerdictPrefix = "MAC_SMOKE_";
constexpr std::string_view kPassPrefix = "MAC_SMOKE_PASS:";
constexpr guint kStartDelayMs = 3000;
constexpr guint kRecorderBarShownMs = 45000;
constexpr auto kPollInterval = std::chrono::milliseconds(500);
// The sleeps alone add up to 180 × 0.5 s = 90 s from construction, so a script started at about 3
// s has some 87 s to reach a verdict.
constexpr int kPollCount = 180;

enum ExitCode { kPassed = 0, kFailed = 1, kNoVerdict = 2 };

// An unreadable file, broken JSON or a title that is not a string gives nullopt, so the watcher
// simply polls again.
std::optional<std::string> fixture_title() {
    auto text = read_text_file(projects_root() / kFixture / project_files::kManifest, kMaxManifestBytes);
    if (!text) return std::nullopt;
    const Json manifest = Json::parse(*text, nullptr, false);
    using manifest_members::kTitle;
    if (!manifest.is_object() || !manifest.contains(kTitle) || !manifest[kTitle].is_string()) return std::nullopt;
    return manifest[kTitle].get<std::string>();
}

// A failing title such as "MAC_SMOKE_FAIL:x" ends the wait too. The fixture must not carry such a
// title beforehand, or the first poll takes it for this run's verdict.
bool is_verdict(const std::string& title) { return title.size() > 9 && title.starts_with(kVerdictPrefix); }

template <class F>
void after_ms(guint delay_ms, F action) {
    // GLib takes a plain function pointer, which cannot hold captures, so the action lives on the
    // heap until its single run deletes it.
    auto* held = new F(std::move(action));
    g_timeout_add(delay_ms, [](gpointer data) -> gboolean {
        auto* job = static_cast<F*>(data);
        (*job)();
        delete job;
        return G_SOURCE_REMOVE;
    }, held);
}

}  // namespace

SelfCheckMode self_check_mode() {
    // Only presence counts: VORNEL_SMOKE_TEST=0 still asks for a check.
    if (!std::getenv("VORNEL_SMOKE_TEST")) return SelfCheckMode::None;
    return std::getenv("VORNEL_DOCK_SMOKE") ? SelfCheckMode::RecorderBar : SelfCheckMode::Library;
}

SelfCheck::SelfCheck(SelfCheckMode mode, ShellWindows& windows, AppServices& services, std::function<void(int)> quit)
    : m_windows(windows), m_services(services), m_quit(std::move(quit)) {
    switch (mode) {
        case SelfCheckMode::None: return;
        case SelfCheckMode::RecorderBar:
            after_ms(kStartDelayMs, [this] {
                show_recorder_bar(m_services);
                after_ms(kRecorderBarShownMs, [this] { m_quit(kNoVerdict); });
            });
            return;
        case SelfCheckMode::Library:
            after_ms(kStartDelayMs, [this] { run_library_script(); });
            m_watcher = std::jthread([this](std::stop_token stop) { watch_fixture_title(stop); });
            return;
    }
}

void SelfCheck::run_library_script() {
    WebKitWebView* view = m_windows.view(platform::kLibraryWindow);
    // The watcher runs regardless, so the program still ends, with kNoVerdict once the polls run
    // out.
    if (!view) return;
    GBytes* script = g_resources_lookup_data(kScriptResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!script) {
        log::error(targets::shell, "自检脚本缺失");
        return;
    }
    gsize size = 0;
    const auto* text = static_cast<const char*>(g_bytes_get_data(script, &size));
    webkit_web_view_evaluate_javascript(view, text, static_cast<gssize>(size), nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
    g_bytes_unref(script);
}

void SelfCheck::watch_fixture_title(const std::stop_token& stop) {
    set_thread_name("vornel-selfcheck");
    // The page's first step starts 3 s in; the watch runs alongside, as long as 180 reads take.
    for (int read = 0; read < kPollCount && !stop.stop_requested(); ++read) {
        std::this_thread::sleep_for(kPollInterval);
        if (const auto title = fixture_title(); title && is_verdict(*title)) {
            // The job may run after this function has returned, so it holds its own copy of the
            // title.
            run_on_main([this, title] { finish(title); });
            return;
        }
    }
    // After a stop request the object is going away, so no job that uses it is posted.
    if (!stop.stop_requested()) run_on_main([this] { finish(std::nullopt); });
}

void SelfCheck::finish(const std::optional<std::string>& title) {
    const bool passed = title && title->starts_with(kPassPrefix);
    if (const char* report_path = std::getenv("VORNEL_SMOKE_REPORT"); report_path && *report_path) {
        Json report = Json::object();
        // False without a verdict as well; "check" is null then, and the exit code is 2 instead of
        // 1.
        report["success"] = passed;
        report["check"] = title ? Json(*title) : Json(nullptr);
        report["platform"] = "x86_64";
        report["ffmpeg"] = resolve_ffmpeg().string();
        report["ffprobe"] = resolve_ffprobe().string();
        const auto whisper = find_whisper_cli();
        report["whisper"] = whisper ? Json(whisper->string()) : Json(nullptr);
        report["libraryVisible"] = m_windows.exists(platform::kLibraryWindow)
                                       ? Json(m_windows.is_visible(platform::kLibraryWindow))
                                       : Json(nullptr);
        // A failed write is only logged; the exit code still carries the verdict.
        if (Status written = replace_file(report_path, to_pretty_json(report)); !written)
            log::error(targets::shell, "写入自检报告失败: " + written.error());
    }
    m_quit(title ? (passed ? kPassed : kFailed) : kNoVerdict);
}

}  // namespace vornel::shell
