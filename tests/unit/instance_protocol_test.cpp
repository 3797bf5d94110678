/*
 * Checks the two text rules that running instances share. display_socket_key reduces an X display
 * name to a key fit for a file name, so that instances on one display meet at the same place.
 * read_instance_message compares the bytes received so far with an expected message and says
 * whether to wait, accept or refuse.
 */
#include <gtest/gtest.h>

#include "core/instance_protocol.h"

namespace vornel {
namespace {

TEST(InstanceProtocol, EverySpellingOfOneDisplayGivesOneKey) {
    // The screen number after the dot and leading zeros are dropped, so :012.3 becomes 12. With a
    // host, a dash joins host and number, and a dash inside the host is escaped: a-b:3 becomes
    // a%2Db-3.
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
        // Lower-case letters, digits, dot, percent and dash may appear, and A to F for the
        // escapes. A slash is absent, so a key cannot lead into another folder.
        EXPECT_EQ(key->find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789.%-ABCDEF"), std::string::npos) << *key;
        EXPECT_NE(*key, "..");
    }
    EXPECT_NE(display_socket_key("host:0"), display_socket_key(":0"));
    // Left unescaped, both names could collapse into a-0-1 and share a key.
    EXPECT_NE(display_socket_key("a-0:1"), display_socket_key("a:0-1"));
}

TEST(InstanceProtocol, MessagesAreReadWholeOrPrefixOrRefused) {
    // A proper prefix means keep reading, even when only the final newline is missing. A wrong
    // byte or anything after the newline is refused at once. The NUL row passes a length, because
    // the constructor would otherwise stop at that byte.
    const struct {
        std::string received;
        std::string_view expected;
        InstanceMessage result;
    } cases[] = {
        {"", kInstanceShowRequest, InstanceMessage::Incomplete},
        {"show-", kInstanceShowRequest, InstanceMessage::Incomplete},
        {"show-library\n", kInstanceShowRequest, InstanceMessage::Expected},
        {"show-library\nx", kInstanceShowRequest, InstanceMessage::Invalid},
        {"show-library", kInstanceShowRequest, InstanceMessage::Incomplete},
        {"shoW", kInstanceShowRequest, InstanceMessage::Invalid},
        {std::string("show\0", 5), kInstanceShowRequest, InstanceMessage::Invalid},
        {"ok\n", kInstanceShownReply, InstanceMessage::Expected},
        {"o", kInstanceShownReply, InstanceMessage::Incomplete},
        {"no\n", kInstanceShownReply, InstanceMessage::Invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(read_instance_message(c.received, c.expected), c.result) << c.received;
}

}  // namespace
}  // namespace vornel
