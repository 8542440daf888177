/*
 * Runs the HTTPS client against local test servers and checks what its sink hears. A test starts a
 * transfer, the client reports an outcome code to RecordingSink on the worker task, and the test
 * thread polls the sink's count before it reads the code, the buffer or the server's request list.
 * The codes seen here are 0 for success, 1 for a 304 and 2 for a failure. Where a test reuses the
 * fixture's sink for several transfers, it clears the codes or waits for a higher count.
 */
#include "cloud/av_https_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "platform/http/http_transfer.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/main_thread_help.h"
#include "runtime/task/task_test_util.h"
#include "testing/https_test_server.h"
#include "testing/loopback_peer.h"

namespace korvane::av {
namespace {

using korvane::av::testing::WaitFor;
using vyx::testing::HttpsTestServer;
using vyx::testing::TestCertificates;

// Outcomes arrive on the worker task while the test thread polls, so both sides take the lock. One
// call appends one entry to each vector.
class RecordingSink : public IHttpClientSink {
public:
    void OnDownloadComplete(IHttpClient* client, unsigned code) override {
        std::lock_guard<std::mutex> guard(lock);
        clients.push_back(client);
        codes.push_back(code);
        threads.push_back(CurrentThreadId());
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock);
        return codes.size();
    }
    std::mutex lock;
    std::vector<IHttpClient*> clients;
    std::vector<unsigned> codes;
    std::vector<uint32_t> threads;
};

class HttpsClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        ASSERT_FALSE(TestCertificates::Get().dir.empty());
        setenv("VYX_CA_FILE", TestCertificates::Get().ca_file.c_str(), 1);
        ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
        worker->StartTask();
        ASSERT_TRUE(av_create_httpsclient(&raw));
        client.Attach(raw);
        client->SetSink(&sink);
        client->SetRequestTimeout(5000, 5000, 0);
    }
    void TearDown() override {
        // Members are destroyed in reverse order, so sink would go before client; the client is
        // dropped here while the sink it points to still exists.
        client.reset();
        unsetenv("VYX_CA_FILE");
    }
    std::string Url(const HttpsTestServer& server) {
        return "https://localhost:" + std::to_string(server.Port()) + "/";
    }
    // Waits for a count of exactly 1, so the sink must hold no code beforehand: an old one would
    // be returned as this post's result. The checks are EXPECT because gtest's ASSERT macros need
    // a void function. 99 means no outcome came and matches none of the expected codes.
    unsigned PostAndWait(const std::string& url) {
        const uint8_t body[] = {1, 2, 3};
        EXPECT_TRUE(client->Upload(xp::strutf8(url.c_str()), body, sizeof body));
        EXPECT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
        return sink.Count() ? sink.codes.back() : 99;
    }

    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    AVHttpsClient* raw = nullptr;
    AVScopePtr<AVHttpsClient> client;
    RecordingSink sink;
};

TEST_F(HttpsClientTest, StatusMapping) {
    // The body decides between the two 200 rows: with one the code is 0, without one 2. The 500
    // row fails with 2, yet its body can still be read from the client.
    struct Case {
        int status;
        const char* body;
        unsigned code;
        bool has_body;
    } cases[] = {
        {200, "answer", 0, true}, {200, "", 2, false},    {206, "part", 0, true},
        {304, "", 1, false},      {500, "oops", 2, true}, {404, "", 2, false},
    };
    HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    for (const Case& c : cases) {
        sink.codes.clear();
        // Each row gets a new client, so the last completed status starts at 0. With one client
        // the empty 200 row would still show the 200 of the row before it.
        ASSERT_TRUE(av_create_httpsclient(&raw));
        client.Attach(raw);
        client->SetSink(&sink);
        server.SetAnswer(c.status, c.body);
        EXPECT_EQ(PostAndWait(Url(server)), c.code) << c.status << " " << c.body;
        EXPECT_EQ(sink.clients.back(), nullptr);
        EXPECT_EQ(sink.threads.back(), worker->GetThreadId()) << "the sink is called on the worker task";
        uint8_t* data = nullptr;
        unsigned length = 0;
        EXPECT_EQ(client->GetDownloadedBuffer(&data, &length), c.has_body) << c.status;
        if (c.has_body) {
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), c.body);
        }
        // An exchange without an answer body keeps the status of the last completed one (0 here); a
        // 304 has no body by definition and still completes.
        EXPECT_EQ(client->GetStatusCode(), c.has_body || c.status == 304 ? c.status : 0) << c.status;
        sink.clients.clear();
        sink.threads.clear();
    }
}

TEST_F(HttpsClientTest, UntrustedCertificateFails) {
    HttpsTestServer rogue(false);
    rogue.SetAnswer(200, "should not be read");
    EXPECT_EQ(PostAndWait(Url(rogue)), 2u);
    EXPECT_TRUE(rogue.Requests().empty());
    EXPECT_EQ(client->GetStatusCode(), 0);
}

