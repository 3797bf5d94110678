/*
 * Answers JSON requests, one per line, on a local socket so that a test can drive the running
 * windows. A dedicated thread serves one client at a time and passes each request to handle, which
 * posts work on windows, commands and the tray to the main loop and waits for a future. The event
 * log needs no main loop: record_event fills it and a request copies it, both under
 * m_events_mutex. On shutdown m_alive turns queued jobs into no-ops, m_stopping ends waits for
 * them, and a pipe wakes the thread out of poll.
 */
#include "shell/test_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fcntl.h>

#include <chrono>
#include <cstring>
#include <future>

#include "base/file_io.h"
#include "base/worker_pool.h"
#include "shell/main_loop.h"
#include "shell/shell_windows.h"
#include "shell/window_table.h"

namespace vornel::shell {

namespace {

constexpr size_t kEventsKept = 500;

// Bounds how late await notices m_stopping, and so how long the destructor's join can be held up
// by a pending answer.
constexpr auto kQuitCheck = std::chrono::milliseconds(50);

// Starts the page's function on the main loop; the answer comes once its promise settles.
std::future<Json> eval_in_page(WebKitWebView* view, const std::string& body, std::shared_ptr<bool> alive) {
    // Once this function returns, only the queued job, and later the callback, own the promise. If
    // the job is dropped or finds `alive` false, the last owner goes, the future reports a broken
    // promise and await returns nullopt.
    auto promise = std::make_shared<std::promise<Json>>();
    auto answer = promise->get_future();
    run_on_main([view, body, promise, alive] {
        if (!*alive) return;
        // Carries a share of the promise through the C callback's plain pointer; the callback
        // deletes it on success and failure alike.
        auto* holder = new std::shared_ptr<std::promise<Json>>(promise);
        webkit_web_view_call_async_javascript_function(
            view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer user_data) {
                auto* held = static_cast<std::shared_ptr<std::promise<Json>>*>(user_data);
                GError* error = nullptr;
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                if (!value) {
                    (*held)->set_value(Json{{"ok", false}, {"error", error ? error->message : "failed"}});
                    if (error) g_error_free(error);
                } else {
                    Json out = nullptr;
                    // A body that returns nothing gives undefined, which JSON cannot express, so
                    // the answer's value stays null.
                    if (!jsc_value_is_undefined(value)) {
                        char* text = jsc_value_to_json(value, 0);
                        out = Json::parse(text ? text : "null", nullptr, false);
                        g_free(text);
                    }
                    g_object_unref(value);
                    (*held)->set_value(Json{{"ok", true}, {"value", out}});
                }
                delete held;
            },
            holder);
    });
    return answer;
}

}  // namespace

TestControl::TestControl(std::string socket_path, ShellWindows& windows, const Dispatcher& dispatcher, TrayItem tray)
    : m_path(std::move(socket_path)), m_windows(windows), m_dispatcher(dispatcher), m_tray(std::move(tray)) {
    m_listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, m_path.c_str(), sizeof address.sun_path - 1);
    // bind fails on a path that already exists, so a file left by an earlier run has to go first.
    remove_quietly(m_path);
    // The socket file takes its permissions from the umask at bind. The mask belongs to the whole
    // process, so it is put back straight after.
    const mode_t old_mask = ::umask(077);
    const bool bound = ::bind(m_listen_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                       ::listen(m_listen_fd, 4) == 0;
    ::umask(old_mask);
    if (!bound || ::pipe2(m_wake, O_CLOEXEC) != 0) {
        ::close(m_listen_fd);
        m_listen_fd = -1;
        return;
    }
    // Started last, because serve uses the socket and the pipe without checking them. After a
    // failed setup no thread exists and the destructor skips the join.
    m_thread = std::thread([this] {
        set_thread_name("vornel-control");
        serve();
    });
}

TestControl::~TestControl() {
    // Jobs still queued for the main loop must not touch what goes now.
    *m_alive = false;
    // Must come before the join: the thread may be waiting for a job that the main loop cannot run
    // while it is in this destructor.
    m_stopping = true;
    // The byte is never read, so the pipe stays readable and ends the client loop first, then the
    // accept loop.
    if (m_wake[1] >= 0) write_all(m_wake[1], "x");
    if (m_thread.joinable()) m_thread.join();
    for (int fd : {m_listen_fd, m_wake[0], m_wake[1]})
        if (fd >= 0) ::close(fd);
    remove_quietly(m_path);
}

void TestControl::record_event(std::string_view name, const Json& payload) {
    std::lock_guard lock(m_events_mutex);
    m_events.push_back(Json{{"event", name}, {"payload", payload}});
    if (m_events.size() > kEventsKept) m_events.pop_front();
}

