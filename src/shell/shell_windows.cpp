#include "shell/shell_windows.h"

#include <algorithm>

#include "shell/gdk_x11.h"

#include "base/log.h"
#include "core/bridge/shell_object.h"
#include "shell/context_menu.h"
#include "shell/script_dialogs.h"
#include "platform/linux/x11_input_shape.h"
#include "shell/external_links.h"
#include "shell/main_loop.h"

namespace vornel::shell {

struct ShellWindows::Entry {
    const WindowDef* def = nullptr;
    const Dispatcher* dispatcher = nullptr;
    GtkWindow* window = nullptr;
    WebKitWebView* view = nullptr;
    std::string page_address;  // where the window's own page is served from
    // Goes from false to true in set_click_through and is never reset; on_map reads it to repeat
    // the work on each new frame.
    bool click_through = false;
};

namespace {

using Entry = ShellWindows::Entry;

// Both names appear again as the signal details in create_all ("::vornel" and "::vornelWindow"). A
// name changed here alone would leave its handler without messages.
constexpr const char* kBridgeHandler = "vornel";
constexpr const char* kWindowHandler = "vornelWindow";

// The window and its view in the page's colour until the page paints.
void paint_background(GtkWindow* window, WebKitWebView* view, std::string_view colour) {
    GdkRGBA rgba{};
    // A colour GDK cannot parse leaves the default background in place and keeps the text out of
    // the CSS rule below. The copy into a string supplies the terminating zero that a string_view
    // does not promise.
    if (!gdk_rgba_parse(&rgba, std::string(colour).c_str())) return;
    webkit_web_view_set_background_color(view, &rgba);
    GtkCssProvider* css = gtk_css_provider_new();
    const std::string rule = "window { background-color: " + std::string(colour) + "; }";
    gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window)), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context holds its own reference to the provider, so the local one can go.
    g_object_unref(css);
}

// Device pixels per GTK pixel, at least 1, so callers can divide by it.
int scale_of(GtkWindow* window) { return std::max(1, gtk_widget_get_scale_factor(GTK_WIDGET(window))); }

// ---- command bridge ---------------------------------------------------------------------------

// A page's call waiting for its answer; the answer must be given on the main loop.
struct PendingReply {
    // Both pointers carry a reference that send_reply releases. Copies of this struct do not add
    // references, so exactly one copy may be passed to send_reply, and only once.
    WebKitScriptMessageReply* reply;
    JSCContext* context;
};

// Settles the page's promise with the value or the error text, then drops the two references taken
// in on_bridge_message. The pending call must not be used afterwards.
void send_reply(PendingReply pending, const Result<Json>& result) {
    if (result) {
        // The value crosses as JSON text; the pages' bridge parses it.
        JSCValue* value = jsc_value_new_string(pending.context, to_compact_json(*result).c_str());
        webkit_script_message_reply_return_value(pending.reply, value);
        g_object_unref(value);
    } else {
        webkit_script_message_reply_return_error_message(pending.reply, result.error().c_str());
    }
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
}

// Checks a page's request and passes it to the dispatcher. Each path leads to send_reply,
// including the rejected ones, because a call without an answer would leave the page waiting.
// Returning TRUE tells WebKit that the reply is handled here, even if it comes later.
gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer user_data) {
    auto* entry = static_cast<Entry*>(user_data);
    // The answer may come after this handler has returned, so the reply and the script context
    // need references of their own until then.
    PendingReply pending{webkit_script_message_reply_ref(reply),
                         static_cast<JSCContext*>(g_object_ref(jsc_value_get_context(message)))};

    // The conversion gives null for a value with no JSON form, such as undefined. It is then read
    // as "null", which is not an object and ends in the invalid-call error.
    char* text = jsc_value_to_json(message, 0);
    const std::string_view json_text = text ? text : "null";
    // The size is checked before parsing, so an overlong request never becomes a JSON tree. The
    // view points into text, which is why text is freed only after its last use in either branch.
    if (json_text.size() > kMaxRequestBytes) {
        g_free(text);
        send_reply(pending, make_error(std::string(kRequestTooLong)));
        return TRUE;
    }
    auto parsed = parse_json(json_text);
    g_free(text);
    const Json request = parsed ? std::move(parsed).value() : Json();
    // A parse failure has become a null value above, so this one test covers broken JSON,
    // non-objects and a missing or non-string command. The contains check must come first, since
    // indexing a const object needs the key to exist.
    if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
        send_reply(pending, make_error("无效的命令调用"));
        return TRUE;
    }
    // A call without arguments reaches the command as an empty object; arguments that are present
    // go through unchanged, whatever their type.
    const Json args = request.contains("args") ? request["args"] : Json::object();
    // The caller's label comes from the entry bound to this view, not from the message, so a page
    // cannot name another window as the source.
    entry->dispatcher->dispatch(request["cmd"].get<std::string>(), args, CallContext{std::string(entry->def->label)},
                                [pending](Result<Json> result) {
                                    // The callback may run away from the main loop, while the
                                    // reply needs that loop. The shared pointer lets the closure
                                    // be copied without copying the JSON.
                                    auto shared = std::make_shared<Result<Json>>(std::move(result));
                                    run_on_main([pending, shared] { send_reply(pending, *shared); });
                                });
    return TRUE;
}

