#include "cli/cli.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/file_io.h"
#include "base/log.h"
#include "base/paths.h"
#include "base/text.h"
#include "cli/help.h"
#include "core/app.h"
#include "core/bridge/bridge_types.h"
#include "core/projects/media_protocol.h"
#include "core/projects/project_files.h"
#include "core/projects/project_store.h"
#include "core/recorder/capture_geometry.h"
#include "platform/headless.h"
#include "platform/linux/desktop_platform.h"
#include "platform/windows.h"

namespace vornel::cli {

namespace {

// A face's usage after a wrong argument.
void usage_error(std::string_view face) { std::fputs(face_help(face).c_str(), stderr); }

// The command line has no windows or dialogs, but records and lists sources on the desktop it
// runs on when there is one.
struct CliPlatform {
    platform::HeadlessPlatform headless;
    platform::DesktopPlatform desktop = platform::DesktopPlatform::open();

    platform::Displays& displays() {
        return desktop.displays ? static_cast<platform::Displays&>(*desktop.displays) : headless.displays;
    }
    PlatformServices services() {
        return {headless.windows, headless.dialogs, headless.files, displays(), desktop.capture.get(),
                desktop.audio.get()};
    }
};

// What the user would answer in the dialogs, given as options since there are no windows.
struct DialogAnswers {
    std::optional<fs::path> save_as;
    std::optional<bool> replace;
};

// The App as the command line builds it.
struct CliApp {
    explicit CliApp(const DialogAnswers& answers = {}) {
        platform.headless.dialogs.save_answer = answers.save_as;
        platform.headless.dialogs.confirm_answer = answers.replace;
    }

