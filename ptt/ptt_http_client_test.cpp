// The voice-message HTTP client against the real vyx-server (object store, fault switches) over
// verified TLS, and against the recording test server where the exact bytes on the wire matter.
#include "ptt/ptt_http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/http/http_transfer.h"
#include "ptt/kev_vlt_file_transfer.h"
#include "ptt/ptt_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"
#include "server/object_store.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"
#include "testing/https_test_server.h"

namespace vyx::ptt {
namespace {

using korvane::av::CurrentThreadId;
using korvane::av::MainThreadHelp;
using testing::Bytes;

// The server process is started with this key and Sign uses the same one, so signatures made in
// the tests match what the store expects.
constexpr const char* kStoreKey = "ptt-test-store-key";

// One OnFinish call as it arrived; thread is the id of the thread that delivered it, so a test can
// tell delivery by Poll from delivery by a worker.
struct Finish {
    std::string userData;
    int code = 0;
    std::string url;
    std::string response;
    uint32_t thread = 0;
};

// A sink that keeps every outcome with the thread it arrived on.
class RecordingSink : public IPTTHttpClientEvent {
public:
    void OnFinish(const std::string& userData, int code, const std::string& url,
                  const std::string& response) override {
        // Outcomes may arrive on a worker thread while the test thread reads the list, so both
        // sides take the lock.
        std::lock_guard<std::mutex> guard(lock_);
        results_.push_back({userData, code, url, response, CurrentThreadId()});
        arrived_.notify_all();
    }
    // Waits (running the main-thread queue meanwhile) until n outcomes are in; the n-th one.
    Finish Wait(size_t n = 1) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            // Poll runs before the lock is taken, because a queued outcome calls OnFinish on this
            // very thread and lock_ is not recursive. The 5 ms limit on the wait below brings the
            // loop back to Poll even when nothing was signalled.
            MainThreadHelp::GetInstance()->Poll();
            std::unique_lock<std::mutex> guard(lock_);
            if (results_.size() >= n) return results_[n - 1];
            // Code -1 is not a PttHttpCode value, so after a time-out the caller's check of the
            // code fails instead of the test hanging.
            if (std::chrono::steady_clock::now() > deadline) return Finish{"", -1, "", "timed out", 0};
            arrived_.wait_for(guard, std::chrono::milliseconds(5));
        }
    }
    size_t Count() {
        std::lock_guard<std::mutex> guard(lock_);
        return results_.size();
    }

private:
    std::mutex lock_;
    std::condition_variable arrived_;
    std::vector<Finish> results_;
};

// A loopback port nothing listens on.
uint16_t ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so bind picks a free port and getsockname tells which.
    // Once the socket is closed, a connection to that port is refused.
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t length = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length);
    close(fd);
    return ntohs(addr.sin_port);
}

// Gives each test its own server process, scratch directory and client, with the client reporting
// to sink_. Tests address outcomes by their position in sink_: a request added in the middle of a
// test shifts the index of every later Wait.
class PttHttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->InitTreadId();
        ASSERT_TRUE(server_.Ready());
        client_ = IPTTHttpClient::Create();
        client_->SetCallback(&sink_);
    }
    void TearDown() override {
        // The client goes first, while the server still runs and sink_ still exists; the members
        // are destroyed only after TearDown.
        IPTTHttpClient::Destroy(client_);
        EXPECT_EQ(server_.Stop(), 0);
    }
    std::string Url(const std::string& path) const { return server_.BaseUrl() + path; }
    std::string Sign(const std::string& kind, const std::string& path) const {
        return vyx::server::ObjectStore::SignWith(kStoreKey, kind, path);
    }
    // Makes every request for path answer status and body.
    void SetFault(const std::string& path, int status, const std::string& body) {
        http::HttpRequest request;
        request.method = "PUT";
        // The path must begin with "/store/", whose 7 characters are cut off: "/store/voice/empty"
        // with status 200 becomes "/store-faults/voice/empty?status=200". The signature below
        // still covers the full path.
        request.url = Url("/store-faults/" + path.substr(7) + "?status=" + std::to_string(status));
        request.body.assign(body.begin(), body.end());
        request.headers.emplace_back("Authorization", Sign("fault", path));
        // A failed ASSERT leaves only this helper; the calling test carries on.
        ASSERT_EQ(http::Perform(request).status, 200);
    }

    // Members are built in this order, so the log capture is in place before the server starts and
    // before SetUp creates the client.
    korvane::av::testing::SdkLogCapture log_;
    vyx::server::testing::VyxServerProcess server_{VYX_SERVER_BIN, {"--store-key", kStoreKey}};
    testing::ScratchDir dir_;
    RecordingSink sink_;
    IPTTHttpClient* client_ = nullptr;
};