// ---- page-driven window moves -------------------------------------------------------------------

GdkWindowEdge edge_from_name(const std::string& name) {
    if (name == "n") return GDK_WINDOW_EDGE_NORTH;
    if (name == "s") return GDK_WINDOW_EDGE_SOUTH;
    if (name == "e") return GDK_WINDOW_EDGE_EAST;
    if (name == "w") return GDK_WINDOW_EDGE_WEST;
    if (name == "ne") return GDK_WINDOW_EDGE_NORTH_EAST;
    if (name == "nw") return GDK_WINDOW_EDGE_NORTH_WEST;
    if (name == "sw") return GDK_WINDOW_EDGE_SOUTH_WEST;
    // Covers "se" and also any name not listed above.
    return GDK_WINDOW_EDGE_SOUTH_EAST;
}

// Moves the window with the pointer until the primary button is released. The move is the
// program's own rather than the window manager's: the page asks for it after the press has
// reached the web view, and a window manager that wants the press itself (openbox, for one)
// then refuses a move it did not see begin.
void follow_pointer(GtkWindow* window, GdkDevice* pointer, int pointer_x, int pointer_y) {
    // Offsets are the pointer's position inside the window at the start, and they stay fixed for
    // the whole drag.
    struct Drag {
        GtkWindow* window;
        GdkDevice* pointer;
        int offset_x;
        int offset_y;
    };
    int window_x = 0, window_y = 0;
    gtk_window_get_position(window, &window_x, &window_y);
    // With the pointer at (500, 300) and the window at (420, 280) the offsets are (80, 20). When
    // the pointer reaches (510, 305), the timer moves the window to (430, 285), so the grabbed
    // point stays under the pointer.
    auto* drag = new Drag{window, pointer, pointer_x - window_x, pointer_y - window_y};
    // Keeps the window object valid for the timer even if the window is destroyed in mid-drag; the
    // destroy callback below releases it.
    g_object_ref(window);
    // Polls every 8 ms instead of waiting for motion events, which go to the web view. The high
    // priority keeps the window following while the loop has other work.
    g_timeout_add_full(G_PRIORITY_HIGH, 8, [](gpointer data) -> gboolean {
        auto* moving = static_cast<Drag*>(data);
        GdkModifierType buttons{};
        gdk_device_get_state(moving->pointer, gdk_get_default_root_window(), nullptr, &buttons);
        // The drag also ends when the window is hidden, since no release would otherwise stop the
        // moves of a window nobody sees.
        if (!(buttons & GDK_BUTTON1_MASK) || !gtk_widget_get_visible(GTK_WIDGET(moving->window)))
            return G_SOURCE_REMOVE;
        int x = 0, y = 0;
        gdk_device_get_position(moving->pointer, nullptr, &x, &y);
        gtk_window_move(moving->window, x - moving->offset_x, y - moving->offset_y);
        return G_SOURCE_CONTINUE;
    }, drag, [](gpointer data) {
        // Runs when the source is removed, whichever way the drag ended, so the state is freed in
        // one place.
        auto* done = static_cast<Drag*>(data);
        g_object_unref(done->window);
        delete done;
    });
}

