#include "platform/http/http_transfer.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "testing/https_test_server.h"
#include "testing/loopback_peer.h"

namespace {

using vyx::http::HttpRequest;
using vyx::http::HttpResponse;
using vyx::testing::HttpsTestServer;
using vyx::testing::TestCertificates;

class HttpTransferTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(TestCertificates::Get().dir.empty()) << "openssl could not make the test certificates";
        setenv("VYX_CA_FILE", TestCertificates::Get().ca_file.c_str(), 1);
    }
    void TearDown() override { unsetenv("VYX_CA_FILE"); }

    static HttpRequest Post(uint16_t port, const std::string& host = "localhost") {
        HttpRequest r;
        r.method = "POST";
        r.url = "https://" + host + ":" + std::to_string(port) + "/sso?seq=7";
        r.body = {1, 2, 0, 3};
        r.headers = {{"Host", "app.vyx.test"}};
        r.timeout_s = 5;
        return r;
    }
};

TEST_F(HttpTransferTest, PostReachesTheServerWithBodyAndOnlyTheNamedHeaders) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetAnswer(200, "answer");
    const HttpResponse r = vyx::http::Perform(Post(server.Port()));
    EXPECT_EQ(r.error, 0) << r.error_text;
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), "answer");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/sso?seq=7");
    EXPECT_EQ(requests[0].body, std::string("\x01\x02\x00\x03", 4));
    EXPECT_EQ(requests[0].headers.at("host"), "app.vyx.test");
    EXPECT_EQ(requests[0].headers.count("content-type"), 0u);
    EXPECT_EQ(requests[0].headers.count("accept"), 0u);
    EXPECT_EQ(requests[0].headers.count("expect"), 0u);
}

TEST_F(HttpTransferTest, CertificatesAreVerified) {
    // Not signed by the trusted CA: refused.
    HttpsTestServer rogue(false);
    ASSERT_TRUE(rogue.Ok());
    HttpResponse r = vyx::http::Perform(Post(rogue.Port()));
    EXPECT_NE(r.error, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(rogue.Requests().empty());

    // Signed, but the CA is not trusted without the setting.
    HttpsTestServer server;
    unsetenv("VYX_CA_FILE");
    r = vyx::http::Perform(Post(server.Port()));
    EXPECT_NE(r.error, 0);

    // A name the certificate does not carry fails even when the address is right.
    setenv("VYX_CA_FILE", TestCertificates::Get().ca_file.c_str(), 1);
    HttpRequest wrong_name = Post(server.Port(), "other.vyx.test");
    wrong_name.connect_address = "127.0.0.1";
    r = vyx::http::Perform(wrong_name);
    EXPECT_NE(r.error, 0);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(HttpTransferTest, ConnectAddressKeepsTheCertificateCheckOnTheHostName) {
    HttpsTestServer server;
    server.SetAnswer(200, "ok");
    HttpRequest r = Post(server.Port(), "app.vyx.test");  // a name that does not resolve here
    r.connect_address = "127.0.0.1";
    const HttpResponse answer = vyx::http::Perform(r);
    EXPECT_EQ(answer.error, 0) << answer.error_text;
    EXPECT_EQ(answer.status, 200);
}

TEST_F(HttpTransferTest, TimeoutAndCancelEndTheExchange) {
    HttpsTestServer server;
    server.SetAnswer(200, "late", 3000);
    HttpRequest r = Post(server.Port());
    r.timeout_s = 1;
    const HttpResponse timed_out = vyx::http::Perform(r);
    EXPECT_NE(timed_out.error, 0);

    // A cancelled transfer never calls its completion.
    std::atomic<int> calls{0};
    {
        vyx::http::HttpTransfer transfer;
        r.timeout_s = 10;
        ASSERT_TRUE(transfer.Start(r, [&](HttpResponse) { ++calls; }));
        EXPECT_FALSE(transfer.Start(r, [&](HttpResponse) { ++calls; }));
        transfer.Cancel();
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(HttpTransferTest, TransferReportsOnItsOwnThread) {
    HttpsTestServer server;
    server.SetAnswer(206, "part");
    vyx::http::HttpTransfer transfer;
    std::promise<HttpResponse> done;
    HttpRequest r = Post(server.Port());
    r.method = "GET";
    ASSERT_TRUE(transfer.Start(r, [&](HttpResponse response) { done.set_value(std::move(response)); }));
    const HttpResponse answer = done.get_future().get();
    EXPECT_EQ(answer.status, 206);
    EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), "part");
    EXPECT_EQ(server.Requests().at(0).method, "GET");
}

// Runs request as a transfer and waits for its completion (an empty answer after 15 s).
HttpResponse RunTransfer(const HttpRequest& request) {
    vyx::http::HttpTransfer transfer;
    std::promise<HttpResponse> done;
    auto answer = done.get_future();
    if (!transfer.Start(request, [&](HttpResponse response) { done.set_value(std::move(response)); }))
        return {};
    if (answer.wait_for(std::chrono::seconds(15)) != std::future_status::ready) return {};
    return answer.get();
}

// A download whose try got no answer (its connection dropped before an answer) is made once more; a
// post is never made twice, nor is a try that got an answer, a refusal included.
TEST_F(HttpTransferTest, ADownloadWithoutAnAnswerIsMadeOnceMoreAndNothingElseIs) {
    struct Case {
        const char* method;
        int dropped;  // requests whose connection closes without an answer
        int status;   // the answer to the others
        int answered;
        size_t requests;
        int tries;
    } cases[] = {
        {"GET", 1, 200, 200, 2, 2},  // the second try is answered
        {"GET", 2, 200, 0, 2, 2},    // two tries at most
        {"GET", 0, 503, 503, 1, 1},  // an answer, however bad
        {"POST", 1, 200, 0, 1, 1},   // a post is never made twice
        {"POST", 0, 404, 404, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << c.method << ", dropped " << c.dropped << ", status " << c.status);
        HttpsTestServer server;
        ASSERT_TRUE(server.Ok());
        server.SetAnswer(c.status, "document");
        server.DropRequests(c.dropped);
        HttpRequest r = Post(server.Port());
        r.method = c.method;
        const HttpResponse answer = RunTransfer(r);
        EXPECT_EQ(answer.status, c.answered) << answer.error_text;
        if (c.answered == 200) EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()), "document");
        EXPECT_EQ(server.Requests().size(), c.requests);
        EXPECT_EQ(answer.stats.tries, c.tries);
    }
}