TEST_F(PttHttpClientTest, MultipartUploadCompletesOnPollAndSignedDownloadsReadItBack) {
    const std::string path = "/store/voice/a";
    const Bytes file = {0x01, 0x02};
    testing::WriteBytes(dir_.File("up"), file);
    // Kept in a variable because the end of the test searches the log for it.
    const std::string token = Sign("upload", path);
    EXPECT_EQ(client_->UploadFileToVlt(Url(path), dir_.File("up"), token, "{\"request_cmd\":1}"), 0);
    // The upload's outcome waits for the main thread's Poll.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(sink_.Count(), 0u);
    const Finish up = sink_.Wait();
    EXPECT_EQ(up.code, 0) << up.response;
    // Wait calls Poll on the test's thread, so an outcome handed over by Poll carries that id; one
    // delivered straight from a worker would not.
    EXPECT_EQ(up.thread, MainThreadHelp::GetInstance()->GetMainThreadId());
    EXPECT_EQ(up.userData, "{\"request_cmd\":1}");
    EXPECT_EQ(up.url, Url(path));
    EXPECT_NE(up.response.find("\"source_url\":\"/store/voice/a\""), std::string::npos) << up.response;

    // The store accepted the form as built and kept exactly the two file bytes.
    const std::string target = dir_.File("down");
    client_->DownloadFileFromVlt(Url(path), target, Sign("download", path), "d1");
    const Finish down = sink_.Wait(2);
    EXPECT_EQ(down.code, 0);
    EXPECT_EQ(down.url, Url(path)) << "the url as given, without the signature";
    EXPECT_EQ(down.response, target);
    EXPECT_EQ(testing::ReadBytes(target), file);

    // A wrong signature is answered with the store's JSON error object: 12291 and no file.
    client_->DownloadFileFromVlt(Url(path), dir_.File("refused"), "wrong sign&x=1", "d2");
    EXPECT_EQ(sink_.Wait(3).code, kPttHttpDownloadRefused);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("refused")));

    // An empty body is a failed download: 12292 and no file.
    SetFault("/store/voice/empty", 200, "");
    // The signature "s" does not decide this case: a refusal would come back as a JSON error and
    // give 12291, while the switch's empty 200 gives 12292.
    client_->DownloadFileFromVlt(Url("/store/voice/empty"), dir_.File("empty"), "s", "d3");
    EXPECT_EQ(sink_.Wait(4).code, kPttHttpDownloadMissing);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("empty")));

    // Neither the token nor the signature reaches the log.
    const std::string text = log_.Text();
    EXPECT_EQ(text.find(token), std::string::npos);
    EXPECT_EQ(text.find(Sign("download", path)), std::string::npos);
    EXPECT_EQ(text.find("sign="), std::string::npos);
    // This line must be present, which shows that the capture was working and gives the absence
    // checks above their meaning.
    EXPECT_NE(text.find("[KEVPTT] PostFileToURL Url:" + Url(path)), std::string::npos);
}

