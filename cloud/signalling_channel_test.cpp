/*
 * Drives the signalling channel against an HTTPS server on localhost: a test scripts the answer,
 * starts a request through a wrapper, a bare unit or the shared channel, then polls until a
 * recording callback holds the result. Other tests check address choice, identifier conversion and
 * the bytes of a quality report. Wrappers free themselves, so the tests keep weak references or
 * watch the live count instead of owning them. The custom host, anycast address and test flag are
 * static, so a test that changes them must leave them fit for the next one.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "cloud/cloud_test_util.h"
#include "cloud/http_channel_impl.h"
#include "cloud/http_request_unit.h"
#include "cloud/im_quality_report.h"
#include "cloud/im_quality_report.pb.h"
#include "cloud/kev_http_channel.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/sdk_test_util.h"
#include "testing/https_test_server.h"

namespace korvane::av {
namespace {

using testing::FakeContextInfo;
using testing::PollUntil;
using testing::RecordingCsCmdCallback;
using testing::RecordingReport;
using testing::SsoAnswer;
using vyx::testing::HttpsTestServer;
using vyx::testing::TestCertificates;

// Whether the wrapper is gone. The reference taken to look is dropped at once: one kept across the
// polls would become the last and keep the wrapper alive.
bool Gone(const AVWeakPtr<KEVHttpChannel>& weak) {
    AVScopePtr<KEVHttpChannel> alive;
    return !weak.GetScopePtr(alive);
}

// The server is declared first, so its port is known before SetUp builds the custom host, and it
// is destroyed after the other members.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        ASSERT_FALSE(TestCertificates::Get().dir.empty());
        // Must be set before any request: the client checks the server's certificate, which comes
        // from the test authority.
        setenv("VYX_CA_FILE", TestCertificates::Get().ca_file.c_str(), 1);
        ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
        worker->StartTask();
        target.Attach(new RecordingCsCmdCallback);
        // Set anew for each test, which also undoes AppRequestAddressRule clearing it.
        IMChannel::s_CustomHost = "localhost:" + std::to_string(server.Port());
    }
    void TearDown() override {
        unsetenv("VYX_CA_FILE");
        // Only AppRequestAddressRule sets this one; removing it here keeps raw HTTP off for the
        // tests that follow.
        unsetenv("VYX_ALLOW_RAW_HTTP");
    }
    std::string Url() const { return "https://localhost:" + std::to_string(server.Port()) + "/"; }

    HttpsTestServer server;
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    AVScopePtr<RecordingCsCmdCallback> target;
    FakeContextInfo context{1400012345, "10086", 10086};
    RecordingReport report;
};

TEST_F(ChannelTest, UnitDeliversThePayloadOrA7001Failure) {
    struct Case {
        int status;
        std::string body;
        bool ok;
    } cases[] = {
        {200, std::string(), false},        // empty answer
        {200, "not an sso packet", false},  // undecodable
        {500, std::string(), false},        // server failure
        {206, std::string(), true},         // body set below
    };
    const std::vector<uint8_t> answer = SsoAnswer("the payload");
    // The packet is binary and built at run time, so the 206 case gets its body here. It shows
    // that a status other than 200 can succeed when the body decodes.
    cases[3].body.assign(answer.begin(), answer.end());
    for (const Case& c : cases) {
        // The target is shared by all cases, so it is cleared for Count() == 1 to mean this case's
        // answer.
        target->results.clear();
        server.SetAnswer(c.status, c.body);
        KEVHttpChannel* wrapper = KEVHttpChannel::Create();
        // Taken before the request starts, since the wrapper may free itself once the answer has
        // been handled.
        AVWeakPtr<KEVHttpChannel> weak = wrapper->GetWeakPtr<KEVHttpChannel>();
        const uint8_t payload[] = {1, 2, 3};
        wrapper->makeHttpRequest(
            payload, sizeof payload, Url(), 0,
            new IMultiVideoCsCmdCallback(target.get(), 0, IMultiVideoCsCmdCallback::kKindConfig));
        ASSERT_TRUE(PollUntil([&] { return target->Count() == 1; })) << c.status;
        EXPECT_EQ(target->results[0].ok, c.ok) << c.status;
        if (c.ok) {
            EXPECT_EQ(target->results[0].text, "the payload");
        } else {
            // An empty body, an undecodable body and status 500 give the same code and text, so a
            // caller cannot tell them apart.
            EXPECT_EQ(target->results[0].code, 7001);
            EXPECT_EQ(target->results[0].text, "http request failed");
        }
        // The wrapper frees itself once its unit has come back.
        EXPECT_TRUE(PollUntil([&] { return Gone(weak); })) << c.status;
    }
    // The SSO packet names the context's account in its outer frame.
    const std::string body = server.Requests().back().body;
    // The outer frame is not enciphered, so the account can be searched for in the raw body.
    EXPECT_NE(body.find("10086"), std::string::npos);
}

TEST_F(ChannelTest, AStoppedWorkerStillLetsARequestCompleteAndTheWrapperFreeItself) {
    // The worker stops either before the request is made or while its answer is still on the way;
    // the answer must arrive and the wrapper go away all the same, without any later start.
    const std::vector<uint8_t> answer = SsoAnswer("after the stop");
    const std::string body(answer.begin(), answer.end());
    for (const bool stopFirst : {true, false}) {
        target->results.clear();
        // The server keeps the requests of the earlier pass, so the check below counts from here;
        // exactly one more means nothing was sent twice.
        const size_t sent = server.Requests().size();
        // In the second pass the answer is held back so that StopTask runs while the request is
        // still open.
        server.SetAnswer(200, body, stopFirst ? 0 : 500);
        worker->StartTask();
        if (stopFirst) worker->StopTask();
        KEVHttpChannel* wrapper = KEVHttpChannel::Create();
        AVWeakPtr<KEVHttpChannel> weak = wrapper->GetWeakPtr<KEVHttpChannel>();
        const uint8_t payload[] = {4, 5, 6};
        wrapper->makeHttpRequest(
            payload, sizeof payload, Url(), 0,
            new IMultiVideoCsCmdCallback(target.get(), 0, IMultiVideoCsCmdCallback::kKindConfig));
        if (!stopFirst) worker->StopTask();
        ASSERT_TRUE(PollUntil([&] { return target->Count() == 1; })) << stopFirst;
        EXPECT_TRUE(target->results[0].ok) << stopFirst;
        EXPECT_EQ(target->results[0].text, "after the stop") << stopFirst;
        EXPECT_EQ(server.Requests().size(), sent + 1) << stopFirst;
        EXPECT_TRUE(PollUntil([&] { return Gone(weak); })) << stopFirst;
        EXPECT_EQ(worker->GetThreadId(), 0u) << "nothing restarted the worker";
    }
    worker->StartTask();
}

TEST_F(ChannelTest, EncodingFailureFailsAfterTheCallNotInsideIt) {
    // Length 10 with a null pointer is a pair that SSoCoder::EncodeSSoPacket refuses; null with
    // length 0 would be accepted.
    KEVHttpChannel* wrapper = KEVHttpChannel::Create();
    // A payload length without bytes cannot be wrapped.
    wrapper->makeHttpRequest(
        nullptr, 10, Url(), 0,
        new IMultiVideoCsCmdCallback(target.get(), 0, IMultiVideoCsCmdCallback::kKindConfig));
    // Checked before any polling: the callback must not run inside makeHttpRequest.
    EXPECT_EQ(target->Count(), 0u);
    ASSERT_TRUE(PollUntil([&] { return target->Count() == 1; }));
    EXPECT_EQ(target->results[0].code, 7001);
    EXPECT_TRUE(server.Requests().empty()) << "no empty body is posted";
}

TEST_F(ChannelTest, AbortOfAPendingUnitReportsANonZeroFailure) {
    // The delay keeps the request pending, so Abort and not the answer decides the outcome.
    server.SetAnswer(200, "late", 2000);
    AVScopePtr<CHttpRequestUnit> unit;
    unit.Attach(new CHttpRequestUnit(nullptr, new IMultiVideoCsCmdCallback(target.get(), 0, 0)));
    EXPECT_EQ(unit->GetRequestTimeout(), 60000u);
    // Zero does not mean "no limit": it is ignored and the 60000 default stays.
    unit->SetRequestTimeout(0);
    EXPECT_EQ(unit->GetRequestTimeout(), 60000u);
    const uint8_t payload[] = {1};
    unit->Request(payload, 1, 0, Url());
    unit->Abort();
    ASSERT_TRUE(PollUntil([&] { return target->Count() == 1; }));
    EXPECT_FALSE(target->results[0].ok);
    EXPECT_NE(target->results[0].code, 0);
    unit->Abort();  // nothing further to report
    // A second report could arrive through polling, so poll once more before counting.
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(target->Count(), 1u);
}

TEST_F(ChannelTest, AppRequestAddressRule) {
    AVScopePtr<HttpChannelImpl> channel;
    channel.Attach(new HttpChannelImpl);
    std::string host;
    // Cuts the address at the sequence suffix so that only scheme, host and port are compared.
    // Each call also rewrites host, which the checks in between read.
    auto url = [&](unsigned attempt, bool raw) {
        const std::string u = channel->AppRequestUrl(attempt, raw, host);
        return u.substr(0, u.find("?seq="));
    };
    const std::string custom = IMChannel::s_CustomHost;
    EXPECT_EQ(url(1, false), "https://" + custom);
    EXPECT_EQ(host, custom);
    EXPECT_EQ(channel->AppRequestUrl(0, false, host).find("?seq="), ("https://" + custom).size());
    IMChannel::s_anyCastAddress = "10.1.2.3";
    EXPECT_EQ(url(2, false), "https://" + custom) << "a custom host wins over the anycast address";
    // Attempt 3 puts the resolved address into the URL and keeps the custom port; attempt 4 is
    // back on the name.
    EXPECT_EQ(url(3, false), "https://127.0.0.1:" + std::to_string(server.Port()));
    EXPECT_EQ(host, custom) << "the Host header keeps the name";
    EXPECT_EQ(url(4, false), "https://" + custom);
    // Raw HTTP only when the settings allow it.
    EXPECT_EQ(url(1, true), "https://" + custom);
    setenv("VYX_ALLOW_RAW_HTTP", "1", 1);
    EXPECT_EQ(url(1, true), "http://" + custom + ":8080");

    // Without a custom host the built-in names apply, and attempt 2 can now use the anycast
    // address.
    IMChannel::s_CustomHost.clear();
    EXPECT_EQ(url(1, true), "http://http.app.vyx.localhost:15000");
    EXPECT_EQ(url(1, false), "https://app.vyx.localhost");
    EXPECT_EQ(url(2, false), "https://10.1.2.3");
    EXPECT_EQ(host, "app.vyx.localhost");
    IMChannel::s_anyCastAddress.clear();
    EXPECT_EQ(url(2, false), "https://app.vyx.localhost");
    IMChannel::s_testEnv = true;
    EXPECT_EQ(url(1, false), "https://test.app.vyx.localhost");
    EXPECT_EQ(HttpChannelImpl::ConfigUrl(), "https://test.conf.vyx.localhost");
    // The flag is static and would change the addresses that later tests see. The checks above do
    // not end the test when they fail, so this line is still reached.
    IMChannel::s_testEnv = false;
}

TEST_F(ChannelTest, DnsAttemptPicksTheSecondOfSeveralAddresses) {
    xphostent list{};
    EXPECT_EQ(HttpChannelImpl::PickResolvedAddress(list), "");
    list.count = 1;
    // Addresses are held in network byte order; 0x0A000001 reads as 10.0.0.1.
    list.addrs[0] = htonl(0x0A000001);
    EXPECT_EQ(HttpChannelImpl::PickResolvedAddress(list), "10.0.0.1");
    // With three entries index 1 is taken, while the single entry above had to come from index 0.
    list.count = 3;
    list.addrs[1] = htonl(0x0A000002);
    list.addrs[2] = htonl(0x0A000003);
    EXPECT_EQ(HttpChannelImpl::PickResolvedAddress(list), "10.0.0.2");
}

TEST_F(ChannelTest, ApplicationCommandTravelsOnTheChannelTaskAndReturnsOnTheMainThread) {
    const std::vector<uint8_t> answer = SsoAnswer("app answer");
    server.SetAnswer(200, std::string(answer.begin(), answer.end()));
    AVScopePtr<IMChannel> channel;
    ASSERT_TRUE(IMChannel::GetInstance(channel));
    CBIBuffer packet;
    packet.CopyFrom(reinterpret_cast<const uint8_t*>("pkt"), 3);
    // The DNS try connects to the resolved address and still checks the certificate for the name.
    channel->MultiVideoAppRequest(nullptr, packet, target.get(), 3, false);
    ASSERT_TRUE(PollUntil([&] { return target->Count() == 1; }));
    EXPECT_TRUE(target->results[0].ok) << target->results[0].code;
    EXPECT_EQ(target->results[0].text, "app answer");
    EXPECT_EQ(target->results[0].thread, MainThreadHelp::GetInstance()->GetMainThreadId());
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    // Attempt 3 connects to an address, yet the server must still see the name and port here.
    EXPECT_EQ(requests[0].headers.at("host"), IMChannel::s_CustomHost);
    // rfind from position 0 tests for a prefix. The URL has no path, so the request shows a slash
    // before the suffix.
    EXPECT_EQ(requests[0].target.rfind("/?seq=", 0), 0u);
    using Mark = std::tuple<uint32_t, uint32_t, int>;
    // Compared as a whole list, so a missing, extra or reordered mark fails.
    EXPECT_EQ(report.Nodes(), (std::vector<Mark>{Mark{10000, 10101, 0}, Mark{10000, 10102, 0}}));
    // Info commands go nowhere.
    channel->MultiVideoInfoRequest(packet, target.get());
    // The request's wrapper takes its unit back on the main thread and frees itself.
    EXPECT_TRUE(PollUntil([] { return KEVHttpChannel::LiveCount() == 0; }));
}

TEST_F(ChannelTest, ReportsAndConfigurationGoToTheConfigurationEndpoint) {
    const std::vector<uint8_t> answer = SsoAnswer("ok");
    server.SetAnswer(200, std::string(answer.begin(), answer.end()));
    AVScopePtr<IMChannel> channel;
    ASSERT_TRUE(IMChannel::GetInstance(channel));
    AVScopePtr<testing::RecordingCallback> done;
    done.Attach(new testing::RecordingCallback);
    CBIBuffer report_bytes;
    report_bytes.CopyFrom(reinterpret_cast<const uint8_t*>("rep"), 3);
    channel->QualityReportRequest(IMQualityReport::kNodeReport, report_bytes, done.get());
    channel->MultiVideoConfigRequest(report_bytes, target.get());
    // Waits for both callbacks, so the test does not depend on which answer comes back first.
    ASSERT_TRUE(PollUntil([&] { return done->Calls().size() == 1 && target->Count() == 1; }));
    EXPECT_EQ(done->Calls()[0].code, 0);
    EXPECT_TRUE(target->results[0].ok);
    EXPECT_EQ(server.Requests().size(), 2u);
    EXPECT_TRUE(PollUntil([] { return KEVHttpChannel::LiveCount() == 0; }));
}

TEST_F(ChannelTest, IdentityConversionsAreLocal) {
    AVScopePtr<HttpChannelImpl> channel;
    channel.Attach(new HttpChannelImpl);
    // Lives on the stack and is read right after each call without polling, so the conversions
    // must call back before they return.
    struct Ids : IdToIdCallback {
        void OnSuccess(uint32_t k, const IdPairs& p) override {
            key = k;
            pairs = p;
        }
        void OnError(uint32_t, int, const std::string&) override { ++errors; }
        uint32_t key = 0;
        IdPairs pairs;
        int errors = 0;
    } ids;
    channel->IdentifierToTinyId(0, "", "", {"123", "abc", ""}, &ids, nullptr);
    EXPECT_EQ(ids.key, 1u);
    // Only "123" is a number; "abc" and the empty text are left out without failing the call.
    EXPECT_EQ(ids.pairs, (IdToIdCallback::IdPairs{{123, "123"}}));
    // The second id is the largest unsigned 64-bit value; going through a signed type would turn
    // it into -1.
    channel->TinyIdToIdentifier({7, 18446744073709551615ull}, &ids, nullptr, 0);
    EXPECT_EQ(ids.key, 2u);
    EXPECT_EQ(ids.pairs,
              (IdToIdCallback::IdPairs{{7, "7"}, {18446744073709551615ull, "18446744073709551615"}}));
    EXPECT_EQ(channel->GetSelfTinyId(), 10086u);
    // Constructing this context is enough to change the answer. The id comes from the account
    // text: "not-a-number" gives 0 although the third argument is 5.
    FakeContextInfo other(1, "not-a-number", 5);
    EXPECT_EQ(channel->GetSelfTinyId(), 0u);
    std::string text;
    IMChannel::CombineErrorInfo(7001, "", text);
    EXPECT_EQ(text, "Connect unknown error(im_code=7001)");
}

TEST(IMQualityReportTest, EnvelopeIsReproducibleWithEveryFieldPresent) {
    namespace pb = korvane::av::im::quality::report;
    // Time and random value are passed in, so two calls with the same arguments have nothing left
    // to differ in.
    const std::string a = IMQualityReport::Serialize("", 2, 1400012345, 10086, 1700000000, 77);
    EXPECT_EQ(a, IMQualityReport::Serialize("", 2, 1400012345, 10086, 1700000000, 77));
    pb::ReqBody body;
    ASSERT_TRUE(body.ParseFromString(a));
    EXPECT_EQ(body.sdk_appid(), 1400012345u);
    EXPECT_EQ(body.tiny_id(), 10086u);
    EXPECT_EQ(body.report_time(), 1700000000u);
    EXPECT_EQ(body.random_value(), 77u);
    EXPECT_EQ(body.common_info().device_info().enum_device_type(), 2);
    // The has_ checks tell a field written with an empty value from one left out.
    EXPECT_TRUE(body.common_info().device_info().has_device_model());
    EXPECT_EQ(body.common_info().system_info().enum_os_type(), 2);
    EXPECT_TRUE(body.common_info().system_info().has_os_version());
    EXPECT_EQ(body.common_info().network_info().enum_network_type(), 5);
    EXPECT_EQ(body.report_content().report_type(), 2u);
    EXPECT_TRUE(body.report_content().has_report_data());
    // The empty report travels as tag 0x12 with length 0 at the very end.
    EXPECT_EQ(a.substr(a.size() - 2), std::string("\x12\x00", 2));
    // Fields leave in ascending number order: sdk_appid first.
    EXPECT_EQ(static_cast<uint8_t>(a[0]), 0x08);

    unsigned char* out = nullptr;
    int length = -1;
    IMQualityReport::convertToIMQualityReportData("xyz", 1, 1, 2, 3, &out, length);
    // The caller owns the returned array, so it must be released with delete[].
    std::unique_ptr<unsigned char[]> owned(out);
    ASSERT_GT(length, 0);
    // Parsing clears body first, so nothing of the earlier envelope can satisfy the check.
    ASSERT_TRUE(body.ParseFromArray(out, length));
    EXPECT_EQ(body.report_content().report_data(), "xyz");
}

}  // namespace
}  // namespace korvane::av