void TestControl::serve() {
    while (true) {
        pollfd fds[2] = {{m_listen_fd, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) continue;
        // Checked before accepting, so quitting wins over a client that is already waiting.
        if (fds[1].revents) return;
        const int client = ::accept4(m_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string pending;
        char buffer[4096];
        ssize_t n;
        // A connected client must not hold up the program's exit.
        const auto readable = [&] {
            pollfd waits[2] = {{client, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
            // A hang-up also ends this poll; the read that follows then returns 0 and the client
            // is closed.
            while (::poll(waits, 2, -1) < 0) {}
            return waits[1].revents == 0;
        };
        while (readable() && (n = ::read(client, buffer, sizeof buffer)) > 0) {
            pending.append(buffer, static_cast<size_t>(n));
            size_t newline;
            // One read may hold several requests or part of one: after `{"op":"events"}\n{"op"`
            // the first is answered and `{"op"` waits in `pending` for the rest of its line.
            while ((newline = pending.find('\n')) != std::string::npos) {
                // Parsing does not throw here; malformed text gives a value that is not an object,
                // so it is answered with "bad request" and the connection stays open.
                const Json request = Json::parse(pending.substr(0, newline), nullptr, false);
                pending.erase(0, newline + 1);
                const Json answer = request.is_object() ? handle(request) : Json{{"ok", false}, {"error", "bad request"}};
                write_all(client, to_compact_json(answer) + "\n");
            }
        }
        ::close(client);
    }
}

template <class T>
std::optional<T> TestControl::await(std::future<T>& answer) const {
    while (answer.wait_for(kQuitCheck) != std::future_status::ready)
        if (m_stopping) return std::nullopt;
    try {
        return answer.get();
    } catch (const std::future_error&) {  // a job dropped unrun by a main loop going away
        return std::nullopt;
    }
}

template <class F>
auto TestControl::on_main(F job) -> std::optional<std::invoke_result_t<F>> {
    // A packaged_task can't be copied, so the posted job shares it by pointer. This frame keeps a
    // share too, so a skipped job breaks no promise here and the wait ends through m_stopping.
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<F>()>>(std::move(job));
    auto answer = task->get_future();
    run_on_main([task, alive = m_alive] {
        if (*alive) (*task)();
    });
    return await(answer);
}

Json TestControl::handle(const Json& request) {
    const Json quitting{{"ok", false}, {"error", "quitting"}};
    const std::string op = request.value("op", "");
    const std::string label = request.value("window", std::string(platform::kLibraryWindow));
    if (op == "eval") {
        const auto view = on_main([this, label] { return m_windows.view(label); });
        // Two levels of absence: an empty optional means quitting, a null pointer inside it means
        // no such window or one not made yet.
        if (!view) return quitting;
        if (!*view) return Json{{"ok", false}, {"error", "no window " + label}};
        auto answer = eval_in_page(*view, request.value("js", ""), m_alive);
        return await(answer).value_or(quitting);
    }
    if (op == "windows") {
        // One job reads all windows, so the list is a single moment's state. Unmade ones get their
        // title from the table and no geometry.
        return on_main([this] {
            Json list = Json::array();
            for (const WindowDef& def : kWindows) {
                GtkWindow* window = m_windows.window(def.label);
                if (!window) {
                    list.push_back(Json{{"label", def.label}, {"title", def.title}, {"made", false},
                                        {"visible", false}});
                    continue;
                }
                int x = 0, y = 0, w = 0, h = 0;
                gtk_window_get_position(window, &x, &y);
                gtk_window_get_size(window, &w, &h);
                list.push_back(Json{{"label", def.label}, {"title", gtk_window_get_title(window)}, {"made", true},
                                    {"visible", gtk_widget_get_visible(GTK_WIDGET(window)) == TRUE},
                                    {"x", x}, {"y", y}, {"width", w}, {"height", h}});
            }
            return Json{{"ok", true}, {"value", list}};
        }).value_or(quitting);
    }
    if (op == "open") {
        const auto opened = on_main([this, label] { return m_windows.open(label); });
        if (!opened) return quitting;
        return *opened ? Json{{"ok", true}, {"value", nullptr}} : Json{{"ok", false}, {"error", opened->error()}};
    }
    if (op == "call") {
        // The reply may come from the main loop after this thread gave up: it owns its promise.
        auto promise = std::make_shared<std::promise<Result<Json>>>();
        auto answer = promise->get_future();
        const Json args = request.contains("args") ? request["args"] : Json::object();
        // Only starts the command, whose reply may come later, so `answer` is awaited separately.
        // If this wait gave up for quitting, the next one does too.
        on_main([this, cmd = request.value("cmd", ""), args, label, promise] {
            m_dispatcher.dispatch(cmd, args, CallContext{label},
                                  [promise](Result<Json> r) { promise->set_value(std::move(r)); });
            return true;
        });
        const auto result = await(answer);
        if (!result) return quitting;
        return *result ? Json{{"ok", true}, {"value", **result}} : Json{{"ok", false}, {"error", result->error()}};
    }
    if (op == "events") {
        std::lock_guard lock(m_events_mutex);
        Json list = Json::array();
        // Copied, not drained: asking again returns the same events until newer ones push them
        // out.
        for (const Json& event : m_events) list.push_back(event);
        return Json{{"ok", true}, {"value", list}};
    }
    if (op == "tray") {
        const std::string item = request.value("item", "");
        // The job returns a dummy true because on_main wraps the result in an optional, which
        // cannot hold void.
        if (!on_main([this, item] {
                m_tray(item);
                return true;
            })) return quitting;
        return Json{{"ok", true}, {"value", nullptr}};
    }
    return Json{{"ok", false}, {"error", "unknown op " + op}};
}

}  // namespace vornel::shell