// One-way counterpart of on_bridge_message: the page gets no answer, and malformed messages or
// unknown operations are dropped.
void on_window_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer user_data) {
    auto* entry = static_cast<Entry*>(user_data);
    char* text = jsc_value_to_json(webkit_javascript_result_get_js_value(result), 0);
    // With exceptions turned off, bad JSON gives a discarded value, which fails the is_object test
    // below. No exception may pass through the C signal code that called this handler.
    const Json message = Json::parse(text ? text : "null", nullptr, false);
    g_free(text);
    if (!message.is_object() || !message.contains("op") || !message["op"].is_string()) return;
    const std::string op = message["op"];

    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(entry->window));
    GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
    int x = 0, y = 0;
    // The message carries no coordinates, so the pointer is read here in root-window coordinates,
    // as both operations need.
    gdk_device_get_position(pointer, nullptr, &x, &y);
    if (op == "startDragging") {
        follow_pointer(entry->window, pointer, x, y);
    } else if (op == "startResizing" && message.contains("edge") && message["edge"].is_string()) {
        // Unlike the move, the resize is handed to the window manager. The 1 is the primary mouse
        // button, whose release ends it.
        gtk_window_begin_resize_drag(entry->window, edge_from_name(message["edge"]), 1, x, y, GDK_CURRENT_TIME);
    }
}

// ---- window callbacks -----------------------------------------------------------------------------

gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer user_data) {
    auto* entry = static_cast<Entry*>(user_data);
    // Closing the library only hides it: the program keeps running in the tray.
    if (entry->def->label == platform::kLibraryWindow) gtk_widget_hide(widget);
    // TRUE stops GTK's default handler, which would destroy the window and leave the entry with
    // dangling pointers. For windows other than the library, a close request therefore does
    // nothing.
    return TRUE;
}

// Empties the input shape of the frame that the window manager put around the window. A window
// that is not realized yet has no X window and is skipped; on_map calls this again once it is
// mapped.
void clear_frame_input(GtkWindow* window) {
    GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
    if (!gdk_window || !GDK_IS_X11_WINDOW(gdk_window)) return;
    // The window manager replaces the frame at every map: one that is already gone must cost
    // nothing, where GDK's default would end the program on the error.
    GdkDisplay* display = gdk_window_get_display(gdk_window);
    // Errors raised between push and pop are discarded, so the X calls must stay inside this pair.
    gdk_x11_display_error_trap_push(display);
    platform::x11::clear_frame_input_shape(GDK_WINDOW_XDISPLAY(gdk_window), GDK_WINDOW_XID(gdk_window));
    gdk_x11_display_error_trap_pop_ignored(display);
}

// The window manager reparents a window each time it maps it: its new frame must let clicks
// through too.
gboolean on_map(GtkWidget* widget, GdkEvent*, gpointer user_data) {
    if (static_cast<Entry*>(user_data)->click_through) clear_frame_input(GTK_WINDOW(widget));
    // FALSE lets the event go on to GTK's own handling.
    return FALSE;
}

// Escape closes the annotation overlay even when its page cannot (still loading, or broken): the
// overlay covers the display and must never hold the user. The page sees the key as well.
gboolean on_annotation_key(GtkWidget*, GdkEventKey* event, gpointer user_data) {
    auto* entry = static_cast<Entry*>(user_data);
    if (event->keyval == GDK_KEY_Escape)
        entry->dispatcher->dispatch("stop_annotation", Json::object(), CallContext{std::string(entry->def->label)},
                                    [](Result<Json>) {});
    return FALSE;
}

const char* permission_kind(WebKitPermissionRequest* request) {
    if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
        auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
        if (webkit_user_media_permission_is_for_display_device(media)) return "屏幕共享";
        return webkit_user_media_permission_is_for_video_device(media) ? "摄像头" : "麦克风";
    }
    if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) return "媒体设备列表";
    return "其他";
}

// The page's address without its query or fragment, which never decide who is asking.
std::string page_address(WebKitWebView* view) {
    const char* uri = webkit_web_view_get_uri(view);
    std::string address = uri ? uri : "";
    return address.substr(0, address.find_first_of("?#"));
}