TEST_F(PttHttpClientTest, S3TransfersAndTheirCodes) {
    const std::string path = "/store/s3/a";
    testing::WriteBytes(dir_.File("up"), Bytes{'v', 'o', 'x'});
    // The upload needs no "date" entry, and the extra "region" does not hinder it.
    const std::map<std::string, std::string> up = {{"signature", Sign("upload", path)}, {"region", "r"}};
    client_->UploadFileToS3(Url(path), dir_.File("up"), up, "u");
    const Finish put = sink_.Wait();
    EXPECT_EQ(put.code, 0);
    EXPECT_EQ(put.response, "");
    EXPECT_EQ(put.thread, MainThreadHelp::GetInstance()->GetMainThreadId());

    const std::map<std::string, std::string> down = {{"signature", Sign("download", path)},
                                                     {"date", "20261212T000000Z"}};
    client_->DownloadFileFromS3(Url(path), dir_.File("down"), down, "g");
    EXPECT_EQ(sink_.Wait(2).code, 0);
    EXPECT_EQ(testing::ReadBytes(dir_.File("down")), (Bytes{'v', 'o', 'x'}));

    struct Case {
        const char* name;
        std::string path;
        // With 0 the store itself decides the answer.
        int status;  // a fault switch's status, 0 for none
        bool upload;
        int code;
    };
    // For a PUT only status 200 counts, so even 204, a success in HTTP, gives 8195. For a GET the
    // status picks the code: a missing object gives 12292, while a refused signature or a 500
    // gives 12291.
    const Case cases[] = {
        {"PUT answered 204", "/store/s3/204", 204, true, kPttHttpS3UploadFailed},
        {"PUT refused", "/store/s3/refused", 0, true, kPttHttpS3UploadFailed},
        {"GET of a missing object", "/store/s3/none", 0, false, kPttHttpDownloadMissing},
        {"GET with another object's signature", path, 0, false, kPttHttpDownloadRefused},
        {"GET answered 500", "/store/s3/500", 500, false, kPttHttpDownloadRefused},
    };
    // Two outcomes are already in, so the first ++n waits for the third. Each case sends exactly
    // one client request, which keeps n in step; the SetFault request does not go through the
    // client.
    size_t n = 2;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.status) SetFault(c.path, c.status, "");
        // The case name also steers the request: "another" in it signs a different path, and "PUT
        // refused" sends no headers at all. Renaming a case can therefore change what it tests.
        const std::map<std::string, std::string> headers = {
            {"signature", std::string(c.name).find("another") != std::string::npos
                              ? Sign("download", "/store/s3/other")
                              : Sign(c.upload ? "upload" : "download", c.path)}};
        if (std::string(c.name) == "PUT refused")
            client_->UploadFileToS3(Url(c.path), dir_.File("up"), {}, c.name);
        else if (c.upload)
            client_->UploadFileToS3(Url(c.path), dir_.File("up"), headers, c.name);
        else
            client_->DownloadFileFromS3(Url(c.path), dir_.File("none"), headers, c.name);
        const Finish result = sink_.Wait(++n);
        EXPECT_EQ(result.userData, c.name);
        EXPECT_EQ(result.code, c.code);
        if (!c.upload) {
            // A failed download still reports the local path it was given, although no file is
            // there.
            EXPECT_EQ(result.response, dir_.File("none"));
        }
    }
    // All download cases share this target, so one check after the loop covers them.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("none")));
}

TEST_F(PttHttpClientTest, PostsReportTheBodyWhateverTheStatusAndFailuresBelowHttp) {
    // A POST is judged by its body and not by its status: 500 with a body gives code 0 and that
    // body, while 200 with an empty body gives kPttHttpPostFailed.
    SetFault("/store/text/busy", 500, "{\"busy\":1}");
    client_->PostTextToURL(Url("/store/text/busy"), "{\"q\":1}", "", "t1");
    const Finish busy = sink_.Wait();
    EXPECT_EQ(busy.code, 0);
    EXPECT_EQ(busy.response, "{\"busy\":1}");

    SetFault("/store/text/nothing", 200, "");
    client_->PostTextToURL(Url("/store/text/nothing"), "x", "", "t2");
    const Finish nothing = sink_.Wait(2);
    EXPECT_EQ(nothing.code, kPttHttpPostFailed);
    EXPECT_EQ(nothing.response, "");

    // The refused connection is a transport error, so no HTTP status exists at all.
    client_->PostTextToURL("https://127.0.0.1:" + std::to_string(ClosedPort()) + "/x", "x", "", "t3");
    EXPECT_EQ(sink_.Wait(3).code, kPttHttpPostFailed);

    // A server whose certificate no trusted authority signed is refused.
    vyx::testing::HttpsTestServer rogue(false);
    ASSERT_TRUE(rogue.Ok());
    rogue.SetAnswer(200, "hello");
    client_->PostTextToURL("https://127.0.0.1:" + std::to_string(rogue.Port()) + "/x", "x", "", "t4");
    const Finish foreign = sink_.Wait(4);
    EXPECT_EQ(foreign.code, kPttHttpPostFailed);
    EXPECT_FALSE(foreign.response.empty());
    // The refusal comes during the TLS handshake, before the request is sent, so the posted text
    // never reaches this server.
    EXPECT_TRUE(rogue.Requests().empty());
}

