/*
 * Builds raw HTTP request heads as text, parses them and checks whether the door admits or refuses
 * them. The judge helper joins the two steps, so a case covers parser and door together under one
 * fixed secret and host. Admitted requests have a refusal status of 0 and hand on a path with the
 * secret removed; refused ones have a status and a short reason. A separate test covers the
 * generator of the secrets.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/random.h"
#include "core/projects/loopback_door.h"

namespace vornel {
namespace {

const std::string kSecret = "0123456789abcdef0123456789abcdef";
const std::string kHost = "127.0.0.1:4321";

// Expects head_text to end with the line break of its last line; the one added here forms the
// blank line that completes the head. The state is checked with EXPECT because ASSERT cannot be
// used in a function that returns a value.
DoorDecision judge(const std::string& head_text) {
    const HttpHeadParse parse = parse_http_request_head(head_text + "\r\n", 16 * 1024);
    EXPECT_EQ(parse.state, HttpHeadParse::State::Complete) << head_text;
    return judge_door_request(parse.head, kSecret, kHost);
}

TEST(LoopbackDoor, SecretsAre128RandomBitsInHex) {
    std::set<std::string> seen;
    for (int i = 0; i < 20; ++i) {
        const std::string secret = random_secret();
        // 32 hex digits of 4 bits each give the 128 bits.
        EXPECT_EQ(secret.size(), 32u);
        EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos) << secret;
        seen.insert(secret);
    }
    // The set drops duplicates, so a size of 20 means that no two calls returned the same secret.
    EXPECT_EQ(seen.size(), 20u);
}

TEST(LoopbackDoor, AdmitsGetAndHeadBehindTheSecretAndHost) {
    struct Case {
        std::string head;
        std::string path;
        std::optional<std::string> range;
        bool head_only;
        bool keep_alive;
    };
    const std::string get = "GET /" + kSecret;
    // Starts with the line break that ends the request line and ends with its own, so cases can
    // append further fields directly.
    const std::string host = "\r\nHost: " + kHost + "\r\n";
    // Expected paths keep their percent-encoding but lose secret, query and fragment:
    // "/p1%2Fscreen.mp4?t=1#x" becomes "/p1%2Fscreen.mp4". A Content-Length made up of zeros
    // counts as no body, even as the list "00, 0". Without a Connection field, HTTP/1.1 stays open
    // and HTTP/1.0 closes.
    const Case cases[] = {
        {get + "/p1/screen.mp4 HTTP/1.1" + host, "/p1/screen.mp4", std::nullopt, false, true},
        {"HEAD /" + kSecret + "/p1/screen.mp4 HTTP/1.1" + host, "/p1/screen.mp4", std::nullopt, true, true},
        {get + "/p1%2Fscreen.mp4?t=1#x HTTP/1.1" + host, "/p1%2Fscreen.mp4", std::nullopt, false, true},
        {get + "/p1/a.mp4 HTTP/1.1" + host + "Range: bytes=0-1\r\n", "/p1/a.mp4", "bytes=0-1", false, true},
        // Two Range fields make one multi-range list, which the media handler ignores.
        {get + "/p1/a.mp4 HTTP/1.1" + host + "Range: bytes=0-1\r\nrange: bytes=4-5\r\n", "/p1/a.mp4",
         "bytes=0-1, bytes=4-5", false, true},
        {get + "/p1/a.mp4 HTTP/1.1" + host + "Content-Length: 0\r\n", "/p1/a.mp4", std::nullopt, false, true},
        {get + "/p1/a.mp4 HTTP/1.1" + host + "Content-Length: 00, 0\r\n", "/p1/a.mp4", std::nullopt, false, true},
        {get + "/p1/a.mp4 HTTP/1.1" + host + "Connection: keep-alive\r\n", "/p1/a.mp4", std::nullopt, false, true},
        {get + "/p1/a.mp4 HTTP/1.1" + host + "Connection: Close\r\n", "/p1/a.mp4", std::nullopt, false, false},
        {get + "/p1/a.mp4 HTTP/1.0" + host, "/p1/a.mp4", std::nullopt, false, false},
        // What lies behind the door is the media handler's to judge.
        {get + "/../etc/passwd HTTP/1.1" + host, "/../etc/passwd", std::nullopt, false, true},
    };
    for (const Case& c : cases) {
        const DoorDecision decision = judge(c.head);
        // ASSERT, since the fields below describe a request only once it is admitted.
        ASSERT_EQ(decision.refusal_status, 0) << c.head;
        EXPECT_EQ(decision.request.path, c.path) << c.head;
        EXPECT_EQ(decision.request.range, c.range) << c.head;
        EXPECT_EQ(decision.head_only, c.head_only) << c.head;
        EXPECT_EQ(decision.keep_alive, c.keep_alive) << c.head;
    }
}

TEST(LoopbackDoor, RefusesOtherMethodsBodiesAndStrangers) {
    struct Case {
        std::string head;
        int status;
        std::string_view refusal;
    };
    const std::string path = "/" + kSecret + "/p1/screen.mp4";
    const std::string host = "\r\nHost: " + kHost + "\r\n";
    // A length that is not a number ("-1", "1 2", empty) gives 400, while one too large for 64
    // bits still announces a body and gives 413. Of two lengths 0 and 7, the 7 decides. A repeated
    // Host is 400 even when both values are right; a missing or wrong one is 404, the same status
    // as a wrong secret. The secret must be followed directly by a slash, so "?/p1/screen.mp4"
    // after it does not count.
    const Case cases[] = {
        // Method and body come first: a request that carries a body is refused before anything else.
        {"POST /nothing HTTP/1.1\r\nContent-Length: 400000000\r\n", 405, "method"},
        {"POST " + path + " HTTP/1.1" + host, 405, "method"},
        {"OPTIONS * HTTP/1.1" + host, 405, "method"},
        {"get " + path + " HTTP/1.1" + host, 405, "method"},
        {"GET " + path + " HTTP/1.1" + host + "Content-Length: 1\r\n", 413, "body"},
        {"GET " + path + " HTTP/1.1" + host + "Content-Length: 0\r\nContent-Length: 7\r\n", 413, "body"},
        {"GET " + path + " HTTP/1.1" + host + "Content-Length: 99999999999999999999999\r\n", 413, "body"},
        {"HEAD " + path + " HTTP/1.1" + host + "Transfer-Encoding: chunked\r\n", 413, "body"},
        {"GET " + path + " HTTP/1.1" + host + "Transfer-Encoding: identity\r\n", 413, "body"},
        {"GET " + path + " HTTP/1.1" + host + "Content-Length: -1\r\n", 400, "content-length"},
        {"GET " + path + " HTTP/1.1" + host + "Content-Length: 1 2\r\n", 400, "content-length"},
        {"GET " + path + " HTTP/1.1" + host + "Content-Length:\r\n", 400, "content-length"},
        {"GET " + path + " HTTP/1.1" + host + "Host: " + kHost + "\r\n", 400, "host"},
        {"GET " + path + " HTTP/1.1\r\n", 404, "host"},
        {"GET " + path + " HTTP/1.1\r\nHost: localhost:4321\r\n", 404, "host"},
        {"GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1:4321.evil\r\n", 404, "host"},
        {"GET /p1/screen.mp4 HTTP/1.1" + host, 404, "secret"},
        {"GET /" + std::string(32, '0') + "/p1/screen.mp4 HTTP/1.1" + host, 404, "secret"},
        {"GET /" + kSecret + " HTTP/1.1" + host, 404, "secret"},
        {"GET /" + kSecret + "?/p1/screen.mp4 HTTP/1.1" + host, 404, "secret"},
        {"GET http://" + kHost + path + " HTTP/1.1" + host, 404, "secret"},
    };
    for (const Case& c : cases) {
        const DoorDecision decision = judge(c.head);
        EXPECT_EQ(decision.refusal_status, c.status) << c.head;
        EXPECT_EQ(decision.refusal, c.refusal) << c.head;
        // The reason must not repeat the secret, which most of these requests contain.
        EXPECT_EQ(decision.refusal.find(kSecret), std::string_view::npos);
    }
    // A 405 answer has to name the methods that are allowed.
    EXPECT_EQ(judge("PUT / HTTP/1.1\r\n").refusal_fields, (HttpFields{{"Allow", "GET, HEAD"}}));
}

}  // namespace
}  // namespace vornel