// Camera and microphone, and the list of devices, go to the camera bubble's own page without a
// prompt; every other request, and any request from another page or another address in the
// bubble's window, is refused and logged.
gboolean on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer user_data) {
    auto* entry = static_cast<Entry*>(user_data);
    const bool media_or_devices = (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request) &&
                                   !webkit_user_media_permission_is_for_display_device(
                                       WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request))) ||
                                  WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request);
    const std::string address = page_address(view);
    if (entry->def->label == platform::kCameraWindow && media_or_devices && address == entry->page_address) {
        webkit_permission_request_allow(request);
        return TRUE;
    }
    log::warn(targets::shell, std::string("已拒绝页面的") + permission_kind(request) + "权限请求: 窗口 " +
                                  std::string(entry->def->label) + "，地址 " + address);
    webkit_permission_request_deny(request);
    return TRUE;
}

}  // namespace

ShellWindows::ShellWindows(WebKitWebContext* context, PageConfig config)
    : m_context(context), m_config(std::move(config)) {
    for (const WindowDef& def : kWindows) {
        auto entry = std::make_unique<Entry>();
        entry->def = &def;
        m_entries.push_back(std::move(entry));
    }
}

// Destroying a window also destroys the view inside it. The entries are freed only after this
// body, so handlers that fire during destruction still find their user_data.
ShellWindows::~ShellWindows() {
    for (auto& entry : m_entries) {
        if (entry->window) gtk_widget_destroy(GTK_WIDGET(entry->window));
    }
}

void ShellWindows::start(const Dispatcher& dispatcher) {
    m_dispatcher = &dispatcher;
    for (auto& entry : m_entries)
        if (has(entry->def->flags, Flag::VisibleAtStart)) build(*entry);
}

WebKitWebView* ShellWindows::related_view(const Entry& entry) const {
    // The overlays share one web process: each costs a page rather than a process. The library
    // keeps its own, so that its editor's decoding and exports never hold up the bar's controls,
    // and because it draws without compositing while the overlays need it.
    if (!has(entry.def->flags, Flag::Transparent)) return nullptr;
    for (const auto& other : m_entries)
        if (other.get() != &entry && other->view && has(other->def->flags, Flag::Transparent)) return other->view;
    return nullptr;
}