    CliPlatform platform;
    App app{platform.services()};
};

enum class OptionRead { NotMine, Taken, Bad };

// Takes "--save-as PATH" or "--replace yes|no" at args[i], each at most once. A relative path
// is taken from the current folder, as a save dialog would give it whole. Bad: the message is
// printed.
OptionRead read_dialog_answer(const std::vector<std::string>& args, size_t& i, DialogAnswers& answers) {
    const std::string& option = args[i];
    if (option != "--save-as" && option != "--replace") return OptionRead::NotMine;
    const std::string* value = i + 1 < args.size() ? &args[i + 1] : nullptr;
    if (option == "--save-as") {
        std::error_code ec;
        const fs::path path = value && !value->empty() ? fs::absolute(*value, ec) : fs::path();
        if (path.empty() || ec || answers.save_as) {
            std::fputs("--save-as 应为一个文件路径，且只能给一次\n", stderr);
            return OptionRead::Bad;
        }
        answers.save_as = path;
    } else {
        if (!value || (*value != "yes" && *value != "no") || answers.replace) {
            std::fputs("--replace 应为 yes 或 no，且只能给一次\n", stderr);
            return OptionRead::Bad;
        }
        answers.replace = *value == "yes";
    }
    ++i;
    return OptionRead::Taken;
}

enum class LineRead { Line, TooLong, End };

// The next line without its newline. A line past kMaxRequestBytes is read to its end and
// dropped, so that it costs neither the memory nor the time of holding it.
LineRead read_request_line(std::streambuf& in, std::string& line) {
    line.clear();
    bool too_long = false;
    for (int c = in.sbumpc(); c != std::char_traits<char>::eof(); c = in.sbumpc()) {
        if (c == '\n') return too_long ? LineRead::TooLong : LineRead::Line;
        if (line.size() < kMaxRequestBytes) line += static_cast<char>(c);
        else too_long = true;
    }
    if (too_long) return LineRead::TooLong;
    return line.empty() ? LineRead::End : LineRead::Line;
}

std::string window_choices() {
    std::string labels;
    for (std::string_view label : platform::kWindowLabels) labels += (labels.empty() ? "" : "、") + std::string(label);
    return "应为 " + labels + " 之一";
}

// One of the shell's window labels, as the calls of that window's page would carry.
Result<std::string> known_window(const std::string& label) {
    const auto& labels = platform::kWindowLabels;
    if (std::find(std::begin(labels), std::end(labels), label) != std::end(labels)) return label;
    return make_error("未知窗口 " + shorten_utf8(label, 64) + "：" + window_choices());
}

void write_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int run_call(const std::vector<std::string>& args) {
    std::string command;
    std::string json_text;
    std::string window(platform::kLibraryWindow);
    DialogAnswers answers;
    for (size_t i = 0; i < args.size(); ++i) {
        const OptionRead answer = read_dialog_answer(args, i, answers);
        if (answer == OptionRead::Bad) return 2;
        if (answer == OptionRead::Taken) continue;
        if (args[i] == "--window" && i + 1 < args.size()) {
            auto known = known_window(args[++i]);
            if (!known) {
                write_line(known.error());
                return 2;
            }
            window = *known;
        } else if (command.empty()) {
            command = args[i];
        } else if (json_text.empty()) {
            json_text = args[i];
        } else {
            usage_error("call");
            return 2;
        }
    }
    if (command.empty()) {
        usage_error("call");
        return 2;
    }
    Json call_args = Json::object();
    if (!json_text.empty()) {
        auto parsed = parse_json(json_text);
        if (!parsed) {
            write_line("参数不是有效的 JSON: " + parsed.error());
            return 1;
        }
        call_args = std::move(parsed).value();
    }
    CliApp cli(answers);
    const auto result = cli.app.dispatcher.call(command, call_args, CallContext{window});
    if (!result) {
        write_line(result.error());
        return 1;
    }
    write_line(to_compact_json(*result));
    return 0;
}

int g_stop_pipe[2] = {-1, -1};

// SIGINT (Ctrl+C), SIGTERM and SIGHUP (the terminal closed) as bytes on a pipe, so that the
// stop is orderly. A handler, not blocked signals: threads that libraries start before main
// (JavaScriptCore's) block nothing, and a signal taken there would end the process mid-way.
class StopSignals {
public:
    StopSignals() {
        if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
        struct sigaction action {};
        action.sa_handler = [](int signal_number) {
            const int saved = errno;
            const char byte = static_cast<char>(signal_number);
            (void)!::write(g_stop_pipe[1], &byte, 1);
            errno = saved;
        };
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;  // a read of the requests goes on undisturbed
        for (const int signal_number : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal_number, &action, nullptr);
    }
    // Thread-safe. The signal received within `timeout_ms` (-1: no limit), else 0; wake() and
    // an interrupted wait give 0 too.
    int wait(int timeout_ms) const {
        pollfd readable{g_stop_pipe[0], POLLIN, 0};
        if (::poll(&readable, 1, timeout_ms) <= 0) return 0;
        char byte = 0;
        return ::read(g_stop_pipe[0], &byte, 1) == 1 ? byte : 0;
    }
    void wake() const {
        const char zero = 0;
        (void)!::write(g_stop_pipe[1], &zero, 1);
    }
};

// Ends the session on a stop signal as the desktop program ends: the export in progress is
// aborted (its encoder stopped and waited for, its hidden files removed), then the process goes
// at once, whatever request it was reading or waiting for. Quiet once the session has ended.
class SessionStopper {
public:
    SessionStopper(ExportState& exports, const StopSignals& signals)
        : m_signals(signals), m_thread([this, &exports] {
              int signal_number = 0;
              while (!m_ended && (signal_number = m_signals.wait(-1)) == 0) {}
              if (m_ended) return;
              exports.shut_down();
              std::fprintf(stderr, "收到信号（%s），会话结束，进行中的导出已取消\n", strsignal(signal_number));
              std::fflush(stdout);
              std::_Exit(128 + signal_number);
          }) {}
    ~SessionStopper() {
        m_ended = true;
        m_signals.wake();
        m_thread.join();
    }
    SessionStopper(const SessionStopper&) = delete;
    SessionStopper& operator=(const SessionStopper&) = delete;

private:
    const StopSignals& m_signals;
    std::atomic<bool> m_ended{false};
    std::thread m_thread;
};

int run_session(const std::vector<std::string>& options) {
    DialogAnswers answers;
    for (size_t i = 0; i < options.size(); ++i) {
        const OptionRead answer = read_dialog_answer(options, i, answers);
        if (answer == OptionRead::Bad) return 2;
        if (answer == OptionRead::NotMine) {
            usage_error("session");
            return 2;
        }
    }
    const StopSignals stop_signals;
    CliApp cli(answers);
    App& app = cli.app;
    const SessionStopper stopper(app.exports, stop_signals);
    std::mutex out_mutex;
    const auto emit_line = [&](const Json& line) {
        std::lock_guard lock(out_mutex);
        write_line(to_compact_json(line));
    };
    app.events.subscribe([&](std::string_view name, const Json& payload) {
        emit_line(Json{{"event", name}, {"payload", payload}});
    });

    std::string line;
    for (LineRead read; (read = read_request_line(*std::cin.rdbuf(), line)) != LineRead::End;) {
        if (read == LineRead::TooLong) {
            emit_line(Json{{"ok", false}, {"error", kRequestTooLong}});
            continue;
        }
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        auto parsed = parse_json(line);
        if (!parsed) {
            emit_line(Json{{"ok", false}, {"error", "请求不是有效的 JSON: " + parsed.error()}});
            continue;
        }
        Json request = std::move(parsed).value();
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            emit_line(Json{{"ok", false}, {"error", "请求缺少 cmd"}});
            continue;
        }
        const Json args = request.value("args", Json::object());
        const Json window_json = request.value("window", Json(nullptr));
        // A window that is no text must not pass as the library, which may do the most.
        const auto window = window_json.is_null()      ? Result<std::string>(std::string(platform::kLibraryWindow))
                            : window_json.is_string() ? known_window(window_json.get<std::string>())
                                                      : Result<std::string>(make_error("请求的 window 不是文本：" + window_choices()));
        if (!window) {
            emit_line(Json{{"ok", false}, {"error", window.error()}});
            continue;
        }
        // Answers come in request order: each call is awaited before the next line is read.
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        app.dispatcher.dispatch(request["cmd"].get<std::string>(), args, CallContext{*window},
                                [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
        const Result<Json> result = future.get();
        emit_line(result ? Json{{"ok", true}, {"value", *result}} : Json{{"ok", false}, {"error", result.error()}});
    }
    return 0;
}

// Copies the answer's body from its file into `out`, a piece at a time.
Status copy_body(const MediaFileResponse& response, int out) {
    std::string buffer(1 << 20, '\0');
    for (uint64_t copied = 0; copied < response.length;) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(buffer.size(), response.length - copied));
        const ssize_t n = ::pread(response.file.get(), buffer.data(), want, static_cast<off_t>(response.offset + copied));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return make_error("读取失败: " + errno_text(errno));
        if (n == 0) return make_error("文件在读取时变短了");
        if (const int err = write_all(out, std::string_view(buffer.data(), static_cast<size_t>(n))))
            return make_error(errno_text(err));
        copied += static_cast<uint64_t>(n);
    }
    return {};
}

// The output is the very file answered (the same file however it is named, also through a link).
bool is_source(const MediaFileResponse& response, const fs::path& out) {
    struct stat source {}, target {};
    return ::fstat(response.file.get(), &source) == 0 && ::stat(out.c_str(), &target) == 0 &&
           same_file(source, target);
}

int run_media(const std::vector<std::string>& args) {
    std::string url;
    std::optional<std::string> range;
    std::string out_file;
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--range" && i + 1 < args.size()) range = args[++i];
        else if (args[i] == "--out" && i + 1 < args.size()) out_file = args[++i];
        else if (url.empty()) url = args[i];
        else {
            usage_error("media");
            return 2;
        }
    }
    if (url.empty()) {
        usage_error("media");
        return 2;
    }
    // Sent from the file, so that a saved file is never cut at what one answer holds in memory.
    const MediaFileResponse response = open_media_request(projects_root(), MediaRequest{media_url_path(url), range});
    const int status = response.head.status;
    if (!response.file) {
        std::fprintf(stderr, "读取 %s 失败（HTTP %d）%s\n", url.c_str(), status, out_file.empty() ? "" : "，未写入文件");
    } else if (!out_file.empty()) {
        // Replaced only once the whole body is in a file beside it: a failure leaves it as it was.
        if (is_source(response, out_file)) {
            std::fprintf(stderr, "--out %s 就是要读取的文件，不能写入它本身\n", out_file.c_str());
            return 1;
        }
        if (Status saved = replace_file_with(out_file, [&](int fd) { return copy_body(response, fd); }); !saved) {
            std::fprintf(stderr, "无法写入 %s: %s\n", out_file.c_str(), saved.error().c_str());
            return 1;
        }
    }
    std::string head = std::to_string(status) + "\n";
    for (const auto& [name, value] : response.head.headers) head += name + ": " + value + "\n";
    std::fwrite(head.data(), 1, head.size(), stdout);
    return response.file ? 0 : 1;
}

