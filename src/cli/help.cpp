/*
 * Assembles the help and version texts as strings and leaves the printing to the caller. What is
 * said about a face comes from kFaces: general_help walks that table twice, first for the usage
 * lines and then for the full blocks, while face_help looks up one row. The list under `call` is
 * read from the command table, so a new command shows up there with no edit here.
 */
#include "cli/help.h"

#include "cli/build_info.h"
#include "core/bridge/command_table.h"
#include "core/instance_protocol.h"

namespace vornel::cli {

namespace {

// The views point at string literals, so the table is built at compile time and a view taken from
// it stays valid for the whole run.
struct Face {
    std::string_view name;
    std::string_view arguments;  // the usage after "vornel NAME"
    std::string_view summary;
    std::string_view options;  // lines of "  OPTION  what it does"
};

// Shared by `call` and `session`; face_block puts it ahead of a face's own options, so a row must
// not repeat these two.
constexpr std::string_view kDialogOptions =
    "  --save-as PATH      代替用户回答保存窗口：所选的文件（相对路径从当前文件夹算起）\n"
    "  --replace yes|no    代替用户回答“已存在，是否替换？”\n";

// Row order is the order in the help. A summary of more than one line carries its own two-space
// indent, because face_block indents just the first, and non-empty options must end in a newline,
// because nothing is added after them.
constexpr Face kFaces[] = {
    {"call", "COMMAND ['{JSON 参数}'] [--window LABEL] [--save-as PATH] [--replace yes|no]",
     "执行一条命令，输出紧凑的 JSON 结果；失败时输出原因并以 1 退出",
     "  --window LABEL      命令算作来自这个窗口：library（默认）、recorder、area-picker、\n"
     "                      area-frame、camera 或 annotation\n"},
    {"session", "[--save-as PATH] [--replace yes|no]",
     "从标准输入每行读一个 {\"cmd\":…,\"args\":…,\"window\":…} 请求，每行输出一个\n"
     "  回答（{\"ok\":…}）或事件（{\"event\":…,\"payload\":…}）；收到 SIGINT、SIGTERM 或 SIGHUP\n"
     "  时取消进行中的导出并结束",
     ""},
    {"media", "URL [--range VALUE] [--out FILE]",
     "像页面一样读取 media://localhost/… 地址，输出状态和头；状态不是 200 或 206 时以 1 退出",
     "  --range VALUE       请求的 Range 头，例如 bytes=0-127\n"
     "  --out FILE          把内容写入 FILE（写完整后才替换它）\n"},
    {"record", "--source ID [--fps N] [--seconds S] [--no-system-audio] [--mic ID] [--crop X,Y,W,H]",
     "用录制栏的同一个控制器录制，到 S 秒或收到 SIGINT、SIGTERM、SIGHUP 为止，\n"
     "  然后保存项目并输出它的 id 和文件夹",
     "  --source ID         display:<id> 或 window:<id>（见 vornel call list_capture_sources）\n"
     "  --fps N             每秒帧数，正整数\n"
     "  --seconds S         录制的秒数，大于 0、不超过 86400\n"
     "  --no-system-audio   不录系统声音\n"
     "  --mic ID            同时录这个麦克风（见 vornel call list_audio_devices）\n"
     "  --crop X,Y,W,H      只录这块区域：四个不小于 0 的整数，宽高大于 0\n"},
    {"bridge-types", "", "输出页面命令桥的 TypeScript 类型（pages/src/bridge/bridge.gen.ts）", ""},
};

const Face* find_face(std::string_view name) {
    for (const Face& face : kFaces)
        if (face.name == name) return &face;
    return nullptr;
}

std::string usage_line(const Face& face) {
    std::string line = "vornel " + std::string(face.name);
    if (!face.arguments.empty()) line += " " + std::string(face.arguments);
    return line;
}

std::string face_block(const Face& face) {
    std::string out = usage_line(face) + "\n  " + std::string(face.summary) + "\n";
    // Chosen by name, not by a field of Face: another face that takes these options has to be
    // added here too.
    if (face.name == "call" || face.name == "session") out += kDialogOptions;
    out += face.options;
    return out;
}

// Every command `vornel call` takes, with its arguments (a "?" marks one that may be left out);
// the bash completion reads the names from here.
std::string command_list() {
    std::string out = "\n命令:\n";
    for (const CommandSpec& command : command_table()) {
        std::string line = "  " + command.name;
        std::string args;
        for (const ArgSpec& arg : command.args)
            args += (args.empty() ? "" : ", ") + arg.name + (is_optional(arg.type) ? "?" : "");
        // Pads to column 28: "  media_url" is 11 characters and gets 17 spaces. The size test also
        // keeps the unsigned subtraction from wrapping; a longer name gets a single space.
        if (!args.empty()) line += std::string(line.size() < 28 ? 28 - line.size() : 1, ' ') + args;
        out += line + "\n";
    }
    return out;
}

}  // namespace

std::optional<std::string_view> known_face(std::string_view name) {
    // Hands back the table's own view, not the argument, so the result does not depend on the
    // caller's string.
    if (const Face* face = find_face(name)) return face->name;
    return std::nullopt;
}

std::string general_help() {
    std::string out = "用法: vornel [" + std::string(kNewRecordingOption) + " | " + std::string(kOpenLatestOption) + "]\n";
    for (const Face& face : kFaces) out += "  或: " + usage_line(face) + "\n";
    out +=
        "Vornel 是做产品演示用的屏幕录制工具。不带命令时启动桌面程序：每个用户和显示只有一个，\n"
        "再次启动时交给已在运行的那个。\n"
        "\n"
        "桌面程序:\n"
        "  " + std::string(kNewRecordingOption) + "     显示录制栏（“新建录制”）\n"
        "  " + std::string(kOpenLatestOption) + "       在媒体库中打开最新项目（“打开最新项目”）\n"
        "\n"
        "命令行（不需要窗口，驱动同一个核心；vornel 命令 --help 只显示该命令）:\n";
    for (const Face& face : kFaces) out += "\n" + face_block(face);
    out +=
        "\n"
        "选项:\n"
        "  -h, --help          显示这份帮助\n"
        "  -V, --version       显示版本和构建所用的提交\n"
        "\n"
        "退出状态:\n"
        "  0                   成功\n"
        "  1                   失败：原因写在标准错误（call 写在标准输出）\n"
        "  2                   用法错误：未知的命令或选项、缺少或无效的值\n"
        "  128+N               vornel session 被信号 N 结束\n"
        "桌面程序的自检（VORNEL_SMOKE_TEST=1）以 0 通过、1 未通过、2 无结论退出。\n"
        "\n"
        "项目保存在 $XDG_DATA_HOME/app.vornel.Vornel/projects（默认 ~/.local/share/…）。\n";
    return out;
}

std::string face_help(std::string_view name) {
    const Face* face = find_face(name);
    // An unknown name gets the full help instead of an error.
    if (!face) return general_help();
    return "用法: " + face_block(*face) + (face->name == "call" ? command_list() : "");
}

std::string version_text() {
    std::string out = "vornel " + std::string(kVersion) + "\n";
    // An empty kCommit means the commit is unknown; returning here keeps the modified mark from
    // appearing without a commit.
    if (*kCommit == '\0') return out + "构建所用的提交未知（源码不是 git 检出）\n";
    out += "构建自提交 " + std::string(kCommit);
    if (kCommitModified) out += "（含未提交的修改）";
    return out + "\n";
}

}  // namespace vornel::cli
