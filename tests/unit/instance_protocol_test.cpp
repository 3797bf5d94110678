/*
 * Checks the small text protocol by which one start of the program reaches an instance that is
 * already running. A display name is turned into a key fit for a single file name, a start option
 * into a request, and the request into a line that read_instance_request takes apart again. The
 * readers sort what has arrived into expected, incomplete or invalid, so a caller can tell when to
 * wait for more and when to give up.
 */
#include <gtest/gtest.h>

#include "core/instance_protocol.h"

namespace vornel {
namespace {

TEST(InstanceProtocol, EverySpellingOfOneDisplayGivesOneKey) {
    // The screen after the dot and leading zeros are dropped, so :012.3 gives 12. A host stands
    // before the number with a hyphen between them.
    const struct {
        const char* display;
        std::optional<std::string> key;
    } cases[] = {
        {":0", "0"},         {":0.0", "0"},        {"unix:0", "0"},           {"unix:0.1", "0"},
        {":00", "0"},        {"unix/:0", "0"},     {":12", "12"},             {":012.3", "12"},
        // A host names another server (or the same over TCP): kept, case-folded, escaped.
        {"Box:1.2", "box-1"}, {"box:1", "box-1"}, {"a-b:3", "a%2Db-3"},      {"[::1]:0", "%5B%3A%3A1%5D-0"},
        {"../x:0", "..%2Fx-0"},
        // Not a display.
        {"", std::nullopt},  {"0", std::nullopt}, {":", std::nullopt},       {":x", std::nullopt},
        {":0.", std::nullopt}, {":0.a", std::nullopt}, {":-1", std::nullopt}, {":1234567", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(display_socket_key(c.display), c.key) << c.display;
}

TEST(InstanceProtocol, KeysAreOneFileNameAndHostsStayApart) {
    for (const char* display : {"host:0", "Host:0", "h/../..:0", "a b:0", "\xe4\xb8\xad:0", "h\n:0"}) {
        const auto key = display_socket_key(display);
        ASSERT_TRUE(key) << display;
        // Capitals A to F are in the set for escapes such as %2D. A slash or a newline is not, so
        // the key cannot name a path.
        EXPECT_EQ(key->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.%-ABCDEF"), std::string::npos) << *key;
        EXPECT_NE(*key, "..");
    }
    EXPECT_NE(display_socket_key("host:0"), display_socket_key(":0"));
    // With a bare hyphen as the only mark, both could end up as a-0-1. Escaping the host's own
    // hyphen keeps them apart.
    EXPECT_NE(display_socket_key("a-0:1"), display_socket_key("a:0-1"));
}

TEST(InstanceProtocol, RequestsAreReadWholeOrPrefixOrRefused) {
    using enum InstanceMessage;
    // The newline ends a request: without it show-library is still incomplete, and anything after
    // it is invalid. The last row gives its length because a string made from the literal alone
    // would stop at the zero byte.
    const struct {
        std::string received;
        InstanceMessage state;
        InstanceRequest request = InstanceRequest::ShowLibrary;
    } cases[] = {
        {"", Incomplete},
        {"show-", Incomplete},  // a prefix of two requests
        {"show-library", Incomplete},
        {"show-library\n", Expected, InstanceRequest::ShowLibrary},
        {"show-r", Incomplete},
        {"show-recorder\n", Expected, InstanceRequest::ShowRecorder},
        {"open-latest\n", Expected, InstanceRequest::OpenLatest},
        {"show-library\nx", Invalid},
        {"show-library\nshow-recorder\n", Invalid},
        {"shoW", Invalid},
        {"show-recorder", Incomplete},
        {"open-latest\r\n", Invalid},
        {std::string("show\0", 5), Invalid},
    };
    for (const auto& c : cases) {
        const ReceivedRequest read = read_instance_request(c.received);
        EXPECT_EQ(read.state, c.state) << c.received;
        if (c.state == Expected) {
            EXPECT_EQ(read.request, c.request) << c.received;
        }
    }
    // That is 14 bytes with the newline. The cap lies above it, so a whole request fits.
    EXPECT_EQ(longest_instance_request(), std::string_view("show-recorder\n").size());
    EXPECT_LT(longest_instance_request(), kInstanceMessageCap);
}

TEST(InstanceProtocol, TheReplyIsReadWholeOrPrefixOrRefused) {
    EXPECT_EQ(read_instance_message("ok\n", kInstanceShownReply), InstanceMessage::Expected);
    EXPECT_EQ(read_instance_message("o", kInstanceShownReply), InstanceMessage::Incomplete);
    EXPECT_EQ(read_instance_message("no\n", kInstanceShownReply), InstanceMessage::Invalid);
    EXPECT_EQ(read_instance_message("ok\nok\n", kInstanceShownReply), InstanceMessage::Invalid);
}

TEST(InstanceProtocol, EachStartOptionNamesItsRequest) {
    // No option at all means the library, while an empty option below is an unknown one and gives
    // nullopt.
    EXPECT_EQ(launch_request(std::nullopt), InstanceRequest::ShowLibrary);
    EXPECT_EQ(launch_request("--new-recording"), InstanceRequest::ShowRecorder);
    EXPECT_EQ(launch_request("--open-latest"), InstanceRequest::OpenLatest);
    for (const char* other : {"", "--new-recording=1", "--NEW-RECORDING", "new-recording", "--help", "call"})
        EXPECT_EQ(launch_request(other), std::nullopt) << other;
    // Every request a start can make is one the running instance reads.
    for (const auto option : {std::optional<std::string_view>(), std::optional(kNewRecordingOption),
                              std::optional(kOpenLatestOption)}) {
        const InstanceRequest request = *launch_request(option);
        const ReceivedRequest read = read_instance_request(instance_request_message(request));
        EXPECT_EQ(read.state, InstanceMessage::Expected);
        EXPECT_EQ(read.request, request);
    }
}

}  // namespace
}  // namespace vornel
