#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"
#include "base/result.h"
#include "base/worker_pool.h"
#include "core/bridge/command_table.h"

namespace vornel {

// A request from outside (a page's message, a session line) past this size is refused unread.
// The largest real ones are export frames: a 1440p PNG in base64 stays well under it.
inline constexpr size_t kMaxRequestBytes = 64u << 20;
inline constexpr std::string_view kRequestTooLong = "请求过长（超过 64 MiB），已忽略";

struct CallContext {
    std::string window;  // label of the calling window
};

struct Crop {
    uint32_t x = 0, y = 0, width = 0, height = 0;
};

// A command's arguments after the dispatcher checked them against the table; getters trust that.
class Args {
public:
    explicit Args(const Json& object) : m_object(object) {}
    std::string text(const char* name) const;
    std::optional<std::string> optional_text(const char* name) const;
    uint32_t integer(const char* name) const;
    std::optional<uint32_t> optional_integer(const char* name) const;
    bool boolean(const char* name) const;
    std::optional<bool> optional_bool(const char* name) const;
    std::optional<Crop> optional_crop(const char* name) const;
    std::optional<std::vector<std::array<double, 2>>> optional_spans(const char* name) const;

private:
    const Json* find(const char* name) const;
    const Json& m_object;
};

using Handler = std::function<Result<Json>(const CallContext&, const Args&)>;
using Reply = std::function<void(Result<Json>)>;

// Matches a call to its declared command, checks the arguments in table order, and runs the
// handler: sync ones on the calling thread, async ones on the pool. Every call gets exactly one
// reply. Handlers are set before the first call; dispatch is thread-safe after that.
class Dispatcher {
public:
    explicit Dispatcher(WorkerPool& pool);

    void set_handler(std::string_view name, Handler handler);  // the name must be declared
    void dispatch(std::string_view name, const Json& args, CallContext context, Reply reply) const;
    // Runs a call to completion on the calling thread, whatever its kind (command line, tests).
    Result<Json> call(std::string_view name, const Json& args, const CallContext& context) const;

    // The bridge's own check, before any handler runs.
    static Status check_arguments(const CommandSpec& command, const Json& args);

private:
    Result<Json> run(const CommandSpec& command, const Json& args, const CallContext& context) const;

    WorkerPool& m_pool;
    std::unordered_map<std::string, Handler> m_handlers;
};

std::string unknown_command_text(std::string_view name);

}  // namespace vornel