constexpr double kMaxRecordSeconds = 24 * 60 * 60;

// "X,Y,W,H": four whole numbers, none negative, the width and height above 0. Bad: the message is
// printed.
std::optional<Json> parse_crop(std::string_view text) {
    uint32_t v[4];
    size_t at = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t comma = i < 3 ? text.find(',', at) : text.size();
        const auto number = comma == std::string_view::npos ? std::nullopt
                                                            : parse_whole_number<uint32_t>(text.substr(at, comma - at));
        if (!number) {
            std::fputs("--crop 应为 X,Y,W,H：四个不小于 0 的整数\n", stderr);
            return std::nullopt;
        }
        v[i] = *number;
        at = comma + 1;
    }
    if (const Status sized = recorder::check_crop_size({v[0], v[1], v[2], v[3]}); !sized) {
        std::fprintf(stderr, "--crop: %s\n", sized.error().c_str());
        return std::nullopt;
    }
    return Json{{"x", v[0]}, {"y", v[1]}, {"width", v[2]}, {"height", v[3]}};
}

int run_record(const std::vector<std::string>& args) {
    Json start = Json::object();
    double seconds = -1;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        const bool has_value = i + 1 < args.size();
        if (arg == "--source" && has_value) start["sourceId"] = args[++i];
        else if (arg == "--fps" && has_value) {
            const auto fps = parse_whole_number<uint32_t>(args[++i]);
            if (!fps || *fps == 0) {
                std::fputs("--fps 应为正整数\n", stderr);
                return 2;
            }
            start["fps"] = *fps;
        } else if (arg == "--seconds" && has_value) {
            const auto value = parse_whole_number<double>(args[++i]);
            if (!value || !(*value > 0 && *value <= kMaxRecordSeconds)) {
                std::fputs("--seconds 应为大于 0、不超过 86400 的秒数\n", stderr);
                return 2;
            }
            seconds = *value;
        } else if (arg == "--no-system-audio") start["systemAudio"] = false;
        else if (arg == "--mic" && has_value) start["micDevice"] = args[++i];
        else if (arg == "--crop" && has_value) {
            auto crop = parse_crop(args[++i]);
            if (!crop) return 2;
            start["crop"] = *crop;
        } else {
            usage_error("record");
            return 2;
        }
    }
    if (!start.contains("sourceId")) {
        usage_error("record");
        return 2;
    }

    // The terminal closing finishes the recording all the same.
    const StopSignals stop_signals;
    CliApp cli;
    const auto started = cli.app.dispatcher.call("start_recording", start, CallContext{std::string(platform::kLibraryWindow)});
    if (!started) {
        std::fprintf(stderr, "%s\n", started.error().c_str());
        return 1;
    }
    const std::string project_id = (*started)["projectId"];
    std::fprintf(stderr, "正在录制 %s …（Ctrl+C 结束）\n", project_id.c_str());

    recorder::RecorderController& controller = cli.app.recorder;
    // Until the time is up (on the recording's own clock, which started before the start
    // returned), a stop signal, or the display going away: each stops and saves the recording.
    bool display_lost = false;
    while (!(display_lost = platform::display_lost())) {
        double step = 0.05;
        if (seconds >= 0) {
            const double left = seconds - controller.state()["elapsedSecs"].get<double>();
            if (left <= 0) break;
            step = std::min(left, step);
        }
        if (stop_signals.wait(static_cast<int>(std::ceil(step * 1000))) > 0) break;
    }

    if (auto stopped = controller.stop(); !stopped) {
        std::fprintf(stderr, "%s\n", stopped.error().c_str());
        return 1;
    }
    controller.wait_for_finalisation();
    const Json state = controller.state();
    if (state["phase"] == "failed") {
        std::fprintf(stderr, "%s\n", state["error"].get<std::string>().c_str());
        return 1;
    }
    const auto folder = resolve_project_dir(project_id);
    std::printf("%s\n%s\n", project_id.c_str(), folder ? folder->c_str() : "");
    // What a busy machine cost the picture: frames left out, and places that show the one before again.
    const auto manifest = folder ? read_manifest(*folder / project_files::kManifest)
                                 : Result<ProjectManifest>(make_error(std::string(kProjectNotFound)));
    if (manifest) {
        const CaptureInfo& c = manifest->capture;
        std::fprintf(stderr, "已保存 %llu 帧（%.1f 秒）：丢弃 %llu 帧，重复 %llu 帧\n",
                     static_cast<unsigned long long>(c.frames_encoded), c.duration_secs,
                     static_cast<unsigned long long>(c.frames_dropped),
                     static_cast<unsigned long long>(c.frames_repeated));
    }
    if (display_lost) {
        std::fputs("显示连接已断开（X 服务器已退出），录制已提前结束并保存\n", stderr);
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<InstanceRequest> desktop_request(int argc, char** argv) {
    if (argc > 2) return std::nullopt;
    return launch_request(argc == 2 ? std::optional<std::string_view>(argv[1]) : std::nullopt);
}

int run(int argc, char** argv) {
    const std::string verb = argc > 1 ? argv[1] : "";
    const std::vector<std::string> rest(argv + std::min(argc, 2), argv + argc);
    const bool asks_help = verb == "--help" || verb == "-h" || verb == "help";
    // "vornel help FACE" is "vornel FACE --help".
    const std::string face = asks_help && !rest.empty() ? rest[0] : verb;
    if (asks_help && rest.empty()) {
        std::fputs(general_help().c_str(), stdout);
        return 0;
    }
    if (verb == "--version" || verb == "-V") {
        std::fputs(version_text().c_str(), stdout);
        return 0;
    }
    if (!known_face(face)) {
        // A desktop option with more after it, or a word that is no face.
        std::fprintf(stderr, "%s %s\n", face.starts_with("-") ? "未知的选项或多余的参数:" : "未知的命令:",
                     shorten_utf8(face, 64).c_str());
        std::fputs("用 vornel --help 查看用法\n", stderr);
        return 2;
    }
    if (asks_help) {
        std::fputs(face_help(face).c_str(), stdout);
        return 0;
    }
    if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
        std::fputs(face_help(verb).c_str(), stdout);
        return 0;
    }
    if (verb == "bridge-types") {
        if (!rest.empty()) {
            usage_error(verb);
            return 2;
        }
        std::fputs(bridge_typescript().c_str(), stdout);
        return 0;
    }
    log::install(log::Stream::Stderr);
    if (verb == "call") return run_call(rest);
    if (verb == "session") return run_session(rest);
    if (verb == "record") return run_record(rest);
    return run_media(rest);
}

}  // namespace vornel::cli
