#include "shell/shell_app.h"

#include <gio/gio.h>
#include <glib-unix.h>
#include <gtk/gtk.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <memory>

#include "base/log.h"
#include "base/paths.h"
#include "core/app.h"
#include "core/projects/open_handoff.h"
#include "core/recorder/recorder_commands.h"
#include "core/windows/tray_notice.h"
#include "core/windows/window_operations.h"
#include "platform/linux/desktop_platform.h"
#include "platform/linux/portal_shortcuts.h"
#include "platform/linux/x11_hotkeys.h"
#include "platform/windows.h"
#include "shell/gtk_dialogs.h"
#include "shell/main_loop.h"
#include "shell/media_door.h"
#include "shell/projects_monitor.h"
#include "shell/self_check.h"
#include "shell/shell_windows.h"
#include "shell/single_instance.h"
#include "shell/test_control.h"
#include "shell/tray.h"
#include "shell/url_schemes.h"

// Generated with the embedded pages and icon.
extern "C" void vornel_register_resource(void);

namespace vornel::shell {

namespace {

constexpr const char* kIconResource = "/app/vornel/icons/vornel.png";
constexpr auto kLibraryRevealDelay = std::chrono::milliseconds(1500);

int g_exit_code = 0;

// Every window's icon, set before the first window is made: one made before keeps GTK's generic one.
void set_window_icon() {
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_resource(kIconResource, nullptr);
    if (!pixbuf) return;
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
}

// The tray finds its icon by file name, so the compiled-in icon is written to the data folder.
std::optional<std::string> install_icon() {
    GBytes* bytes = g_resources_lookup_data(kIconResource, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (!bytes) return std::nullopt;
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    const fs::path dir = app_data_dir().value_or(fs::path(".")) / "icons";
    std::error_code ignored;
    fs::create_directories(dir, ignored);
    {
        std::ofstream out(dir / "vornel.png", std::ios::binary | std::ios::trunc);
        out.write(data, static_cast<std::streamsize>(size));
    }
    g_bytes_unref(bytes);
    return dir.string();
}

// Shortcuts: Alt+Shift+R records or stops, Alt+Shift+E opens the newest project. A key another
// program holds costs only the shortcut; the recorder bar still works.
std::unique_ptr<platform::x11::GlobalHotkeys> register_shortcuts(AppServices& services,
                                                                  recorder::RecorderController& recorder) {
    constexpr const char* kWarning = "全局热键注册失败（录制仍可用悬浮条控制）: ";
    auto started = platform::x11::GlobalHotkeys::start();
    if (!started) {
        log::warn(targets::shell, kWarning + started.error());
        return nullptr;
    }
    auto hotkeys = std::move(started).value();
    // The keys arrive on the hotkey thread; what they do happens on the main loop.
    const auto on_main = [](std::function<void()> action) { return [action] { run_on_main(action); }; };
    using platform::x11::Modifier;
    auto first = hotkeys->register_hotkey(Modifier::Alt | Modifier::Shift, platform::x11::kKeysymR,
                                          on_main([&services, &recorder] { recorder::record_or_stop(services, recorder); }));
    if (!first) {
        log::warn(targets::shell, kWarning + first.error());
        return hotkeys;
    }
    auto second = hotkeys->register_hotkey(Modifier::Alt | Modifier::Shift, platform::x11::kKeysymE,
                                           on_main([&services] { open_latest_project(services, projects_root()); }));
    if (!second) log::warn(targets::shell, kWarning + second.error());
    return hotkeys;
}

// In a Wayland session the desktop binds the same shortcuts through its portal; where it has
// none, the tray's menu is the way, said once in the log and in the tray's tooltip.
std::unique_ptr<platform::portal::PortalShortcuts> bind_portal_shortcuts(AppServices& services,
                                                                         recorder::RecorderController& recorder,
                                                                         Tray& tray) {
    std::vector<platform::portal::PortalShortcut> shortcuts{
        {"record-or-stop", "开始或停止录制", "ALT+SHIFT+r"},
        {"open-latest", "打开最新的录制", "ALT+SHIFT+e"},
    };
    const auto activated = [&services, &recorder](const std::string& id) {
        if (id == "record-or-stop") recorder::record_or_stop(services, recorder);
        else if (id == "open-latest") open_latest_project(services, projects_root());
    };
    const auto unavailable = [&tray](const std::string& reason) {
        log::warn(targets::shell, reason);
        run_on_main([&tray, reason] { tray.add_note(reason); });
    };
    return std::make_unique<platform::portal::PortalShortcuts>(std::move(shortcuts), activated, unavailable);
}

// Every ordinary way out (the tray's 退出, the library's 退出 Vornel and Ctrl+Q): the main loop
// ends, and the recording in progress is stopped and saved on the way out (the recorder's
// destructor), before the process exits with 0.
void quit_normally() {
    g_exit_code = 0;
    gtk_main_quit();
}

gboolean on_library_key(GtkWidget*, GdkEventKey* event, gpointer) {
    const bool control_only = (event->state & gtk_accelerator_get_default_mod_mask()) == GDK_CONTROL_MASK;
    if (!control_only || gdk_keyval_to_lower(event->keyval) != GDK_KEY_q) return FALSE;
    quit_normally();
    return TRUE;
}

// The library's own way out, for desktops that show no tray icon: its quit item and, once, a
// notice saying where the shortcut and the quit live.
void add_library_way_out(Dispatcher& dispatcher) {
    dispatcher.set_handler("quit_app", [](const CallContext&, const Args&) -> Result<Json> {
        quit_normally();
        return Json(nullptr);
    });
    dispatcher.set_handler("take_tray_notice", [](const CallContext&, const Args&) -> Result<Json> {
        const auto notice = take_tray_notice(settings_file(app_data_dir().value_or(fs::path("."))), find_tray_host());
        return notice ? Json(*notice) : Json(nullptr);
    });
}

// What a start asks for, from its own command line or from a later start's.
void do_request(InstanceRequest request, App& app, ShellWindows& windows) {
    switch (request) {
        case InstanceRequest::ShowLibrary: show_library(windows, StepFailures::Ignore); break;
        case InstanceRequest::ShowRecorder: show_recorder(app.services); break;
        // The library shows even when there is no project to open.
        case InstanceRequest::OpenLatest:
            show_library(windows, StepFailures::Ignore);
            open_latest_project(app.services, projects_root());
            break;
    }
}

const char* already_running_text(InstanceRequest request) {
    switch (request) {
        case InstanceRequest::ShowLibrary: return "Vornel 已在运行，已显示它的媒体库窗口。";
        case InstanceRequest::ShowRecorder: return "Vornel 已在运行，已显示它的录制栏。";
        case InstanceRequest::OpenLatest: return "Vornel 已在运行，已在它的媒体库中打开最新项目。";
    }
    return "";
}

}  // namespace

int run_gui(int argc, char** argv, InstanceRequest request) {
    log::install();
    adopt_main_thread();
    // The windows need X11 (keep-above, click-through, positions): under Wayland, XWayland. Capture
    // and shortcuts there go through the desktop's portals.
    g_setenv("GDK_BACKEND", "x11", TRUE);
    // Every window gets this class (WM_CLASS), whatever the executable is called: other Vornel
    // processes (the command line recording or listing sources) leave our windows out by it.
    g_set_prgname("vornel");
    gdk_set_program_class(platform::kShellWindowClass);
    if (!gtk_init_check(&argc, &argv)) {
        std::fputs("Vornel启动失败: 无法连接图形显示（未找到 X11 显示服务器，DISPLAY 未设置？）。请在桌面会话中启动 Vornel。\n", stderr);
        return 1;
    }

    vornel_register_resource();
    set_window_icon();
    std::unique_ptr<ShellWindows> windows;
    // Set once the App is built; requests only come from the main loop, which runs after that
    // and ends before the App goes.
    App* running_app = nullptr;
    // Before the displays and the sound server are opened: a start that hands its request over
    // needs neither.
    SingleInstance instance = SingleInstance::claim(request, [&windows, &running_app](InstanceRequest asked) {
        if (windows && running_app) do_request(asked, *running_app, *windows);
    });
    if (instance.role() == SingleInstance::Role::AlreadyRunning) {
        std::puts(already_running_text(request));
        return 0;
    }
    platform::DesktopPlatform desktop = platform::DesktopPlatform::open();
    if (!desktop.displays) {
        std::fprintf(stderr, "Vornel启动失败: %s\n", desktop.display_problem.c_str());
        return 1;
    }
    if (!desktop.audio) log::warn(targets::shell, "声音服务不可用，录制将没有声音: " + desktop.audio_problem);

    MediaDoor media_door;
    auto media_base = media_door.start();
    if (!media_base) {
        std::fprintf(stderr, "Vornel启动失败: %s\n", media_base.error().c_str());
        return 1;
    }

    WebKitWebContext* context = webkit_web_context_new();
    register_url_schemes(context);
    const char* dev_url = g_getenv("VORNEL_DEV_URL");
    windows = std::make_unique<ShellWindows>(context, PageConfig{dev_url ? dev_url : kAppBase, *media_base});
    GtkDialogs dialogs([&windows](std::string_view label) { return windows->window(label); });
    DesktopFileManager files;
    App app(PlatformServices{*windows, dialogs, files, *desktop.displays, desktop.capture.get(), desktop.audio.get()});
    running_app = &app;

    std::unique_ptr<TestControl> control;
    app.events.subscribe([&windows, &control](std::string_view name, const Json& payload) {
        windows->broadcast(name, payload);
        if (control) control->record_event(name, payload);
    });

    add_library_way_out(app.dispatcher);
    windows->start(app.dispatcher);
    // Ahead of the page: the key quits even while the page is busy or a text field has focus.
    g_signal_connect(windows->window(platform::kLibraryWindow), "key-press-event", G_CALLBACK(on_library_key), nullptr);
    // The encoder probe (FFmpeg starts) runs now, not when the user presses 开始录制.
    app.recording_backend.prepare();

    // Setup: tray, the delayed library reveal, shortcuts.
    const auto icon_dir = install_icon();
    if (!icon_dir) {
        std::fputs("应用图标缺失\n", stderr);
        return 1;
    }
    Tray tray(*icon_dir, TrayActions{
                             [&windows] { show_library(*windows, StepFailures::Ignore); },
                             [&app] { show_recorder_bar(app.services); },
                             &quit_normally,
                         });
    // Brings the library forward a moment after launch even if the window manager did not; a
    // library hidden since (the bar shown at once by the shortcut) stays hidden.
    g_timeout_add(static_cast<guint>(kLibraryRevealDelay.count()), [](gpointer data) -> gboolean {
        auto* shell = static_cast<ShellWindows*>(data);
        if (shell->is_visible(platform::kLibraryWindow)) show_library(*shell, StepFailures::Ignore);
        return G_SOURCE_REMOVE;
    }, windows.get());
    std::unique_ptr<platform::x11::GlobalHotkeys> hotkeys;
    std::unique_ptr<platform::portal::PortalShortcuts> portal_shortcuts;
    if (platform::is_wayland_session()) portal_shortcuts = bind_portal_shortcuts(app.services, app.recorder, tray);
    else hotkeys = register_shortcuts(app.services, app.recorder);
    ProjectsMonitor projects_monitor(projects_root(), [&app] {
        app.events.emit(events::library_projects_changed, Json(nullptr));
    });
    SelfCheck self_check(self_check_mode(), *windows, app.services, [](int code) {
        g_exit_code = code;
        gtk_main_quit();
    });
    if (const char* socket = g_getenv("VORNEL_CONTROL_SOCKET")) {
        control = std::make_unique<TestControl>(socket, *windows, app.dispatcher,
                                                [&tray](std::string_view item) { tray.activate(item); });
    }

    // The X server going away ends the program (GDK's own handler): the recording in progress
    // is stopped and saved first, as on a quit.
    platform::on_toolkit_display_lost([&app] {
        log::warn(targets::shell, "显示连接已断开，正在保存进行中的录制");
        (void)app.recorder.stop();
        app.recorder.wait_for_finalisation();
    });

    // Ctrl+C, a closed terminal or a polite kill quit like the tray's 退出: the recording in
    // progress is stopped and saved on the way out.
    for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
        g_unix_signal_add(signal_number, [](gpointer) -> gboolean {
            gtk_main_quit();
            return G_SOURCE_CONTINUE;
        }, nullptr);
    }
    if (request != InstanceRequest::ShowLibrary) do_request(request, app, *windows);
    gtk_main();
    platform::on_toolkit_display_lost(nullptr);
    return g_exit_code;
}

}  // namespace vornel::shell
