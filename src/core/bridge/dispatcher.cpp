/*
 * Carries a command from its name to its handler: find its row in the command table, check the
 * arguments against it, refuse the wrong window, then run the handler. dispatch answers through a
 * callback and sends async commands to the pool; call makes the same checks but runs on the
 * caller's thread and returns the result. Handlers read their arguments through Args, whose
 * getters rely on that check having passed. Registration has to be finished before the first
 * dispatch, since pool threads read the handler map without a lock.
 */
#include "core/bridge/dispatcher.h"

#include <algorithm>
#include <cassert>
#include <limits>

#include "platform/windows.h"

namespace vornel {

namespace {

const Json kNull = nullptr;

// Non-negative integers arrive as unsigned from the pages' JSON and as signed from C++ callers.
bool is_u32(const Json& v) {
    // 4294967295 passes, 4294967296 does not. A whole number written as 5.0 is refused too, since
    // the JSON library stores it as floating point.
    if (v.is_number_unsigned()) return v.get<uint64_t>() <= std::numeric_limits<uint32_t>::max();
    return v.is_number_integer() && v.get<int64_t>() >= 0 && v.get<int64_t>() <= std::numeric_limits<uint32_t>::max();
}

bool matches(ArgType type, const Json& v) {
    switch (type) {
        case ArgType::Text: return v.is_string();
        case ArgType::OptionalText: return v.is_null() || v.is_string();
        case ArgType::Integer: return is_u32(v);
        case ArgType::OptionalInteger: return v.is_null() || is_u32(v);
        case ArgType::Bool: return v.is_boolean();
        case ArgType::OptionalBool: return v.is_null() || v.is_boolean();
        case ArgType::OptionalCrop: {
            if (v.is_null()) return true;
            // Also [x, y, width, height].
            if (v.is_array()) return v.size() == 4 && std::all_of(v.begin(), v.end(), is_u32);
            if (!v.is_object()) return false;
            // Fields beyond these four are ignored.
            for (const char* field : {"x", "y", "width", "height"}) {
                auto it = v.find(field);
                if (it == v.end() || !is_u32(*it)) return false;
            }
            return true;
        }
        case ArgType::OptionalSpans:
            // Checks the shape only: [[0, 1.5], [3, 4]] and an empty list pass, [[0, 1, 2]] does
            // not.
            return v.is_null() || (v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& span) {
                       return span.is_array() && span.size() == 2 && span[0].is_number() && span[1].is_number();
                   }));
    }
    return false;
}

Result<Json> not_available(std::string_view name) {
    return make_error("命令 " + std::string(name) + " 暂不可用：此功能尚未完成");
}

}  // namespace

std::string unknown_command_text(std::string_view name) { return "未知命令: " + std::string(name); }

const Json* Args::find(const char* name) const {
    if (!m_object.is_object()) return nullptr;
    auto it = m_object.find(name);
    // A null value counts as absent, so the optional getters turn both into nullopt. The pointer
    // is into m_object and lasts no longer than it.
    return it == m_object.end() || it->is_null() ? nullptr : &*it;
}

// Dereferences without a test: the name must be declared in the command's row as a required Text,
// which check_arguments has then made sure is there. integer and boolean lean on the same rule for
// their types.
std::string Args::text(const char* name) const { return find(name)->get<std::string>(); }

std::optional<std::string> Args::optional_text(const char* name) const {
    const Json* v = find(name);
    return v ? std::optional(v->get<std::string>()) : std::nullopt;
}

uint32_t Args::integer(const char* name) const { return find(name)->get<uint32_t>(); }

std::optional<uint32_t> Args::optional_integer(const char* name) const {
    const Json* v = find(name);
    return v ? std::optional(v->get<uint32_t>()) : std::nullopt;
}

bool Args::boolean(const char* name) const { return find(name)->get<bool>(); }

std::optional<bool> Args::optional_bool(const char* name) const {
    const Json* v = find(name);
    return v ? std::optional(v->get<bool>()) : std::nullopt;
}

