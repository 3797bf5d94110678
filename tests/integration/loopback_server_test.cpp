// The loopback server's own rules, where its users' tests (MediaDoor.*, StreamedExportTest.*)
// do not already show them: which connection makes room, bodies, and how refusals are logged.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/log.h"
#include "base/loopback_server.h"
#include "support/http_client.h"

namespace vornel {
namespace {

using namespace std::chrono_literals;
using test::Client;

// A route that takes POSTs with a body of at most 1 KiB and answers with the body's size.
class RunningServer {
public:
    explicit RunningServer(LoopbackLimits limits = {}) {
        auto started = LoopbackServer::start({"测试服务", "vornel::test", "vornel-test", limits},
                                             [this](const LoopbackAddress& address) {
                                                 m_address = address;
                                                 LoopbackRoute route;
                                                 route.methods = {"POST"};
                                                 route.max_body_bytes = 1024;
                                                 route.answer = [](const HttpRequestHead&, std::string body) {
                                                     return HttpAnswer{.body = std::to_string(body.size())};
                                                 };
                                                 return route;
                                             });
        EXPECT_TRUE(started) << (started ? "" : started.error());
        if (started) m_server = std::move(*started);
    }

    int port() const { return std::stoi(m_address.host.substr(m_address.host.find(':') + 1)); }

    std::string post(size_t length, std::string_view extra = "") const {
        return "POST /" + m_address.secret + "/x HTTP/1.1\r\nHost: " + m_address.host +
               "\r\nContent-Length: " + std::to_string(length) + "\r\n" + std::string(extra) + "\r\n";
    }

    // Posts an empty body and expects its answer.
    bool answers(Client& client) const {
        if (!client.send(post(0))) return false;
        const auto answer = client.receive();
        return answer && answer->status == 200 && answer->body == "0";
    }

private:
    LoopbackAddress m_address;
    std::unique_ptr<LoopbackServer> m_server;
};

TEST(LoopbackServer, TheLongestIdleConnectionMakesRoomWhenFull) {
    RunningServer running(LoopbackLimits{.max_connections = 3});
    Client first(running.port());
    Client second(running.port());
    Client third(running.port());
    for (Client* client : {&first, &second, &third}) ASSERT_TRUE(running.answers(*client));
    ASSERT_TRUE(running.answers(first));  // now second has been idle longest

    Client fourth(running.port());
    EXPECT_TRUE(running.answers(fourth));
    EXPECT_TRUE(second.closed_within(5s));
    EXPECT_TRUE(running.answers(first));
    EXPECT_TRUE(running.answers(third));
}

TEST(LoopbackServer, NewcomersWaitWhileEveryConnectionIsBusy) {
    RunningServer running(LoopbackLimits{.max_connections = 2});
    // Two bodies half sent: both connections are taking a request (the 100 says the head was taken).
    Client a(running.port());
    Client b(running.port());
    for (Client* client : {&a, &b}) {
        ASSERT_TRUE(client->send(running.post(10, "Expect: 100-continue\r\n") + "01234"));
        const auto go_on = client->receive();
        ASSERT_TRUE(go_on && go_on->status == 100);
    }

    Client waiting(running.port());
    ASSERT_TRUE(waiting.connected());  // the kernel completes it; the server leaves it in the backlog
    ASSERT_TRUE(waiting.send(running.post(0)));
    EXPECT_FALSE(waiting.receive(false, 500ms));

    // Once a's answer is out, a is idle and makes room; b, still busy, is left alone.
    ASSERT_TRUE(a.send("56789"));
    const auto answered = a.receive();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body, "10");
    const auto late = waiting.receive(false, 5s);
    ASSERT_TRUE(late);
    EXPECT_EQ(late->status, 200);
    EXPECT_TRUE(a.closed_within(5s));
    ASSERT_TRUE(b.send("56789"));
    const auto finished = b.receive();
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->body, "10");
}

TEST(LoopbackServer, BodiesComeAfterAContinueAloneAndWithinTheStallTime) {
    RunningServer running(LoopbackLimits{.stall_timeout = 300ms});

    Client expecting(running.port());
    ASSERT_TRUE(expecting.send(running.post(5, "Expect: 100-continue\r\n")));
    const auto go_on = expecting.receive();
    ASSERT_TRUE(go_on);
    EXPECT_EQ(go_on->status, 100);
    ASSERT_TRUE(expecting.send("hello"));
    const auto taken = expecting.receive();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->body, "5");

    // A request sent behind a body, before its answer, is refused and nothing more is read.
    Client pipelining(running.port());
    ASSERT_TRUE(pipelining.send(running.post(5) + "hello" + running.post(0)));
    const auto refused = pipelining.receive();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_TRUE(pipelining.closed_within(5s));

    Client stalling(running.port());
    ASSERT_TRUE(stalling.send(running.post(10) + "01234"));
    EXPECT_TRUE(stalling.closed_within(5s));
}

TEST(LoopbackServer, AFloodOfRefusalsIsOneLogLineASecond) {
    RunningServer running;
    log::configure(log::Filter{}, false, log::Stream::Stderr);
    testing::internal::CaptureStderr();
    const auto refuse_one = [&] {
        Client client(running.port());
        client.send("GET / HTTP/1.1\r\n\r\n");
        const auto answer = client.receive();
        return answer ? answer->status : 0;
    };
    for (int i = 0; i < 5; ++i) EXPECT_EQ(refuse_one(), 405);
    std::this_thread::sleep_for(1100ms);
    EXPECT_EQ(refuse_one(), 405);
    const std::string logged = testing::internal::GetCapturedStderr();
    log::configure(log::Filter{}, true);

    size_t lines = 0;
    for (size_t at = 0; (at = logged.find("测试服务拒绝了请求", at)) != std::string::npos; ++at) ++lines;
    EXPECT_EQ(lines, 2u) << logged;
    EXPECT_NE(logged.find("status=405 reason=method unlogged_before=0"), std::string::npos) << logged;
    EXPECT_NE(logged.find("status=405 reason=method unlogged_before=4"), std::string::npos) << logged;
}

}  // namespace
}  // namespace vornel