void ShellWindows::build(Entry& entry) {
    if (entry.window) return;
    const WindowDef& def = *entry.def;
    entry.dispatcher = m_dispatcher;
    GdkScreen* screen = gdk_screen_get_default();
    GdkVisual* rgba = gdk_screen_get_rgba_visual(screen);
    // Without a compositor transparent pixels come out black: such windows stay opaque-capable
    // but their pages still draw their own transparent backgrounds.
    const bool composited = rgba && gdk_screen_is_composited(screen);
    const Flag f = def.flags;

    GtkWindow* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_title(window, std::string(def.title).c_str());
    gtk_window_set_default_size(window, def.width, def.height);
    if (def.min_width > 0) {
        GdkGeometry hints{};
        hints.min_width = def.min_width;
        hints.min_height = def.min_height;
        gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    }
    gtk_window_set_decorated(window, has(f, Flag::Decorated));
    gtk_window_set_resizable(window, TRUE);  // overlays are sized by the program; see set_size
    gtk_window_set_skip_taskbar_hint(window, has(f, Flag::SkipTaskbar));
    gtk_window_set_skip_pager_hint(window, has(f, Flag::SkipTaskbar));
    gtk_window_set_focus_on_map(window, has(f, Flag::FocusOnShow));
    gtk_window_set_keep_above(window, has(f, Flag::KeepAbove));
    if (has(f, Flag::Centred)) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    if (has(f, Flag::Transparent) && composited) {
        gtk_widget_set_visual(GTK_WIDGET(window), rgba);
        gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
    }

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(
        shell_object_script(def.label, m_config.media_base, composited ? Compositing::On : Compositing::Off).c_str(),
        WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
        WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, nullptr);
    g_signal_connect(content, "script-message-with-reply-received::vornel", G_CALLBACK(on_bridge_message), &entry);
    webkit_user_content_manager_register_script_message_handler(content, kWindowHandler);
    g_signal_connect(content, "script-message-received::vornelWindow", G_CALLBACK(on_window_message), &entry);
    connect_context_menu(content, window);

    WebKitWebView* related = related_view(entry);
    WebKitWebView* view = WEBKIT_WEB_VIEW(related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                                 "user-content-manager", content, nullptr)
                                                  : g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context,
                                                                 "user-content-manager", content, nullptr));
    g_object_unref(content);
    WebKitSettings* settings = webkit_web_view_get_settings(view);
    webkit_settings_set_enable_media_stream(settings, TRUE);
    // Tests only: WebKit's synthetic camera stands in where the machine has none.
    if (g_getenv("VORNEL_TEST_MOCK_CAMERA")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
    // Compositing on OpenGL delays a page's first paint where GL is software (measured under
    // Xvfb: the library's header on screen 3.1 s after launch with it, 1.5 s without), so the
    // opaque windows go without. The transparent ones cannot: without compositing WebKit lays
    // each repaint over the picture it kept from before instead of replacing it, so old
    // pixels stay (the set-up controls behind the recording pill, the picker's earlier
    // rectangles) and translucent ones darken with every repaint until the picker is black.
    webkit_settings_set_hardware_acceleration_policy(settings, has(f, Flag::Transparent)
                                                                   ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS
                                                                   : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    webkit_settings_set_enable_mediasource(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_developer_extras(settings, g_getenv("VORNEL_WEB_INSPECTOR") != nullptr);
    webkit_settings_set_enable_write_console_messages_to_stdout(settings, g_getenv("VORNEL_WEB_CONSOLE") != nullptr);
    if (has(f, Flag::Transparent)) {
        const GdkRGBA clear{0, 0, 0, 0};
        webkit_web_view_set_background_color(view, &clear);
    } else if (!def.background.empty()) {
        paint_background(window, view, def.background);
    }
    g_signal_connect(view, "permission-request", G_CALLBACK(on_permission), &entry);
    connect_external_links(view);
    connect_script_dialogs(view, window);

    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), &entry);
    g_signal_connect(window, "map-event", G_CALLBACK(on_map), &entry);
    // The recorder bar stays above the overlay and within reach through it. Only the overlay's
    // showing and focus raise the bar: a raise moves the bar, and its moves reshape the overlay.
    const auto reshape = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<ShellWindows*>(self)->keep_bar_reachable(BarRaise::No);
        return FALSE;
    };
    const auto raise = +[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
        static_cast<ShellWindows*>(self)->keep_bar_reachable(BarRaise::Yes);
        return FALSE;
    };
    if (def.label == platform::kAnnotationWindow) {
        g_signal_connect(window, "key-press-event", G_CALLBACK(on_annotation_key), &entry);
        g_signal_connect(window, "map-event", G_CALLBACK(raise), this);
        g_signal_connect(window, "focus-in-event", G_CALLBACK(raise), this);
        g_signal_connect(window, "configure-event", G_CALLBACK(reshape), this);
    } else if (def.label == platform::kRecorderWindow) {
        for (const char* signal : {"map-event", "unmap-event", "configure-event"})
            g_signal_connect(window, signal, G_CALLBACK(reshape), this);
    }
    entry.page_address = m_config.app_base + std::string(def.page);
    webkit_web_view_load_uri(view, entry.page_address.c_str());

    gtk_widget_show(GTK_WIDGET(view));
    if (has(f, Flag::VisibleAtStart)) gtk_widget_show(GTK_WIDGET(window));

    entry.window = window;
    entry.view = view;
}