TEST_F(PttHttpClientTest, StreamingChunksKeepOneConnectionUntilTheEndFlag) {
    const std::string url = Url("/store/stream/1");
    // Returns everything after the 12 characters of "peer_port":, not just the number. Two replies
    // compare equal only if the rest matches too, so a field that differs per chunk, such as
    // "received", has to come before the port. A reply without the field gives an empty string,
    // which the ASSERT below catches.
    auto peer = [](const std::string& reply) {
        const size_t at = reply.find("\"peer_port\":");
        return at == std::string::npos ? std::string() : reply.substr(at + 12);
    };
    const char chunk[] = "#!SILK_V3";
    client_->SetStreamRecTimeOutInSec(10);
    // All three chunks are handed over before any outcome is awaited, so their order is tested
    // too. The sizes differ so that "received" tells them apart; 9 is the whole text without its
    // terminating zero.
    client_->PostStreamAudioData(url, chunk, 9, false, "s1");
    client_->PostStreamAudioData(url, chunk, 4, false, "s2");
    client_->PostStreamAudioData(url, chunk, 2, true, "s3");
    const Finish first = sink_.Wait(1), second = sink_.Wait(2), last = sink_.Wait(3);
    EXPECT_EQ(first.userData, "s1");
    EXPECT_EQ(second.userData, "s2");
    EXPECT_EQ(last.userData, "s3");
    EXPECT_NE(first.response.find("\"received\":9"), std::string::npos) << first.response;
    EXPECT_NE(second.response.find("\"received\":4"), std::string::npos);
    ASSERT_FALSE(peer(first.response).empty());
    EXPECT_EQ(peer(first.response), peer(second.response));
    // The chunk that carries the end flag still travels over the old connection.
    EXPECT_EQ(peer(first.response), peer(last.response));
    // The connection was closed after s3, so this chunk needs a new one, seen by the server as a
    // different client port.
    client_->PostStreamAudioData(url, chunk, 1, true, "s4");
    const Finish next = sink_.Wait(4);
    EXPECT_EQ(next.code, 0);
    EXPECT_NE(peer(next.response), peer(first.response)) << "the end flag closed the connection";
}

