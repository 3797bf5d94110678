#include "cli/cli.h"

#include <cstdio>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/app.h"
#include "core/bridge_types.h"
#include "core/log.h"
#include "core/media_protocol.h"
#include "core/paths.h"
#include "platform/headless.h"

namespace vornel::cli {

namespace {

constexpr const char* kUsage =
    "用法:\n"
    "  vornel call COMMAND ['{json 参数}'] [--window LABEL]\n"
    "  vornel session            （标准输入每行一个 {\"cmd\",\"args\",\"window\"} 请求）\n"
    "  vornel media URL [--range VALUE] [--out FILE]\n";

PlatformServices services_of(platform::HeadlessPlatform& p) { return {p.windows, p.dialogs, p.files, p.displays}; }

void write_line(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int run_call(const std::vector<std::string>& args) {
    std::string command;
    std::string json_text;
    std::string window(kLibraryWindow);
    for (size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--window" && i + 1 < args.size()) {
            window = args[++i];
        } else if (command.empty()) {
            command = args[i];
        } else if (json_text.empty()) {
            json_text = args[i];
        } else {
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (command.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Json call_args = Json::object();
    if (!json_text.empty()) {
        try {
            call_args = Json::parse(json_text);
        } catch (const Json::parse_error& e) {
            write_line(std::string("参数不是有效的 JSON: ") + e.what());
            return 1;
        }
    }
    platform::HeadlessPlatform platform;
    App app(services_of(platform));
    const auto result = app.dispatcher.call(command, call_args, CallContext{window});
    if (!result) {
        write_line(result.error());
        return 1;
    }
    write_line(to_compact_json(*result));
    return 0;
}

int run_session() {
    platform::HeadlessPlatform platform;
    App app(services_of(platform));
    std::mutex out_mutex;
    const auto emit_line = [&](const Json& line) {
        std::lock_guard lock(out_mutex);
        write_line(to_compact_json(line));
    };
    app.events.subscribe([&](std::string_view name, const Json& payload) {
        emit_line(Json{{"event", name}, {"payload", payload}});
    });

    std::string line;
    while (std::getline(std::cin, line)) {
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        Json request;
        try {
            request = Json::parse(line);
        } catch (const Json::parse_error& e) {
            emit_line(Json{{"ok", false}, {"error", std::string("请求不是有效的 JSON: ") + e.what()}});
            continue;
        }
        if (!request.is_object() || !request.contains("cmd") || !request["cmd"].is_string()) {
            emit_line(Json{{"ok", false}, {"error", "请求缺少 cmd"}});
            continue;
        }
        const Json args = request.value("args", Json::object());
        const Json window_json = request.value("window", Json(std::string(kLibraryWindow)));
        const std::string window = window_json.is_string() ? window_json.get<std::string>() : std::string(kLibraryWindow);
        // Answers come in request order: each call is awaited before the next line is read.
        std::promise<Result<Json>> answer;
        auto future = answer.get_future();
        app.dispatcher.dispatch(request["cmd"].get<std::string>(), args, CallContext{window},
                                [&answer](Result<Json> r) { answer.set_value(std::move(r)); });
        const Result<Json> result = future.get();
        emit_line(result ? Json{{"ok", true}, {"value", *result}} : Json{{"ok", false}, {"error", result.error()}});
    }
    return 0;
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
            std::fputs(kUsage, stderr);
            return 2;
        }
    }
    if (url.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const MediaResponse response = handle_media_request(projects_root(), MediaRequest{media_url_path(url), range});
    std::string head = std::to_string(response.status) + "\n";
    for (const auto& [name, value] : response.headers) head += name + ": " + value + "\n";
    std::fwrite(head.data(), 1, head.size(), stdout);
    if (!out_file.empty()) {
        std::ofstream out(out_file, std::ios::binary | std::ios::trunc);
        out.write(response.body.data(), static_cast<std::streamsize>(response.body.size()));
        if (!out) {
            std::fprintf(stderr, "无法写入 %s\n", out_file.c_str());
            return 1;
        }
    }
    return 0;
}

}  // namespace

int run(int argc, char** argv) {
    if (argc < 2) return -1;
    const std::string verb = argv[1];
    const std::vector<std::string> rest(argv + 2, argv + argc);
    if (verb == "bridge-types") {
        std::fputs(bridge_typescript().c_str(), stdout);
        return 0;
    }
    if (verb != "call" && verb != "session" && verb != "media") {
        if (verb == "--help" || verb == "-h" || verb == "help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        return -1;
    }
    log::install(log::Stream::Stderr);
    if (verb == "call") return run_call(rest);
    if (verb == "session") return run_session();
    return run_media(rest);
}

}  // namespace vornel::cli
