/*
 * Turns numbered POST requests into an ordered stream of frames for one sink. The rules screen a
 * request by host, path prefix and frame number before its body reaches take_frame. That method
 * compares the number with the next one due, hands the frame on and answers with the new count, a
 * conflict or the sink's error text.
 */
#include "core/export/frame_intake.h"

#include <optional>

#include "base/log.h"
#include "base/text.h"

namespace vornel {

namespace {

constexpr std::string_view kLogTarget = targets::exports;

std::string frames_prefix(const LoopbackAddress& address) { return "/" + address.secret + "/frames/"; }

}  // namespace

std::optional<uint64_t> frame_index(std::string_view target, const LoopbackAddress& address) {
    const std::string prefix = frames_prefix(address);
    // At most 18 digits, so that it always fits.
    if (!target.starts_with(prefix) || target.size() - prefix.size() > 18) return std::nullopt;
    // The prefix test above runs first, so the size subtraction cannot wrap round.
    return parse_whole_number<uint64_t>(target.substr(prefix.size()));
}

LoopbackRoute frame_intake_rules(const LoopbackAddress& address, size_t max_frame_bytes) {
    LoopbackRoute route;
    route.methods = {"POST"};
    route.max_body_bytes = max_frame_bytes;
    // The page's own scheme is another origin; the secret is what admits.
    route.common_fields = {{"Content-Type", "text/plain; charset=utf-8"},
                           {"Cache-Control", "no-store"},
                           {"Access-Control-Allow-Origin", "*"}};
    // The address is captured by value because the rule outlives this call.
    route.admit = [address](const HttpRequestHead& head) -> std::optional<HttpRefusal> {
        if (head.field_count("Host") != 1 || head.field("Host") != address.host) return HttpRefusal{421, "host"};
        if (!head.target.starts_with(frames_prefix(address))) return HttpRefusal{404, "secret"};
        if (!frame_index(head.target, address)) return HttpRefusal{404, "frame"};
        return std::nullopt;
    };
    return route;
}

Result<std::unique_ptr<FrameIntake>> FrameIntake::start(Sink sink, FrameIntakeLimits limits) {
    // Created before the server, since the route keeps its raw pointer; moving the unique_ptr
    // later leaves the object where it is. The private constructor rules out make_unique.
    std::unique_ptr<FrameIntake> intake(new FrameIntake(std::move(sink)));
    auto server = LoopbackServer::start({"导出帧入口", kLogTarget, "vornel-export", limits.server},
                                        [&](const LoopbackAddress& address) {
                                            return intake->route(address, limits.max_frame_bytes);
                                        });
    if (!server) return prefixed("导出帧入口启动失败: ", server.error());
    intake->m_server = std::move(*server);
    intake->m_url = intake->m_server->base_url() + "frames/";
    return intake;
}

FrameIntake::~FrameIntake() = default;

LoopbackRoute FrameIntake::route(const LoopbackAddress& address, size_t max_frame_bytes) {
    LoopbackRoute route = frame_intake_rules(address, max_frame_bytes);
    route.answer = [this, address](const HttpRequestHead& head, std::string frame) {
        // Dereferenced unchecked: admit has already parsed the same target with the same address.
        return take_frame(*frame_index(head.target, address), frame);
    };
    return route;
}

HttpAnswer FrameIntake::take_frame(uint64_t index, std::string_view frame) {
    // A repeated number is refused like a skipped one, so no frame reaches the sink twice after
    // success.
    if (index != m_next)
        return HttpAnswer{.status = 409, .body = "导出帧顺序错误：应为第 " + std::to_string(m_next) + " 帧", .close = true};
    if (m_failure.empty()) {
        if (Status taken = m_sink(frame); !taken) {
            m_failure = taken.error();
        } else {
            ++m_next;
            // The count doubles as the next number due: frame 0 is answered with "1".
            return HttpAnswer{.body = std::to_string(m_next)};
        }
    }
    return HttpAnswer{.status = 500, .body = m_failure, .close = true};
}

}  // namespace vornel
