// Arguments from the pages, checked against the command table before any handler runs. Each
// input is parsed as the command line and the session parse it and offered to every command;
// an object with "cmd" is also dispatched as a session request. The handlers here only decode
// their arguments: the real ones record, open dialogs and change project folders.
#include "base/text.h"
#include "core/bridge/dispatcher.h"
#include "fuzz_support.h"
#include "platform/windows.h"

using namespace vornel;

namespace {

// The getters trust the check: after it passed, every declared argument must decode.
void decode_every_argument(const CommandSpec& command, const Args& args) {
    for (const ArgSpec& arg : command.args) {
        const char* name = arg.name.c_str();
        switch (arg.type) {
            case ArgType::Text: (void)args.text(name); break;
            case ArgType::OptionalText: (void)args.optional_text(name); break;
            case ArgType::Integer: (void)args.integer(name); break;
            case ArgType::OptionalInteger: (void)args.optional_integer(name); break;
            case ArgType::Bool: (void)args.boolean(name); break;
            case ArgType::OptionalBool: (void)args.optional_bool(name); break;
            case ArgType::OptionalCrop: (void)args.optional_crop(name); break;
            case ArgType::OptionalSpans: (void)args.optional_spans(name); break;
        }
    }
}

struct Bridge {
    WorkerPool pool{1, "fuzz-async"};
    Dispatcher dispatcher{pool};

    Bridge() {
        for (const CommandSpec& command : command_table()) {
            dispatcher.set_handler(command.name, [&command](const CallContext&, const Args& args) -> Result<Json> {
                decode_every_argument(command, args);
                return Json(command.name);
            });
        }
    }
};

const Bridge& bridge() {
    static const Bridge instance;
    return instance;
}

// `call` runs the same check as the bridge's `dispatch`, on this thread whatever the kind.
void offer(const CommandSpec& command, const Json& args, std::string_view window) {
    const bool accepted = static_cast<bool>(Dispatcher::check_arguments(command, args));
    const auto result = bridge().dispatcher.call(command.name, args, CallContext{std::string(window)});
    const bool refused_here = !command.library_only_refusal.empty() && window != platform::kLibraryWindow;
    FUZZ_CHECK(static_cast<bool>(result) == (accepted && !refused_here));
    if (result) {
        FUZZ_CHECK(*result == Json(command.name));
    } else {
        FUZZ_CHECK(fuzz::is_valid_utf8(result.error()));
        if (accepted) FUZZ_CHECK(result.error() == command.library_only_refusal);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto parsed = parse_json(fuzz::as_text(data, size));
    if (!parsed) return 0;
    const Json& args = *parsed;
    for (const CommandSpec& command : command_table()) {
        offer(command, args, platform::kLibraryWindow);
        offer(command, args, platform::kRecorderWindow);
    }

    if (args.is_object() && args.contains("cmd") && args["cmd"].is_string()) {
        const std::string name = args["cmd"].get<std::string>();
        const Json session_args = args.value("args", Json::object());
        const auto result = bridge().dispatcher.call(name, session_args, CallContext{std::string(platform::kLibraryWindow)});
        if (const CommandSpec* command = find_command(name)) {
            FUZZ_CHECK(static_cast<bool>(result) == static_cast<bool>(Dispatcher::check_arguments(*command, session_args)));
        } else {
            FUZZ_CHECK(!result && result.error() == unknown_command_text(name));
        }
    }
    return 0;
}
