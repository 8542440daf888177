#include "platform/http/connection_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/http_session.h"
#include "testing/https_test_server.h"

namespace {

using vyx::http::ConnectionPool;
using vyx::http::HttpPriority;
using vyx::http::HttpRequest;
using vyx::http::HttpResponse;
using vyx::testing::HttpsTestServer;
using vyx::testing::TestCertificates;

class ConnectionPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestCertificates::Get().dir.empty()) << "openssl could not make the test certificates";
        setenv("VYX_CA_FILE", TestCertificates::Get().ca_file.c_str(), 1);
        // Connections kept by earlier tests count against the pool's bound.
        ConnectionPool::Get().CloseIdle();
    }
    void TearDown() override {
        ConnectionPool::Get().CloseIdle();
        unsetenv("VYX_CA_FILE");
    }

    static HttpRequest Get(uint16_t port, const std::string& path = "/",
                           HttpPriority priority = HttpPriority::kOwn) {
        HttpRequest r;
        r.url = "https://localhost:" + std::to_string(port) + path;
        r.timeout_s = 10;
        r.priority = priority;
        return r;
    }
    static std::string Body(const HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }
};

TEST_F(ConnectionPoolTest, AKeptAliveConnectionServesTheNextExchangesToItsServer) {
    HttpsTestServer server, other;
    ASSERT_TRUE(server.Ok() && other.Ok());
    server.SetKeepAlive(true);
    other.SetKeepAlive(true);
    server.SetAnswer(200, "first");
    const HttpResponse first = vyx::http::Perform(Get(server.Port()));
    ASSERT_EQ(first.error, 0) << first.error_text;
    server.SetAnswer(200, "second");
    HttpRequest post = Get(server.Port(), "/post", HttpPriority::kControl);
    post.method = "POST";
    post.body = {'p'};
    const HttpResponse second = vyx::http::Perform(post);
    ASSERT_EQ(second.error, 0) << second.error_text;
    EXPECT_EQ(Body(second), "second");
    // A connection to another server is another connection; the first server's stays usable.
    EXPECT_EQ(vyx::http::Perform(Get(other.Port())).error, 0);
    EXPECT_EQ(vyx::http::Perform(Get(server.Port())).error, 0);

    EXPECT_EQ(server.Connections(), 1);
    EXPECT_EQ(other.Connections(), 1);
    ASSERT_EQ(server.Requests().size(), 3u);
    EXPECT_EQ(server.Requests()[1].body, "p");
    EXPECT_TRUE(first.stats.new_connection);
    EXPECT_FALSE(second.stats.new_connection);
    // The handshake is what the kept-alive connection saves: the second exchange costs a fraction.
    EXPECT_GT(first.stats.received_bytes, 0u);
    EXPECT_GT(second.stats.received_bytes, 0u);
    EXPECT_LT(2 * second.stats.received_bytes, first.stats.received_bytes)
        << first.stats.received_bytes << " " << second.stats.received_bytes;
}

// Every handle of the process shares the sessions: a connection made on a new handle, once the
// handles that made the earlier ones are gone, still resumes.
TEST_F(ConnectionPoolTest, ANewConnectionResumesTheTlsSession) {
    HttpsTestServer server;  // closes each connection after one answer
    ASSERT_TRUE(server.Ok());
    server.SetAnswer(200, "ok");
    for (int i = 0; i < 3; ++i) {
        const HttpResponse r = vyx::http::Perform(Get(server.Port()));
        ASSERT_EQ(r.error, 0) << r.error_text;
        EXPECT_TRUE(r.stats.new_connection) << i;
        ConnectionPool::Get().CloseIdle();
    }
    vyx::http::HttpSession session;
    EXPECT_EQ(session.Perform(Get(server.Port())).error, 0);
    EXPECT_EQ(server.Connections(), 4);
    EXPECT_EQ(server.ResumedConnections(), 3);
}

