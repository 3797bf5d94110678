/*
 * Exercises the parser for HTTP/1.x request heads and the writer for response heads.
 * parse_http_request_head gets the bytes received so far and a size cap, and reports Incomplete,
 * Complete or Invalid. Complete comes with the parsed head and the number of bytes it took up,
 * Invalid with the status to answer. The field lookups then work on the parsed head, ignoring the
 * case of names.
 */
#include <gtest/gtest.h>

#include "base/http_request.h"

namespace vornel {
namespace {

using namespace std::string_literals;
using State = HttpHeadParse::State;
constexpr size_t kCap = 1024;

// Blank lines before the request line are skipped but still count in head_bytes, so a caller can
// drop exactly that many bytes. Field values lose the spaces and tabs around them, an empty value
// is kept, and bytes above 0x7F pass through.
TEST(HttpRequestHead, ReadsRequestLineAndFieldsAndStopsAtTheBlankLine) {
    const std::string head = "\r\n\r\nGET /s/p1/a.mp4?x=1 HTTP/1.1\r\nHost: 127.0.0.1:5\r\nRange: \t bytes=0-1 \t\r\n"
                             "X-Empty:\r\nX-Utf8: \xE6\x96\x87\r\n\r\n";
    // The start of a following request is appended to show that parsing stops at the blank line
    // and leaves the rest uncounted.
    const HttpHeadParse parse = parse_http_request_head(head + "GET /next HTTP/1.1\r\n", kCap);
    ASSERT_EQ(parse.state, State::Complete);
    EXPECT_EQ(parse.head_bytes, head.size());
    EXPECT_EQ(parse.head.method, "GET");
    EXPECT_EQ(parse.head.target, "/s/p1/a.mp4?x=1");
    EXPECT_EQ(parse.head.minor_version, 1);
    const HttpFields expected = {
        {"Host", "127.0.0.1:5"}, {"Range", "bytes=0-1"}, {"X-Empty", ""}, {"X-Utf8", "\xE6\x96\x87"}};
    EXPECT_EQ(parse.head.fields, expected);

    // With no fields at all, the line end of the request line and the blank line follow each other
    // directly.
    const HttpHeadParse old = parse_http_request_head("HEAD * HTTP/1.0\r\n\r\n", kCap);
    ASSERT_EQ(old.state, State::Complete);
    EXPECT_EQ(old.head.method, "HEAD");
    EXPECT_EQ(old.head.minor_version, 0);
    EXPECT_TRUE(old.head.fields.empty());
}

TEST(HttpRequestHead, WaitsForTheBlankLineAndRefusesMalformedHeads) {
    struct Case {
        std::string bytes;
        State state;
        int status;
    };
    // Status 0 goes with Incomplete, where more bytes may still finish the head. A well-formed
    // version outside 1.x gives 505, while a misspelt one such as HTTP/1.10 gives 400. The row
    // with a NUL byte needs the s suffix, since a plain literal would end the string at that byte.
    const Case cases[] = {
        {"", State::Incomplete, 0},
        {"\r\n", State::Incomplete, 0},
        {"GET / HTTP/1.1", State::Incomplete, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n", State::Incomplete, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r", State::Incomplete, 0},
        // Lines end in CRLF only: a bare LF never ends the head.
        {"GET / HTTP/1.1\n\n", State::Incomplete, 0},
        {"GET  / HTTP/1.1\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1.1 \r\n\r\n", State::Invalid, 400},
        {"GET /a b HTTP/1.1\r\n\r\n", State::Invalid, 400},
        {"GET /a\tb HTTP/1.1\r\n\r\n", State::Invalid, 400},
        {"GET /\x80 HTTP/1.1\r\n\r\n", State::Invalid, 400},
        {"G(T / HTTP/1.1\r\n\r\n", State::Invalid, 400},
        {" GET / HTTP/1.1\r\n\r\n", State::Invalid, 400},
        {"GET / http/1.1\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1.10\r\n\r\n", State::Invalid, 400},
        {"GET /\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/2.0\r\n\r\n", State::Invalid, 505},
        {"GET / HTTP/0.9\r\n\r\n", State::Invalid, 505},
        {"GET / HTTP/1.1\r\nHost : a\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1.1\r\n: a\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1.1\r\nNo colon\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1.1\r\nA: b\r\n folded\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1.1\r\nA: b\nB: c\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1.1\r\nA: b\rB: c\r\n\r\n", State::Invalid, 400},
        {"GET / HTTP/1.1\r\nA: b\0c\r\n\r\n"s, State::Invalid, 400},
        {"GET / HTTP/1.1\r\nA: b\x7F\r\n\r\n", State::Invalid, 400},
    };
    for (const Case& c : cases) {
        const HttpHeadParse parse = parse_http_request_head(c.bytes, kCap);
        // PrintToString escapes control bytes, so a failing case can be told apart in the log.
        EXPECT_EQ(parse.state, c.state) << testing::PrintToString(c.bytes);
        EXPECT_EQ(parse.error_status, c.status) << testing::PrintToString(c.bytes);
    }
}

TEST(HttpRequestHead, NeverWaitsForMoreThanTheCap) {
    const std::string start = "GET / HTTP/1.1\r\nX: ";
    const std::string end = "\r\n\r\n";
    // The opening takes 19 bytes and the ending 4, so 1001 filler bytes make exactly 1024. The cap
    // is inclusive: this head is accepted, and one more byte below gives 431.
    const std::string exact = start + std::string(kCap - start.size() - end.size(), 'a') + end;
    ASSERT_EQ(exact.size(), kCap);
    EXPECT_EQ(parse_http_request_head(exact, kCap).state, State::Complete);
    // Bytes past the head do not count against it.
    EXPECT_EQ(parse_http_request_head(exact + "GET", kCap).state, State::Complete);

    const std::string over = start + std::string(kCap - start.size() - end.size() + 1, 'a') + end;
    EXPECT_EQ(parse_http_request_head(over, kCap).error_status, 431);
    // With 1023 bytes and no blank line the parser may still wait. At 1024 no acceptable head can
    // follow, so it must refuse at once or a client could make it buffer without end.
    const std::string unfinished = start + std::string(kCap, 'a');
    EXPECT_EQ(parse_http_request_head(unfinished.substr(0, kCap - 1), kCap).state, State::Incomplete);
    EXPECT_EQ(parse_http_request_head(unfinished.substr(0, kCap), kCap).error_status, 431);
    // Carriage returns alone never form a line end, and the cap still applies to them.
    EXPECT_EQ(parse_http_request_head(std::string(kCap, '\r'), kCap).error_status, 431);
}

TEST(HttpRequestHead, FieldsAreFoundInAnyCaseAndRepeatsAreJoined) {
    const HttpHeadParse parse = parse_http_request_head(
        "GET / HTTP/1.1\r\nrange: bytes=0-1\r\nHost: a\r\nRANGE: bytes=5-6\r\nConnection: keep-alive, Close\r\n"
        "Upgrade: closed\r\n\r\n",
        kCap);
    ASSERT_EQ(parse.state, State::Complete);
    const HttpRequestHead& head = parse.head;
    // Repeated fields are joined with a comma and a space in the order received, so a caller that
    // wants a single Range has to look at field_count as well.
    EXPECT_EQ(head.field("Range"), "bytes=0-1, bytes=5-6");
    EXPECT_EQ(head.field_count("Range"), 2u);
    EXPECT_EQ(head.field("host"), "a");
    EXPECT_EQ(head.field("Transfer-Encoding"), std::nullopt);
    EXPECT_EQ(head.field_count("Transfer-Encoding"), 0u);
    EXPECT_TRUE(head.field_has_token("connection", "close"));
    EXPECT_TRUE(head.field_has_token("Connection", "Keep-Alive"));
    // A token has to match as a whole: closed does not contain the token close, although the text
    // starts with it.
    EXPECT_FALSE(head.field_has_token("Upgrade", "close"));
    EXPECT_FALSE(head.field_has_token("Missing", "close"));
}

TEST(HttpResponseHead, WritesStatusLineFieldsAndBlankLine) {
    EXPECT_EQ(http_response_head(206, {{"Content-Range", "bytes 0-1/9"}, {"Content-Length", "2"}}),
              "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-1/9\r\nContent-Length: 2\r\n\r\n");
    // Without fields the status line is followed directly by the blank line, and the reason phrase
    // comes from the status number.
    EXPECT_EQ(http_response_head(431, {}), "HTTP/1.1 431 Request Header Fields Too Large\r\n\r\n");
}

}  // namespace
}  // namespace vornel