// The overlay covers the display, the bar among it: the bar is raised above it (a window manager
// raises the overlay again when it is clicked), and the overlay takes no clicks where the bar
// lies, so "停止", "暂停" and "标注" answer however the two are stacked.
void ShellWindows::keep_bar_reachable(BarRaise raise) {
    Entry* overlay = find(platform::kAnnotationWindow);
    Entry* bar = find(platform::kRecorderWindow);
    if (!overlay || !bar || !overlay->window || !gtk_widget_get_mapped(GTK_WIDGET(overlay->window))) return;
    GdkWindow* overlay_window = gtk_widget_get_window(GTK_WIDGET(overlay->window));
    GdkWindow* bar_window = bar->window ? gtk_widget_get_window(GTK_WIDGET(bar->window)) : nullptr;
    const cairo_rectangle_int_t whole{0, 0, gdk_window_get_width(overlay_window), gdk_window_get_height(overlay_window)};
    cairo_region_t* input = cairo_region_create_rectangle(&whole);
    if (bar_window && gtk_widget_get_mapped(GTK_WIDGET(bar->window))) {
        int overlay_x = 0, overlay_y = 0, bar_x = 0, bar_y = 0;
        gdk_window_get_origin(overlay_window, &overlay_x, &overlay_y);
        gdk_window_get_origin(bar_window, &bar_x, &bar_y);
        const cairo_rectangle_int_t hole{bar_x - overlay_x, bar_y - overlay_y, gdk_window_get_width(bar_window),
                                         gdk_window_get_height(bar_window)};
        cairo_region_subtract_rectangle(input, &hole);
        if (raise == BarRaise::Yes) gdk_window_raise(bar_window);
    }
    gtk_widget_input_shape_combine_region(GTK_WIDGET(overlay->window), input);
    cairo_region_destroy(input);
    if (GDK_IS_X11_WINDOW(overlay_window)) {
        GdkDisplay* display = gdk_window_get_display(overlay_window);
        gdk_x11_display_error_trap_push(display);
        platform::x11::copy_input_shape_to_frame(GDK_WINDOW_XDISPLAY(overlay_window), GDK_WINDOW_XID(overlay_window));
        gdk_x11_display_error_trap_pop_ignored(display);
    }
}

void ShellWindows::broadcast(std::string_view name, const Json& payload) {
    const std::string script = shell_event_script(name, to_compact_json(payload));
    // A window made later reads the state it needs when its page loads.
    run_on_main([this, script] {
        for (const auto& entry : m_entries)
            if (entry->view)
                webkit_web_view_evaluate_javascript(entry->view, script.c_str(), -1, nullptr, nullptr, nullptr,
                                                    nullptr, nullptr);
    });
}

Status ShellWindows::open(std::string_view label) {
    Entry* entry = find(label);
    if (!entry) return make_error("窗口不存在: " + std::string(label));
    return run_on_main_and_wait([this, entry]() -> Status {
        build(*entry);
        return {};
    });
}

bool ShellWindows::is_open(std::string_view label) const {
    Entry* entry = find(label);
    return entry && entry->window;
}

// Linear search by label. The returned pointer belongs to m_entries. It can be called from other
// threads because the list does not change once create_all has finished.
ShellWindows::Entry* ShellWindows::find(std::string_view label) const {
    for (const auto& entry : m_entries)
        if (entry->def->label == label) return entry.get();
    return nullptr;
}

WebKitWebView* ShellWindows::view(std::string_view label) const {
    Entry* entry = find(label);
    return entry ? entry->view : nullptr;
}

GtkWindow* ShellWindows::window(std::string_view label) const {
    Entry* entry = find(label);
    return entry ? entry->window : nullptr;
}

template <class F>
Status ShellWindows::on_window(std::string_view label, Absent absent, F&& request) {
    Entry* entry = find(label);
    if (!entry) return {};  // a missing window is skipped
    return run_on_main_and_wait([&]() -> Status {
        if (!entry->window && absent == Absent::Skip) return {};
        build(*entry);
        request(entry->window);
        return {};
    });
}

bool ShellWindows::exists(std::string_view label) { return find(label) != nullptr; }

bool ShellWindows::is_visible(std::string_view label) const {
    Entry* entry = find(label);
    return entry && entry->window && gtk_widget_get_visible(GTK_WIDGET(entry->window));
}

Status ShellWindows::show(std::string_view label) {
    return on_window(label, Absent::Build, [](GtkWindow* w) { gtk_widget_show(GTK_WIDGET(w)); });
}

Status ShellWindows::hide(std::string_view label) {
    return on_window(label, Absent::Skip, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); });
}

Status ShellWindows::unminimize(std::string_view label) {
    return on_window(label, Absent::Skip, [](GtkWindow* w) { gtk_window_deiconify(w); });
}