TEST_F(ConnectionPoolTest, AKeptConnectionOrSessionNeverStandsInForTheCertificateCheck) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetKeepAlive(true);
    ASSERT_EQ(vyx::http::Perform(Get(server.Port())).error, 0);
    // Without the CA setting the server is not trusted, though a connection to it is open and its
    // session known.
    unsetenv("VYX_CA_FILE");
    const HttpResponse untrusted = vyx::http::Perform(Get(server.Port()));
    EXPECT_NE(untrusted.error, 0);
    EXPECT_EQ(untrusted.status, 0);
    // A name the certificate does not carry, at the same address and port.
    setenv("VYX_CA_FILE", TestCertificates::Get().ca_file.c_str(), 1);
    HttpRequest wrong_name = Get(server.Port());
    wrong_name.url = "https://other.vyx.test:" + std::to_string(server.Port()) + "/";
    wrong_name.connect_address = "127.0.0.1";
    EXPECT_NE(vyx::http::Perform(wrong_name).error, 0);
    EXPECT_EQ(server.Requests().size(), 1u);
    // The trusted exchange goes on as before.
    EXPECT_EQ(vyx::http::Perform(Get(server.Port())).error, 0);
}

TEST_F(ConnectionPoolTest, CompressedAnswersArriveDecodedAndTheCapCountsTheDecodedBytes) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetGzip(true);
    const std::string text(20000, 'a');
    server.SetAnswer(200, text);
    const HttpResponse r = vyx::http::Perform(Get(server.Port()));
    ASSERT_EQ(r.error, 0) << r.error_text;
    EXPECT_EQ(Body(r), text);
    EXPECT_NE(server.Requests().at(0).headers["accept-encoding"].find("gzip"), std::string::npos);
    EXPECT_LT(r.stats.received_bytes, text.size()) << "the answer crossed the network compressed";

    // A small compressed answer that would unpack past the cap is refused.
    setenv("VYX_HTTP_MAX_ANSWER", "4096", 1);
    server.SetAnswer(200, std::string(1 << 20, 'x'));
    const HttpResponse bomb = vyx::http::Perform(Get(server.Port()));
    unsetenv("VYX_HTTP_MAX_ANSWER");
    EXPECT_NE(bomb.error, 0);
    EXPECT_TRUE(bomb.body.empty());
}

TEST_F(ConnectionPoolTest, IdleConnectionsAreBoundedAndTheOldestGoesFirst) {
    std::vector<std::unique_ptr<HttpsTestServer>> servers;
    for (size_t i = 0; i < ConnectionPool::kMaxIdle + 2; ++i) {
        servers.push_back(std::make_unique<HttpsTestServer>());
        ASSERT_TRUE(servers.back()->Ok());
        servers.back()->SetKeepAlive(true);
        ASSERT_EQ(vyx::http::Perform(Get(servers.back()->Port())).error, 0);
    }
    EXPECT_EQ(ConnectionPool::Get().IdleCount(), ConnectionPool::kMaxIdle);
    EXPECT_TRUE(vyx::http::Perform(Get(servers.front()->Port())).stats.new_connection);
    EXPECT_FALSE(vyx::http::Perform(Get(servers.back()->Port())).stats.new_connection);
    // The SDK's stop closes them all.
    vyx::http::CancelAllExchanges();
    EXPECT_EQ(ConnectionPool::Get().IdleCount(), 0u);
    EXPECT_TRUE(vyx::http::Perform(Get(servers.back()->Port())).stats.new_connection);
}

