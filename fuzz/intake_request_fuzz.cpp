// The frame intake's reading of a request head: the loopback server's head parser, its method
// and framing rules, then the intake's own (host, secret, frame number). The input is the bytes
// as they arrive on the socket.
#include <string>

#include "base/http_request.h"
#include "base/loopback_server.h"
#include "base/text.h"
#include "core/export/frame_intake.h"
#include "fuzz_support.h"

using namespace vornel;

namespace {

constexpr size_t kCap = 1024;
constexpr size_t kMaxFrameBytes = 1 << 20;
const LoopbackAddress kAddress{"127.0.0.1:41234", "0123456789abcdef0123456789abcdef"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const LoopbackRoute route = frame_intake_rules(kAddress, kMaxFrameBytes);
    const HttpHeadParse parse = parse_http_request_head(fuzz::as_text(data, size), kCap);
    if (parse.state != HttpHeadParse::State::Complete) return 0;
    const HttpRequestHead& head = parse.head;
    const std::optional<HttpRefusal> refusal = judge_request_head(route, head);
    if (refusal) {
        const int status = refusal->status;
        FUZZ_CHECK(status == 400 || status == 404 || status == 405 || status == 411 || status == 413 || status == 421);
        FUZZ_CHECK(refusal->reason.find(kAddress.secret) == std::string_view::npos);
        return 0;
    }
    // Admitted: a POST to this intake's frames with one Content-Length within the limit.
    FUZZ_CHECK(head.method == "POST");
    FUZZ_CHECK(head.field_count("Transfer-Encoding") == 0 && head.field_count("Content-Length") == 1);
    const auto length = parse_whole_number<uint64_t>(*head.field("Content-Length"));
    FUZZ_CHECK(length && *length <= kMaxFrameBytes);
    FUZZ_CHECK(head.field_count("Host") == 1 && head.field("Host") == kAddress.host);
    const std::string prefix = "/" + kAddress.secret + "/frames/";
    FUZZ_CHECK(head.target.starts_with(prefix) && head.target.size() - prefix.size() <= 18);
    const std::optional<uint64_t> index = frame_index(head.target, kAddress);
    FUZZ_CHECK(index && std::to_string(*index).size() <= head.target.size() - prefix.size());
    return 0;
}
