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

    static HttpRequest Get(uint16_t port, const std::string& path = "/") {
        HttpRequest r;
        r.url = "https://localhost:" + std::to_string(port) + path;
        r.timeout_s = 10;
        return r;
    }
    static std::string Body(const HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }
    // Waits until server has received count requests (at most 10 s); whether it has.
    static bool WaitForRequests(HttpsTestServer& server, size_t count) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (server.Requests().size() < count && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return server.Requests().size() >= count;
    }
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
    HttpRequest post = Get(server.Port(), "/post");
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

// Exchanges in flight together to one server each run on a connection of their own: a quick one
// is answered while slow ones are still held, the idle kept-alive connection serves one of them, and
// once all have ended the pool keeps no more than its bound and reuses what it kept.
TEST_F(ConnectionPoolTest, AnExchangeNeverWaitsForOthersInFlightToItsServer) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetKeepAlive(true);
    server.SetEcho(true);
    ASSERT_EQ(vyx::http::Perform(Get(server.Port(), "/warm")).error, 0);
    ASSERT_EQ(ConnectionPool::Get().IdleCount(), 1u);
    // Held long enough that a loaded machine still answers the quick one first.
    server.SetAnswer(200, "", 4000);
    constexpr size_t kSlow = ConnectionPool::kMaxIdle + 2;
    std::vector<std::future<HttpResponse>> slow;
    for (size_t i = 0; i < kSlow; ++i) {
        const uint16_t port = server.Port();
        slow.push_back(std::async(std::launch::async, [port, i] {
            return vyx::http::Perform(Get(port, "/slow" + std::to_string(i)));
        }));
    }
    ASSERT_TRUE(WaitForRequests(server, 1 + kSlow));
    server.SetAnswer(200, "");
    const HttpResponse quick = vyx::http::Perform(Get(server.Port(), "/quick"));
    ASSERT_EQ(quick.error, 0) << quick.error_text;
    EXPECT_EQ(Body(quick), "/quick");
    EXPECT_TRUE(quick.stats.new_connection);
    for (const auto& exchange : slow)
        EXPECT_NE(exchange.wait_for(std::chrono::seconds(0)), std::future_status::ready)
            << "the quick exchange waited for a slow one (" << quick.stats.total_ms << " ms)";

    int reused = 0;
    for (size_t i = 0; i < kSlow; ++i) {
        const HttpResponse r = slow[i].get();
        EXPECT_EQ(r.error, 0) << r.error_text;
        EXPECT_EQ(Body(r), "/slow" + std::to_string(i));
        reused += !r.stats.new_connection;
    }
    EXPECT_EQ(reused, 1) << "the warm connection serves one of them";
    EXPECT_EQ(server.Connections(), static_cast<int>(kSlow) + 1);
    EXPECT_EQ(ConnectionPool::Get().IdleCount(), ConnectionPool::kMaxIdle);
    const HttpResponse later = vyx::http::Perform(Get(server.Port(), "/later"));
    EXPECT_EQ(later.error, 0) << later.error_text;
    EXPECT_FALSE(later.stats.new_connection);
    EXPECT_EQ(server.Connections(), static_cast<int>(kSlow) + 1);
}

// The SDK's stop ends the exchanges in flight at once, each on its own connection, and closes what
// the pool kept; an exchange made afterwards runs normally.
TEST_F(ConnectionPoolTest, ExchangesInFlightEndWithTheCancelOfEveryExchange) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetKeepAlive(true);
    ASSERT_EQ(vyx::http::Perform(Get(server.Port())).error, 0);
    server.SetAnswer(200, "slow", 8000);
    std::vector<std::future<HttpResponse>> inFlight;
    for (int i = 0; i < 2; ++i)
        inFlight.push_back(
            std::async(std::launch::async, [port = server.Port()] { return vyx::http::Perform(Get(port)); }));
    ASSERT_TRUE(WaitForRequests(server, 3));
    const auto cancelled = std::chrono::steady_clock::now();
    vyx::http::CancelAllExchanges();
    for (auto& exchange : inFlight) {
        EXPECT_EQ(exchange.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        const HttpResponse r = exchange.get();
        EXPECT_NE(r.error, 0);
        EXPECT_TRUE(r.body.empty());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::seconds(4));
    EXPECT_EQ(ConnectionPool::Get().IdleCount(), 0u);
    server.SetAnswer(200, "after");
    const HttpResponse after = vyx::http::Perform(Get(server.Port()));
    EXPECT_EQ(after.error, 0) << after.error_text;
    EXPECT_EQ(Body(after), "after");
}

// Many threads exchanging at once with two servers: each gets its own answer, and connections are
// reused (the ThreadSanitizer run checks the sharing).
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
                const HttpResponse r = vyx::http::Perform(Get(s.Port(), path));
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