// Control exchanges to one server run one at a time on one connection, an urgent one ahead of those
// that waited longer; an exchange of its own does not wait.
TEST_F(ConnectionPoolTest, ControlExchangesTakeTurnsWithTheUrgentAhead) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetKeepAlive(true);
    server.SetEcho(true);
    ASSERT_EQ(vyx::http::Perform(Get(server.Port(), "/warm")).error, 0);
    server.SetAnswer(200, "", 600);
    auto run = [&](const std::string& path, HttpPriority priority) {
        const uint16_t port = server.Port();
        return std::async(std::launch::async, [=] { return vyx::http::Perform(Get(port, path, priority)); });
    };
    auto holder = run("/holder", HttpPriority::kControl);
    while (server.Requests().size() < 2) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto control = run("/control", HttpPriority::kControl);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto urgent = run("/urgent", HttpPriority::kUrgent);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto ownStart = std::chrono::steady_clock::now();
    const HttpResponse own = vyx::http::Perform(Get(server.Port(), "/own"));
    const auto ownMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - ownStart)
            .count();
    const HttpResponse h = holder.get(), c = control.get(), u = urgent.get();
    for (const HttpResponse* r : {&h, &c, &u, &own}) ASSERT_EQ(r->error, 0) << r->error_text;
    EXPECT_EQ(Body(u), "/urgent");
    EXPECT_EQ(Body(c), "/control");
    std::vector<std::string> order;
    for (const auto& request : server.Requests()) order.push_back(request.target);
    // The exchange of its own ran at once beside the turn holder, on a second connection.
    EXPECT_EQ(order, (std::vector<std::string>{"/warm", "/holder", "/own", "/urgent", "/control"}));
    EXPECT_LT(ownMs, 1200);
    EXPECT_EQ(server.Connections(), 2);
    EXPECT_FALSE(u.stats.new_connection);
    EXPECT_FALSE(c.stats.new_connection);
    EXPECT_GE(c.stats.turn_wait_ms, u.stats.turn_wait_ms + 400);
}

// A background control exchange that finds no open connection holds back a moment, so that an urgent
// one asked for just after it opens the connection and goes first; with a connection open nothing is
// held back.
TEST_F(ConnectionPoolTest, TheUrgentExchangeOpensTheConnectionWhenBothComeAtOnce) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetKeepAlive(true);
    server.SetEcho(true);
    auto background = std::async(std::launch::async, [port = server.Port()] {
        return vyx::http::Perform(Get(port, "/config", HttpPriority::kControl));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const HttpResponse urgent = vyx::http::Perform(Get(server.Port(), "/enter", HttpPriority::kUrgent));
    const HttpResponse config = background.get();
    ASSERT_EQ(urgent.error, 0) << urgent.error_text;
    ASSERT_EQ(config.error, 0) << config.error_text;
    EXPECT_LT(urgent.stats.turn_wait_ms, ConnectionPool::kHoldBackMs);
    EXPECT_GE(config.stats.turn_wait_ms, ConnectionPool::kHoldBackMs);
    std::vector<std::string> order;
    for (const auto& request : server.Requests()) order.push_back(request.target);
    EXPECT_EQ(order, (std::vector<std::string>{"/enter", "/config"}));
    EXPECT_EQ(server.Connections(), 1);
    EXPECT_TRUE(urgent.stats.new_connection);
    EXPECT_FALSE(config.stats.new_connection);

    const HttpResponse later = vyx::http::Perform(Get(server.Port(), "/later", HttpPriority::kControl));
    EXPECT_EQ(later.error, 0) << later.error_text;
    EXPECT_LT(later.stats.turn_wait_ms, ConnectionPool::kHoldBackMs);
}

TEST_F(ConnectionPoolTest, AStuckTurnLetsTheWaitingGoOnConnectionsOfTheirOwnWithinTheirTimeOuts) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetKeepAlive(true);
    server.SetAnswer(200, "slow", ConnectionPool::kMaxTurnHoldMs + 1500);
    auto holder = std::async(std::launch::async, [&] {
        return vyx::http::Perform(Get(server.Port(), "/", HttpPriority::kControl));
    });
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    server.SetAnswer(200, "quick");
    // Its time-out counts the wait: one second in all ends it while it still waits.
    HttpRequest short_lived = Get(server.Port(), "/", HttpPriority::kControl);
    short_lived.timeout_s = 1;
    const HttpResponse ended = vyx::http::Perform(short_lived);
    EXPECT_NE(ended.error, 0);
    EXPECT_LT(ended.stats.total_ms, 1500);
    // Once the turn has been held too long it goes on a connection of its own.
    const HttpResponse impatient = vyx::http::Perform(Get(server.Port(), "/", HttpPriority::kControl));
    EXPECT_EQ(impatient.error, 0) << impatient.error_text;
    EXPECT_EQ(Body(impatient), "quick");
    EXPECT_TRUE(impatient.stats.new_connection);
    EXPECT_GE(ended.stats.turn_wait_ms + impatient.stats.turn_wait_ms, ConnectionPool::kMaxTurnHoldMs - 100);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_EQ(holder.get().error, 0);
}

