// What a peer sends on the single-instance socket (the request, or the answer a later start
// reads) and the DISPLAY value the socket is named after. The input is the bytes as received.
#include <string>

#include "core/instance_protocol.h"
#include "fuzz_support.h"

using namespace vornel;

namespace {

void check_message(std::string_view received, std::string_view expected) {
    const InstanceMessage result = read_instance_message(received, expected);
    FUZZ_CHECK((result == InstanceMessage::Expected) == (received == expected));
    const bool prefix = received.size() < expected.size() && expected.starts_with(received);
    FUZZ_CHECK((result == InstanceMessage::Incomplete) == prefix);
    // A reader that waits for more is never waiting past the message's end.
    if (result == InstanceMessage::Incomplete) {
        FUZZ_CHECK(received.size() < kInstanceMessageCap);
        const std::string whole = std::string(received) + std::string(expected.substr(received.size()));
        FUZZ_CHECK(read_instance_message(whole, expected) == InstanceMessage::Expected);
    }
}

// The request read is the one whose bytes came whole, and a reader that waits never waits past
// the longest request.
void check_request(std::string_view received) {
    const ReceivedRequest read = read_instance_request(received);
    if (read.state == InstanceMessage::Expected) FUZZ_CHECK(received == instance_request_message(read.request));
    if (read.state == InstanceMessage::Incomplete) FUZZ_CHECK(received.size() < longest_instance_request());
    for (const InstanceRequest request : {InstanceRequest::ShowLibrary, InstanceRequest::ShowRecorder,
                                          InstanceRequest::OpenLatest}) {
        check_message(received, instance_request_message(request));
        if (received == instance_request_message(request))
            FUZZ_CHECK(read.state == InstanceMessage::Expected && read.request == request);
    }
}

void check_display(std::string_view display) {
    const auto key = display_socket_key(display);
    if (!key) return;
    FUZZ_CHECK(!key->empty() && key->size() <= 3 * 64 + 8);
    FUZZ_CHECK(key->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.%-ABCDEF") == std::string::npos);
    FUZZ_CHECK(*key != "." && *key != "..");
    // Every spelling of a local display names the same socket.
    if (key->find('-') == std::string::npos) {
        FUZZ_CHECK(display_socket_key(":" + *key) == key);
        FUZZ_CHECK(display_socket_key("unix:" + *key + ".0") == key);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::as_text(data, size);
    check_request(input);
    check_message(input, kInstanceShownReply);
    check_display(input);
    return 0;
}