std::optional<Crop> Args::optional_crop(const char* name) const {
    const Json* v = find(name);
    if (!v) return std::nullopt;
    if (v->is_array()) return Crop{(*v)[0].get<uint32_t>(), (*v)[1].get<uint32_t>(), (*v)[2].get<uint32_t>(), (*v)[3].get<uint32_t>()};
    // Indexing a const JSON object does not insert a missing key and is undefined for one; matches
    // has already required these four.
    return Crop{(*v)["x"].get<uint32_t>(), (*v)["y"].get<uint32_t>(), (*v)["width"].get<uint32_t>(),
                (*v)["height"].get<uint32_t>()};
}

std::optional<std::vector<std::array<double, 2>>> Args::optional_spans(const char* name) const {
    const Json* v = find(name);
    // Null or left out gives nullopt, while [] gives an empty list, so a handler can tell the two
    // apart.
    if (!v) return std::nullopt;
    std::vector<std::array<double, 2>> spans;
    spans.reserve(v->size());
    for (const Json& span : *v) spans.push_back({span[0].get<double>(), span[1].get<double>()});
    return spans;
}

Dispatcher::Dispatcher(WorkerPool& pool) : m_pool(pool) {}

void Dispatcher::set_handler(std::string_view name, Handler handler) {
    assert(find_command(name) && "handler for an undeclared command");
    m_handlers[std::string(name)] = std::move(handler);
}

Status Dispatcher::check_arguments(const CommandSpec& command, const Json& args) {
    if (!args.is_null() && !args.is_object())
        return make_error("命令 " + command.name + " 的参数必须是 JSON 对象");
    for (const ArgSpec& arg : command.args) {
        // Starting from null sends a left-out argument and an explicit null down the same path.
        const Json* value = &kNull;
        if (args.is_object()) {
            auto it = args.find(arg.name);
            if (it != args.end()) value = &*it;
        }
        // Tested ahead of the type, so delete_project with {} reports that id is missing, while
        // {"id": 7} reports the wrong type.
        if (value->is_null() && !is_optional(arg.type))
            return make_error("命令 " + command.name + " 缺少参数 " + arg.name);
        if (!matches(arg.type, *value))
            return make_error("命令 " + command.name + " 的参数 " + arg.name + " 类型错误，应为" +
                              std::string(arg_type_name(arg.type)));
    }
    return {};
}

Result<Json> Dispatcher::run(const CommandSpec& command, const Json& args, const CallContext& context) const {
    if (!command.library_only_refusal.empty() && context.window != platform::kLibraryWindow)
        return make_error(command.library_only_refusal);
    auto it = m_handlers.find(command.name);
    if (it == m_handlers.end()) return not_available(command.name);
    const Args decoded(args);
    return it->second(context, decoded);
}

void Dispatcher::dispatch(std::string_view name, const Json& args, CallContext context, Reply reply) const {
    const CommandSpec* command = find_command(name);
    if (!command) return reply(make_error(unknown_command_text(name)));
    if (auto checked = check_arguments(*command, args); !checked) return reply(std::move(checked).take_error());
    // Here the reply is called before dispatch returns.
    if (command->kind == CommandKind::Sync) return reply(run(*command, args, context));
    // The job can outlive this call, so it takes its own copy of args; command can stay a pointer,
    // as the table lives for the whole run. The reply is then called on a worker's thread.
    m_pool.post([this, command, args, context = std::move(context), reply = std::move(reply)] {
        reply(run(*command, args, context));
    });
}

// Ignores the command's kind: an async one also runs here and holds the caller up until it is
// done.
Result<Json> Dispatcher::call(std::string_view name, const Json& args, const CallContext& context) const {
    const CommandSpec* command = find_command(name);
    if (!command) return make_error(unknown_command_text(name));
    TRY(check_arguments(*command, args));
    return run(*command, args, context);
}

}  // namespace vornel