TEST_F(PttHttpClientTest, ResultsWithoutASinkAreDropped) {
    client_->SetCallback(nullptr);
    SetFault("/store/text/x", 200, "ok");
    client_->PostTextToURL(Url("/store/text/x"), "x", "", "t");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With no sink there is nothing to Wait for, so the log line marks the moment the result is
    // dropped. The loop does not call Poll: a POST's outcome is handled without the main-thread
    // queue.
    while (log_.Count("OnFinishiWithUserData callBack is NULL") == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(log_.Count("OnFinishiWithUserData callBack is NULL"), 1);
    EXPECT_EQ(sink_.Count(), 0u);
}

// The bytes on the wire, as the recording server received them.
TEST(PttHttpClientWireTest, MultipartFormAndS3HeadersAreExact) {
    MainThreadHelp::GetInstance()->InitTreadId();
    vyx::testing::HttpsTestServer server;
    ASSERT_TRUE(server.Ok());
    // The client verifies certificates, so the test server's authority is named before the client
    // exists. The variable stays set for later tests in this process.
    setenv("VYX_CA_FILE", vyx::testing::TestCertificates::Get().ca_file.c_str(), 1);
    server.SetAnswer(200, "{}");
    testing::ScratchDir dir;
    testing::WriteBytes(dir.File("f"), Bytes{'a', 'b'});
    RecordingSink sink;
    IPTTHttpClient* client = IPTTHttpClient::Create();
    client->SetCallback(&sink);
    const std::string base = "https://127.0.0.1:" + std::to_string(server.Port());
    client->UploadFileToVlt(base + "/up", dir.File("f"), "token-1", "u");
    // Waiting here before sending the next request fixes the order on the server: requests[0] is
    // the form and requests[1] the S3 PUT.
    EXPECT_EQ(sink.Wait().code, 0);
    client->UploadFileToS3(base + "/s3", dir.File("f"), {{"signature", "sig"}}, "s");
    EXPECT_EQ(sink.Wait(2).code, 0);
    IPTTHttpClient::Destroy(client);

    const std::vector<vyx::testing::HttpsTestServer::Request> requests = server.Requests();
    ASSERT_EQ(requests.size(), 2u);
    const auto& form = requests[0];
    EXPECT_EQ(form.method, "POST");
    EXPECT_EQ(form.headers.at("authorization"), "token-1");
    const std::string type = form.headers.at("content-type");
    const std::string prefix = "multipart/form-data;  boundary=";
    // The boundary is 40 characters, 24 dashes and 16 upper-case hex digits. The length is
    // asserted first because the substr and find calls below rely on it. The two blanks in the
    // prefix belong to the exact header value.
    ASSERT_EQ(type.size(), prefix.size() + 40) << type;
    EXPECT_EQ(type.substr(0, prefix.size()), prefix);
    const std::string b = type.substr(prefix.size());
    EXPECT_EQ(b.substr(0, 24), std::string(24, '-'));
    EXPECT_EQ(b.find_first_not_of("0123456789ABCDEF", 24), std::string::npos) << b;
    // Builds one text field of the form. The line break before a boundary belongs to the
    // delimiter, so the first part has none.
    auto part = [&](const char* name, const char* value, bool first) {
        return std::string(first ? "" : "\r\n") + "--" + b + "\r\nContent-Disposition: form-data; name=\"" +
               name + "\"\r\n\r\n" + value;
    };
    // SHA-1 of "ab".
    const std::string expected =
        part("op", "upload", true) + part("biz_attr", "customAttribute", false) +
        part("insertOnly", "1", false) + part("sha", "da23614e02469a0d7c7bd1bdab5c9c474b1904dc", false) +
        "\r\n--" + b +
        "\r\nContent-Disposition: form-data; name=\"filecontent\"; filename=\"ceshi\"\r\n"
        "Content-Type:\r\n\r\nab";
    // The body is compared whole, so a changed part order, an extra blank or anything after the
    // file's bytes fails the test.
    EXPECT_EQ(form.body, expected);

    const auto& s3 = requests[1];
    EXPECT_EQ(s3.method, "PUT");
    EXPECT_EQ(s3.body, "ab");
    EXPECT_EQ(s3.headers.at("authorization"), "sig");
    EXPECT_EQ(s3.headers.at("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
    // The map held no "date", and the header is then left out rather than sent empty.
    EXPECT_EQ(s3.headers.count("x-amz-date"), 0u);
    EXPECT_EQ(s3.headers.count("content-type"), 0u);
}

TEST(PttHttpClientWireTest, BaseClientAndHelpers) {
    // The base class is not abstract, so its defaults can be called directly, without a server.
    IPTTHttpClient base;
    EXPECT_EQ(base.PostTextToURL("u", "d", "", ""), kPttHttpNotImplemented);
    EXPECT_EQ(base.UploadFileToVlt("u", "p", "t", ""), kPttHttpNotImplemented);
    EXPECT_EQ(base.DownloadFileFromS3("u", "p", {}, ""), kPttHttpNotImplemented);
    IPTTHttpClient::Destroy(nullptr);
    // The letters stay as they are, each reserved character becomes a percent sign with two
    // upper-case hex digits, and the blank becomes %20, not a plus sign.
    EXPECT_EQ(URLEncodedString("a!*'();:@&=+$,/?%#[] z"),
              "a%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20z");
    // Query and fragment are both cut, since the query can carry credentials.
    EXPECT_EQ(UrlForLog("https://h/p?authbuffer=secret#f"), "https://h/p");
    struct Case {
        std::string body;
        int code;
    };
    // Only the JSON error object, even after a leading blank, counts as a refusal. Text that
    // merely starts with a brace and a JSON array both pass as file content, and an empty body
    // counts as missing.
    const Case cases[] = {
        {"", kPttHttpDownloadMissing},
        {"#!SILK_V3\x02", kPttHttpOk},
        {" {\"errorcode\":-5,\"errormsg\":\"gone\"}", kPttHttpDownloadRefused},
        {"{not json", kPttHttpOk},
        {"[1]", kPttHttpOk},
    };
    for (const Case& c : cases) {
        const VltDownloadReply reply =
            ClassifyVltDownload({reinterpret_cast<const uint8_t*>(c.body.data()), c.body.size()});
        EXPECT_EQ(reply.code, c.code) << c.body;
        if (c.code == kPttHttpDownloadRefused) {
            EXPECT_EQ(reply.errorCode, -5);
            EXPECT_EQ(reply.errorMsg, "gone");
        }
    }
}

}  // namespace
}  // namespace vyx::ptt