// A first answer that comes after the time-out counts as none: the second try, with a whole
// time-out of its own, brings the document.
TEST_F(HttpTransferTest, ADownloadWhoseFirstAnswerComesTooLateIsMadeAgain) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetAnswer(200, "document", 3000);
    HttpRequest r = Post(server.Port());
    r.method = "GET";
    r.timeout_s = 1;
    vyx::http::HttpTransfer transfer;
    std::promise<HttpResponse> done;
    ASSERT_TRUE(transfer.Start(r, [&](HttpResponse response) { done.set_value(std::move(response)); }));
    while (server.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.SetAnswer(200, "document", 0);  // the next answer comes at once
    auto answer = done.get_future();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(8)), std::future_status::ready);
    const HttpResponse got = answer.get();
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(got.stats.tries, 2);
    EXPECT_EQ(server.Requests().size(), 2u);
}

// A refused connection is an answer: the download fails at once, without another try.
TEST_F(HttpTransferTest, ARefusedConnectionIsNotTriedAgain) {
    HttpRequest r = Post(vyx::testing::RefusedLoopbackPort());
    r.method = "GET";
    const HttpResponse answer = RunTransfer(r);
    EXPECT_NE(answer.error, 0);
    EXPECT_EQ(answer.stats.tries, 1);
}