Status ShellWindows::focus(std::string_view label) {
    return on_window(label, Absent::Build, [](GtkWindow* w) { gtk_window_present_with_time(w, GDK_CURRENT_TIME); });
}

Status ShellWindows::set_keep_above(std::string_view label, platform::KeepAbove keep_above) {
    return on_window(label, Absent::Build, [keep_above](GtkWindow* w) {
        gtk_window_set_keep_above(w, keep_above == platform::KeepAbove::On);
    });
}

Status ShellWindows::set_position(std::string_view label, int32_t x, int32_t y) {
    return on_window(label, Absent::Build, [x, y](GtkWindow* w) {
        const int scale = scale_of(w);
        gtk_window_move(w, x / scale, y / scale);
    });
}

Status ShellWindows::set_size(std::string_view label, uint32_t width, uint32_t height) {
    return on_window(label, Absent::Build, [width, height](GtkWindow* w) {
        const int scale = scale_of(w);
        const int logical_w = static_cast<int>(std::max<uint32_t>(1, width / scale));
        const int logical_h = static_cast<int>(std::max<uint32_t>(1, height / scale));
        gtk_window_resize(w, logical_w, logical_h);
    });
}

Status ShellWindows::set_click_through(std::string_view label) {
    Entry* entry = find(label);
    if (!entry) return {};
    return run_on_main_and_wait([this, entry]() -> Status {
        build(*entry);
        cairo_region_t* nothing = cairo_region_create();
        gtk_widget_input_shape_combine_region(GTK_WIDGET(entry->window), nothing);
        cairo_region_destroy(nothing);
        entry->click_through = true;
        clear_frame_input(entry->window);
        return {};
    });
}

Result<platform::MonitorInfo> ShellWindows::current_monitor(std::string_view label) {
    Entry* entry = find(label);
    if (!entry) return make_error("窗口不存在: " + std::string(label));
    return run_on_main_and_wait([this, entry]() -> Result<platform::MonitorInfo> {
        build(*entry);
        GtkWidget* widget = GTK_WIDGET(entry->window);
        gtk_widget_realize(widget);
        GdkWindow* gdk_window = gtk_widget_get_window(widget);
        GdkDisplay* display = gtk_widget_get_display(widget);
        GdkMonitor* monitor = gdk_window ? gdk_display_get_monitor_at_window(display, gdk_window) : nullptr;
        if (!monitor) return make_error("无法确定窗口所在显示器");
        GdkRectangle area;
        gdk_monitor_get_geometry(monitor, &area);
        const int scale = std::max(1, gdk_monitor_get_scale_factor(monitor));
        return platform::MonitorInfo{area.x * scale, area.y * scale, static_cast<uint32_t>(area.width * scale),
                                     static_cast<uint32_t>(area.height * scale), static_cast<double>(scale)};
    });
}

Result<platform::PixelSize> ShellWindows::outer_size(std::string_view label) {
    Entry* entry = find(label);
    if (!entry) return make_error("窗口不存在: " + std::string(label));
    return run_on_main_and_wait([this, entry]() -> Result<platform::PixelSize> {
        build(*entry);
        GtkWindow* w = entry->window;
        const int scale = scale_of(w);
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(w));
        int width = 0, height = 0;
        if (gdk_window && gtk_widget_get_mapped(GTK_WIDGET(w))) {
            GdkRectangle frame;
            gdk_window_get_frame_extents(gdk_window, &frame);
            width = frame.width;
            height = frame.height;
        } else {
            gtk_window_get_size(w, &width, &height);
        }
        return platform::PixelSize{static_cast<uint32_t>(width * scale), static_cast<uint32_t>(height * scale)};
    });
}

Result<std::string> ShellWindows::page_url(std::string_view label) {
    Entry* entry = find(label);
    if (!entry) return make_error("窗口不存在: " + std::string(label));
    return run_on_main_and_wait([entry]() -> Result<std::string> {
        if (!entry->view) return make_error("页面尚未载入");
        const char* uri = webkit_web_view_get_uri(entry->view);
        if (!uri) return make_error("页面尚未载入");
        return std::string(uri);
    });
}

}  // namespace vornel::shell