TEST_F(HttpsClientTest, RefusalsReportNothingAndASecondRequestWaits) {
    HttpsTestServer server;
    server.SetAnswer(200, "slow", 300);
    const uint8_t body[] = {1};
    EXPECT_FALSE(client->Upload(xp::strutf8(""), body, 1));
    ASSERT_TRUE(client->Upload(xp::strutf8(Url(server).c_str()), body, 1));
    EXPECT_FALSE(client->Upload(xp::strutf8(Url(server).c_str()), body, 1));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
    EXPECT_EQ(sink.codes[0], 0u);
    // The slot is free again once the outcome was reported.
    ASSERT_TRUE(WaitFor([&] { return client->Upload(xp::strutf8(Url(server).c_str()), body, 1); }));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 2; }));
    // Upload returned true twice and two requests arrived: the refused calls, including those
    // polled above, sent nothing.
    EXPECT_EQ(server.Requests().size(), 2u);
}

// Unlike the empty address, which Upload refuses with false, this one is accepted and its failure
// comes through the sink as code 2.
TEST_F(HttpsClientTest, TransferThatFailsEarlyStillReports) {
    // A scheme the client does not speak: nothing is sent, yet the caller hears of it.
    EXPECT_EQ(PostAndWait("ftp://127.0.0.1:1/"), 2u);
}

// The time-out is ms / 1000 whole seconds. An answer 1.5 s late: 4000 ms gives 4 s and it arrives;
// 1999 ms gives 1 s and the post fails; 500 ms gives 0 s, which leaves the exchange the layer's
// default time-out, and it arrives.
TEST_F(HttpsClientTest, TimeoutIsWholeSeconds) {
    HttpsTestServer server;
    server.SetAnswer(200, "late", 1500);
    const struct {
        unsigned ms;
        unsigned code;
    } cases[] = {{4000, IHttpClientSink::kSuccess},
                 {1999, IHttpClientSink::kFailed},
                 {500, IHttpClientSink::kSuccess}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ms);
        AVHttpsClient* made = nullptr;
        ASSERT_TRUE(av_create_httpsclient(&made));
        AVScopePtr<AVHttpsClient> timed;
        timed.Attach(made);
        RecordingSink heard;
        timed->SetSink(&heard);
        timed->SetRequestTimeout(c.ms, c.ms, 0);
        const uint8_t body[] = {1};
        ASSERT_TRUE(timed->Upload(xp::strutf8(Url(server).c_str()), body, sizeof body));
        ASSERT_TRUE(WaitFor([&] { return heard.Count() == 1; }));
        EXPECT_EQ(heard.codes[0], c.code);
        // heard is declared after timed and so destroyed before it; the client must let go of the
        // sink first.
        timed->SetSink(nullptr);
    }
}

// The client's sink hears one outcome per transfer: a download whose first try got no answer (its
// connection dropped) is made again below it and completes once, with the document; a post is made
// once whatever the third time-out value says.
TEST_F(HttpsClientTest, ATransferWithoutAnAnswerCompletesOnce) {
    // requests counts what reached the server, the dropped one included: the download makes 1
    // dropped + 1 answered = 2, the post stops at the dropped one.
    struct Case {
        bool post;
        unsigned code;
        size_t requests;
    } cases[] = {
        {false, IHttpClientSink::kSuccess, 2},
        {true, IHttpClientSink::kFailed, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.post ? "post" : "download");
        HttpsTestServer server;
        ASSERT_TRUE(server.Ok());
        server.SetAnswer(200, "document");
        server.DropRequests(1);
        ASSERT_TRUE(av_create_httpsclient(&raw));
        client.Attach(raw);
        client->SetSink(&sink);
        // Without this the first row's code would at once satisfy the second row's wait for a
        // count of 1.
        sink.codes.clear();
        client->SetRequestTimeout(5000, 5000, 3);
        if (c.post) {
            const uint8_t body[] = {7};
            ASSERT_TRUE(client->Upload(xp::strutf8(Url(server).c_str()), body, 1));
        } else {
            ASSERT_TRUE(client->DownloadToBuffer(xp::strutf16(Url(server).c_str()), nullptr));
        }
        ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more comes
        EXPECT_EQ(sink.Count(), 1u);
        EXPECT_EQ(sink.codes[0], c.code);
        EXPECT_EQ(server.Requests().size(), c.requests);
        if (c.code == IHttpClientSink::kSuccess) {
            uint8_t* data = nullptr;
            unsigned length = 0;
            ASSERT_TRUE(client->GetDownloadedBuffer(&data, &length));
            EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length), "document");
        }
    }
}