// A line whose turns move stays on one connection, however long the last one waits in all.
TEST_F(ConnectionPoolTest, AMovingLineStaysOnOneConnection) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetKeepAlive(true);
    ASSERT_EQ(vyx::http::Perform(Get(server.Port())).error, 0);
    const int holdMs = ConnectionPool::kMaxTurnHoldMs * 3 / 4;
    server.SetAnswer(200, "ok", holdMs);
    std::vector<std::future<HttpResponse>> line;
    for (int i = 0; i < 3; ++i) {
        const uint16_t port = server.Port();
        line.push_back(std::async(std::launch::async, [port] {
            return vyx::http::Perform(Get(port, "/", HttpPriority::kControl));
        }));
    }
    int longestWaitMs = 0;
    for (auto& exchange : line) {
        const HttpResponse r = exchange.get();
        EXPECT_EQ(r.error, 0) << r.error_text;
        longestWaitMs = std::max(longestWaitMs, r.stats.turn_wait_ms);
    }
    EXPECT_GT(longestWaitMs, ConnectionPool::kMaxTurnHoldMs);
    EXPECT_EQ(server.Connections(), 1);
}

TEST_F(ConnectionPoolTest, AWaitingExchangeEndsWithTheCancelOfEveryExchange) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetKeepAlive(true);
    server.SetAnswer(200, "slow", 1500);
    auto holder = std::async(std::launch::async, [&] {
        return vyx::http::Perform(Get(server.Port(), "/", HttpPriority::kControl));
    });
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto waiter = std::async(std::launch::async, [&] {
        return vyx::http::Perform(Get(server.Port(), "/", HttpPriority::kUrgent));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    vyx::http::CancelAllExchanges();
    EXPECT_EQ(waiter.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_NE(waiter.get().error, 0);
    EXPECT_NE(holder.get().error, 0);
    EXPECT_EQ(server.Requests().size(), 1u);
}

// Many threads exchanging at once with two servers, in every priority: each gets its own answer, and
// connections are reused (the ThreadSanitizer run checks the sharing).
TEST_F(ConnectionPoolTest, ExchangesFromManyThreadsAtOnceGetTheirOwnAnswers) {
    HttpsTestServer a, b;
    ASSERT_TRUE(a.Ok() && b.Ok());
    for (HttpsTestServer* s : {&a, &b}) {
        s->SetKeepAlive(true);
        s->SetEcho(true);
    }
    constexpr int kThreads = 6, kEach = 8;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                HttpsTestServer& s = (t + i) % 2 ? a : b;
                const std::string path = "/t" + std::to_string(t) + "-" + std::to_string(i);
                const HttpResponse r =
                    vyx::http::Perform(Get(s.Port(), path, static_cast<HttpPriority>(i % 3)));
                if (r.error != 0 || Body(r) != path) ++wrong;
            }
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(a.Requests().size() + b.Requests().size(), size_t{kThreads * kEach});
    // Kept-alive connections served most of them (the bound on idle connections closes a few).
    EXPECT_LT(a.Connections() + b.Connections(), kThreads * kEach / 2);
    EXPECT_LE(ConnectionPool::Get().IdleCount(), ConnectionPool::kMaxIdle);
}

}  // namespace
