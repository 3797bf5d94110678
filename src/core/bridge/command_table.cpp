/*
 * Declares the commands between the pages and the program as data, built once and only read
 * afterwards. The dispatcher looks a command up here, checks its arguments against the declared
 * types and decides from its kind where to run it; the command line's help lists the same rows.
 * The functions after the table give an ArgType its optional rule, error wording and TypeScript,
 * so a new type has to be taken through them and through the dispatcher's matches.
 */
#include "core/bridge/command_table.h"

namespace vornel {

namespace {

using enum ArgType;
// Short names keep the rows readable. A sync handler runs on the thread that dispatches it and
// holds it up until it returns; an async one goes to the worker pool.
constexpr CommandKind sync = CommandKind::Sync;
constexpr CommandKind async = CommandKind::Async;

// A row gives name, arguments, TypeScript result, kind and library-only refusal. The last is both
// flag and text: an empty one lets any window call, and a non-empty one, as for quit_app, is the
// error other windows get.
std::vector<CommandSpec> build_table() {
    // One project as TypeScript; list_projects appends "[]", so this has to stay a single type
    // that the suffix applies to as a whole.
    const std::string project_summary =
        "{ id: string; title: string; createdAt: string; durationSecs: number; width: number; height: number; "
        "hasCursorTrack: boolean; hasAudio: boolean; hasCamera: boolean }";
    // Argument names are the JSON keys a caller sends, so renaming one breaks callers that still
    // send the old key. `edits` and `choices` are Text: a caller passes them as a string, and a
    // JSON object there is refused.
    return {
        {"list_capture_sources", {}, "{ id: string; kind: 'display' | 'window'; title: string; width: number; height: number; isPrimary: boolean; chosenByDesktop: boolean }[]", async, {}},
        {"choose_other_source", {}, "null", sync, {}},
        {"list_audio_devices", {}, "{ microphones: { id: string; name: string; isDefault: boolean }[]; outputDevice: string | null }", sync, {}},
        {"recorder_state", {}, "{ phase: string; projectId: string | null; elapsedSecs: number; error: string | null }", sync, {}},
        {"start_recording",
         {{"sourceId", Text}, {"fps", OptionalInteger}, {"systemAudio", OptionalBool}, {"micDevice", OptionalText}, {"crop", OptionalCrop}},
         "{ projectId: string }", async, {}},
        {"load_recorder_choices", {},
         "{ source: { kind: 'display' | 'window' | 'area'; id: string; "
         "area: { x: number; y: number; width: number; height: number } | null } | null; "
         "systemAudio: boolean; microphone: { id: string; name: string } | null; camera: boolean }",
         sync, {}},
        {"save_recorder_choices", {{"choices", Text}}, "null", sync, {}},
        {"pause_recording", {}, "null", sync, {}},
        {"resume_recording", {}, "null", sync, {}},
        {"stop_recording", {}, "string", sync, {}},
        {"pick_capture_area", {}, "null", sync, {}},
        {"complete_area_pick", {{"x", Integer}, {"y", Integer}, {"width", Integer}, {"height", Integer}}, "null", sync, {}},
        {"cancel_area_pick", {}, "null", sync, {}},
        {"hide_area_frame", {}, "null", sync, {}},
        {"take_area_frame", {}, "[number, number, number, number] | null", sync, {}},
        {"show_camera", {}, "null", sync, {}},
        {"hide_camera", {}, "null", sync, {}},
        {"begin_camera_file", {{"projectId", Text}}, "null", sync, {}},
        {"write_camera_chunk", {{"projectId", Text}, {"chunkB64", Text}}, "null", sync, {}},
        {"finish_camera_file", {{"projectId", Text}, {"success", Bool}}, "boolean", sync, {}},
        {"start_annotation", {}, "null", sync, {}},
        {"stop_annotation", {}, "null", sync, {}},
        {"show_recorder", {}, "null", sync, {}},
        {"hide_recorder", {}, "null", sync, {}},
        {"quit_app", {}, "null", sync, "请从媒体库退出 Vornel"},
        {"take_tray_notice", {}, "string | null", sync, "请从媒体库查看托盘提示"},
        {"open_library", {{"projectId", OptionalText}}, "null", sync, {}},
        {"open_project_by_id", {{"projectId", Text}}, "null", sync, {}},
        {"open_latest_project", {}, "null", sync, {}},
        {"take_pending_open", {}, "string | null", sync, {}},
        {"list_projects", {}, project_summary + "[]", sync, {}},
        {"rename_project", {{"id", Text}, {"title", Text}}, "null", sync, {}},
        {"delete_project", {{"id", Text}}, "null", sync, {}},
        {"reveal_project_video", {{"id", Text}}, "null", sync, "请从媒体库定位视频文件"},
        {"save_project_video_as", {{"id", Text}}, "string | null", async, "请从媒体库另存为视频"},
        {"media_url", {{"id", Text}, {"file", Text}}, "string", sync, {}},
        {"load_project_edits", {{"projectId", Text}},
         "{ edits: Record<string, unknown> | null; revision: string | null; setAside: string | null; "
         "problem: 'damaged' | 'tooLarge' | 'newerVersion' | null }",
         sync, {}},
        {"save_project_edits", {{"projectId", Text}, {"edits", Text}}, "null", sync, "请从编辑器保存编辑"},
        {"set_aside_project_edits", {{"projectId", Text}, {"revision", Text}}, "string | null", sync, "请从编辑器保存编辑"},
        {"check_captions_env", {}, "{ whisperCli: boolean; modelReady: boolean; modelTotal: number }", sync, {}},
        {"generate_captions", {{"projectId", Text}}, "{ start: number; end: number; text: string }[]", async, {}},
        {"cancel_model_download", {}, "null", sync, {}},
        {"choose_export_path", {{"projectId", Text}, {"format", Text}}, "string | null", async, "请从编辑器选择导出位置"},
        {"begin_export",
         {{"projectId", Text}, {"format", Text}, {"width", Integer}, {"height", Integer}, {"fps", Integer}, {"hasAudio", Bool},
          {"keptSpans", OptionalSpans}},
         "null", sync, "请从编辑器导出"},
        {"begin_streamed_export",
         {{"projectId", Text}, {"format", Text}, {"width", Integer}, {"height", Integer}, {"fps", Integer}, {"hasAudio", Bool},
          {"keptSpans", OptionalSpans}},
         "{ frameUrl: string }", sync, "请从编辑器导出"},
        {"write_export_frame", {{"chunkB64", Text}}, "number", sync, "请从编辑器导出"},
        {"finish_export", {}, "string", sync, "请从编辑器导出"},
        {"abort_export", {{"keepDestination", OptionalBool}}, "null", sync, "请从编辑器取消导出"},
        {"open_export_folder", {}, "null", sync, "请从编辑器打开导出文件夹"},
    };
}

}  // namespace

const std::vector<CommandSpec>& command_table() {
    // Built on the first call, and just once even when threads race for it. Nothing changes the
    // table later, so pointers from find_command stay good for the rest of the run, which the
    // dispatcher needs when it queues a job holding one.
    static const std::vector<CommandSpec> table = build_table();
    return table;
}

// Exact, case-sensitive match; nullptr when no row has the name.
const CommandSpec* find_command(std::string_view name) {
    for (const CommandSpec& command : command_table())
        if (command.name == name) return &command;
    return nullptr;
}

// A type missing from this list counts as required: check_arguments would then refuse null or a
// left-out value before matches sees it. The "?" in the command line's list follows this too.
bool is_optional(ArgType type) {
    return type == OptionalText || type == OptionalInteger || type == OptionalBool || type == OptionalCrop ||
           type == OptionalSpans;
}

std::string_view arg_type_name(ArgType type) {
    switch (type) {
        case Text: return "文本";
        case OptionalText: return "文本或 null";
        // 4294967295 is 2^32 - 1, the limit is_u32 in the dispatcher enforces; the two have to
        // change together.
        case Integer: return "0 到 4294967295 的整数";
        case OptionalInteger: return "0 到 4294967295 的整数或 null";
        case Bool: return "布尔值";
        case OptionalBool: return "布尔值或 null";
        case OptionalCrop: return "{x, y, width, height} 对象或 null";
        case OptionalSpans: return "[开始, 结束] 数对的列表或 null";
    }
    // Reached just for a value that is no enumerator; with no default case above, a compiler can
    // warn about a type left out of the switch.
    return "";
}

std::string_view arg_type_typescript(ArgType type) {
    switch (type) {
        case Text: return "string";
        case OptionalText: return "string | null";
        // TypeScript cannot state the range: 1.5 or -1 passes as `number` on a page and is refused
        // by the dispatcher's is_u32.
        case Integer: return "number";
        case OptionalInteger: return "number | null";
        case Bool: return "boolean";
        case OptionalBool: return "boolean | null";
        case OptionalCrop: return "{ x: number; y: number; width: number; height: number } | null";
        case OptionalSpans: return "[number, number][] | null";
    }
    return "";
}

}  // namespace vornel