// A cancel during the second try ends it and joins its thread before returning; no completion and
// no third try come.
TEST_F(HttpTransferTest, ACancelDuringTheSecondTryJoinsIt) {
    vyx::testing::LoopbackTcpPeer silent(vyx::testing::LoopbackTcpPeer::Mode::kSilent);
    HttpRequest r = Post(silent.Port());
    r.method = "GET";
    r.timeout_s = 1;
    std::atomic<int> completions{0};
    vyx::http::HttpTransfer transfer;
    ASSERT_TRUE(transfer.Start(r, [&](HttpResponse) { ++completions; }));
    ASSERT_TRUE(silent.WaitAccepted(2));
    EXPECT_EQ(vyx::http::HttpTransfer::Unjoined(), 1);
    transfer.Cancel();
    EXPECT_EQ(vyx::http::HttpTransfer::Unjoined(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the second try's time-out
    EXPECT_EQ(completions.load(), 0);
    EXPECT_EQ(silent.Accepted(), 2);
}

TEST_F(HttpTransferTest, AnswersOverTheCapFailWithAClearErrorAndKeepNothing) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    setenv("VYX_HTTP_MAX_ANSWER", "4096", 1);
    struct Case {
        size_t size;
        bool kept;
    };
    for (const Case c : {Case{4096, true}, Case{4097, false}, Case{1 << 20, false}}) {
        server.SetAnswer(200, std::string(c.size, 'x'));
        const HttpResponse r = vyx::http::Perform(Post(server.Port()));
        if (c.kept) {
            EXPECT_EQ(r.error, 0) << c.size << " " << r.error_text;
            EXPECT_EQ(r.body.size(), c.size);
        } else {
            EXPECT_NE(r.error, 0) << c.size;
            EXPECT_NE(r.error_text.find("larger than 4096 bytes"), std::string::npos) << r.error_text;
            EXPECT_TRUE(r.body.empty()) << c.size;
        }
    }
    unsetenv("VYX_HTTP_MAX_ANSWER");
}

TEST_F(HttpTransferTest, CancellingEveryExchangeEndsAndJoinsThemWithoutCompletions) {
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    server.SetAnswer(200, "late", 8000);
    HttpRequest r = Post(server.Port());
    r.timeout_s = 30;
    std::atomic<int> completions{0};
    auto first = std::make_unique<vyx::http::HttpTransfer>();
    vyx::http::HttpTransfer second;
    ASSERT_TRUE(first->Start(r, [&](HttpResponse) { ++completions; }));
    ASSERT_TRUE(second.Start(r, [&](HttpResponse) { ++completions; }));
    // A plain exchange on a thread of its own is ended too.
    std::promise<HttpResponse> plain;
    std::thread caller([&] { plain.set_value(vyx::http::Perform(r)); });
    while (server.Requests().size() < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));

    vyx::http::CancelAllExchanges();
    EXPECT_EQ(vyx::http::HttpTransfer::Unjoined(), 0);
    // The cut exchange returns on its own thread a moment after the cancel (the server answers only
    // after 8 s).
    auto answer = plain.get_future();
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(3)), std::future_status::ready);
    caller.join();
    EXPECT_NE(answer.get().error, 0) << "the exchange was cut before its answer";
    first.reset();  // the owners' own cancels find their threads joined
    second.Cancel();
    EXPECT_EQ(completions.load(), 0);

    // Exchanges begun afterwards run as usual.
    server.SetAnswer(200, "now");
    std::promise<HttpResponse> done;
    ASSERT_TRUE(second.Start(r, [&](HttpResponse response) { done.set_value(std::move(response)); }));
    const HttpResponse after = done.get_future().get();
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(std::string(after.body.begin(), after.body.end()), "now");
}

TEST(HttpUrlTest, HostOfAUrlCanBeReadAndReplaced) {
    EXPECT_EQ(vyx::http::UrlHost("https://10.0.0.1:443?seq=5"), "10.0.0.1");
    EXPECT_EQ(vyx::http::WithUrlHost("https://10.0.0.1:443?seq=5", "app.vyx.test"),
              "https://app.vyx.test:443/?seq=5");
    EXPECT_EQ(vyx::http::UrlHost("not a url"), "");
    EXPECT_TRUE(vyx::http::IsIpv4Literal("127.0.0.1"));
    EXPECT_FALSE(vyx::http::IsIpv4Literal("app.vyx.test"));
}

TEST(HttpUrlTest, EscapeKeepsUrlPunctuation) {
    EXPECT_EQ(vyx::http::EscapeUrl("https://h:1/a b?x=\"1\"&y=\xc3\xa9"),
              "https://h:1/a%20b?x=%221%22&y=%C3%A9");
    EXPECT_EQ(vyx::http::EscapeQueryValue("a-Z_0.9~"), "a-Z_0.9~");
    EXPECT_EQ(vyx::http::EscapeQueryValue("1&platform=9 /?#%@\xc3"), "1%26platform%3D9%20%2F%3F%23%25%40%C3");
}

}  // namespace