// A cancel while the download is made again ends it and joins its thread before returning; the sink
// hears nothing of it.
TEST_F(HttpsClientTest, ACancelDuringTheSecondTryJoinsIt) {
    vyx::testing::LoopbackTcpPeer silent(vyx::testing::LoopbackTcpPeer::Mode::kSilent);
    // 1000 ms is the smallest value that gives a time-out of its own: 1000 / 1000 = 1 s, while 999
    // / 1000 = 0 would leave the default in place.
    client->SetRequestTimeout(1000, 1000, 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(silent.Port()) + "/";
    ASSERT_TRUE(client->DownloadToBuffer(xp::strutf16(url.c_str()), nullptr));
    // The peer accepts but does not answer, so a second connection appears once the first try has
    // timed out. Seeing it means the cancel below falls into the second try.
    ASSERT_TRUE(silent.WaitAccepted(2));
    EXPECT_EQ(vyx::http::HttpTransfer::Unjoined(), 1);
    client->CancelDownload();
    // Read right after the cancel returns, with no wait, so the join must have happened inside the
    // call.
    EXPECT_EQ(vyx::http::HttpTransfer::Unjoined(), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // past the second try's time-out
    EXPECT_EQ(sink.Count(), 0u);
    EXPECT_EQ(silent.Accepted(), 2);
}

TEST_F(HttpsClientTest, AddressInTheUrlWithAHostHeaderIsCheckedForTheHostName) {
    HttpsTestServer server;
    server.SetAnswer(200, "ok");
    // Of these headers only Host is expected to arrive: it names the host the certificate is
    // checked against, while the connection goes to 127.0.0.1. X-Other is left out of the request.
    std::map<std::string, std::string> headers = {{"Host", "app.vyx.test"}, {"X-Other", "dropped"}};
    const uint8_t body[] = {9};
    // The address has no path, so the client has to add the slash: ?seq=3 is sent as /?seq=3.
    const std::string url = "https://127.0.0.1:" + std::to_string(server.Port()) + "?seq=3";
    ASSERT_TRUE(client->Upload(xp::strutf8(url.c_str()), body, 1, headers));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
    EXPECT_EQ(sink.codes[0], 0u);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].headers.at("host"), "app.vyx.test");
    EXPECT_EQ(requests[0].headers.count("x-other"), 0u);
    EXPECT_EQ(requests[0].target, "/?seq=3");

    // A Host name the certificate does not carry is refused although the address is right.
    headers = {{"Host", "evil.vyx.test"}};
    ASSERT_TRUE(av_create_httpsclient(&raw));
    client.Attach(raw);
    client->SetSink(&sink);
    ASSERT_TRUE(client->Upload(xp::strutf8(url.c_str()), body, 1, headers));
    // The sink still holds the first outcome, so the second transfer is entry 1 and the count to
    // wait for is 2.
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 2; }));
    EXPECT_EQ(sink.codes[1], 2u);
}

TEST_F(HttpsClientTest, FileUploads) {
    HttpsTestServer server;
    server.SetAnswer(200, "ignored");
    const std::string path = TestCertificates::Get().dir + "/upload.bin";
    std::ofstream(path, std::ios::binary) << "abc";
    ASSERT_TRUE(client->UploadFileToVlt(Url(server) + "vlt", path, "auth-text"));
    // The second upload starts only after the first has reported, because the checks below rely on
    // the order of the requests.
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 1; }));
    EXPECT_EQ(sink.codes[0], 0u);
    ASSERT_TRUE(
        client->UploadFileToS3(Url(server) + "s3", path, {{"signature", "sig"}, {"date", "20260101"}}));
    ASSERT_TRUE(WaitFor([&] { return sink.Count() == 2; }));
    // A missing file is refused by the return value, and the server's list stays at two requests.
    EXPECT_FALSE(client->UploadFileToS3(Url(server), path + ".missing", {}));

    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& vlt = requests[0];
    EXPECT_EQ(vlt.method, "POST");
    EXPECT_EQ(vlt.headers.at("authorization"), "auth-text");
    const std::string type = vlt.headers.at("content-type");
    ASSERT_EQ(type.rfind("multipart/form-data;  boundary=", 0), 0u);
    const std::string boundary = type.substr(std::string("multipart/form-data;  boundary=").size());
    EXPECT_NE(vlt.body.find("name=\"sha\"\r\n\r\na9993e364706816aba3e25717850c26c9cd0d89d"),
              std::string::npos);
    const std::string tail =
        "\r\n--" + boundary +
        "\r\nContent-Disposition: form-data; name=\"filecontent\"; filename=\"ceshi\"\r\n"
        "Content-Type:\r\n\r\nabc";
    // A body shorter than tail would make the unsigned subtraction below wrap and substr throw, so
    // the test stops here first.
    ASSERT_GE(vlt.body.size(), tail.size());
    EXPECT_EQ(vlt.body.substr(vlt.body.size() - tail.size()), tail);
    EXPECT_EQ(vlt.body.rfind("--" + boundary + "\r\nContent-Disposition: form-data; name=\"op\"", 0), 0u);

    const auto& s3 = requests[1];
    EXPECT_EQ(s3.method, "PUT");
    EXPECT_EQ(s3.body, "abc");
    // The signature and date entries of the map arrive under other names, as authorization and
    // x-amz-date, and unlike the post above the body is the bare file.
    EXPECT_EQ(s3.headers.at("authorization"), "sig");
    EXPECT_EQ(s3.headers.at("x-amz-date"), "20260101");
    EXPECT_EQ(s3.headers.at("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
}

}  // namespace
}  // namespace korvane::av
