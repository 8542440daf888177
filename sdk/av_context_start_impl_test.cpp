// The start pipeline: the node value of the role-configuration result, the latch of one, and both
// requests against the real local backend.
#include "sdk/av_context_start_impl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "cloud/i_config_pb_protocol.h"
#include "report/av_node_wrapper.h"
#include "sdk/av_config_extension.h"
#include "sdk/av_context_info_internal.h"
#include "sdk/context_node_marks.h"
#include "sdk/context_test_util.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace korvane::av::testing {
namespace {

TEST(ContextStartTest, RoleConfigurationResultMarksTheNodeWithZeroOnlyForADownloadAfterAnUnusableCache) {
    struct Case {
        int result;
        int node;
    };
    // 0x10101 shows that bits above the low 16 do not count. 1 and 256 are the two halves of 257,
    // so each bit alone must give 65536, as must 513, which shares only the lowest bit with it.
    const Case cases[] = {{257, 0},     {0x10101, 0}, {1, 65536}, {0, 65536},
                          {513, 65536}, {256, 65536}, {2, 65536}};
    for (const Case& c : cases)
        EXPECT_EQ(AVContextStartImpl::UpdateResultNodeValue(c.result), c.node) << c.result;
}

TEST(ContextStartTest, StateAndParameterChecks) {
    std::string text;
    EXPECT_EQ(AVContextStart::CheckState(0, text), 0);
    EXPECT_EQ(AVContextStart::CheckState(1, text), 1001);
    EXPECT_EQ(text, "AVContext starting");
    EXPECT_EQ(AVContextStart::CheckState(2, text), 1003);
    EXPECT_EQ(text, "AVContext start already");
    // 7 stands for the states outside 0 to 2, which fall to the default branch.
    EXPECT_EQ(AVContextStart::CheckState(7, text), 0x10000);
    EXPECT_EQ(text, "unknown error");
    AVContext::StartParam p;
    // Each field checked before the identifier is filled, so the check runs on to its last branch.
    // The account type "0" passes because only emptiness is tested, not the value.
    p.sdk_app_id = 1;
    p.account_type = "0";
    p.app_id_at3rd = "1";
    EXPECT_EQ(AVContextStart::CheckStartParam(p, text), 1004);
    EXPECT_EQ(text, "invalid identifier");
    p.identifier = "1";
    EXPECT_EQ(AVContextStart::CheckStartParam(p, text), 0);
}

// A configuration request that completes synchronously, inside the caller's call.
class InstantExtension : public AVConfigExtension {
public:
    void Request(const std::string&, uint64_t, AVCallback* callback) override {
        ++requests;
        // The callback here is the pipeline's proxy, so completing inside the call tests that the
        // proxy queues the result instead of running the handler at once.
        callback->OnComplete(0, "");
    }
    int requests = 0;
};

// A role-configuration controller whose update completes synchronously with a given result.
class InstantController : public AVCoreCloudLornEngineCtrl {
public:
    explicit InstantController(int result) : m_result(result) {}
    // Start calls only TryUpdateParamOnlyOnce on the controller; the other overrides are there to
    // make the class concrete, and their values play no part in these tests.
    AVConfigValue GetValue() override { return {}; }
    std::string MatchRoleName(int) override { return "esports"; }
    AVConfigValue GetRoleValue(const std::string&) override { return {}; }
    AVConfigValue GetRoleVideoValue(const std::string&) override { return {}; }
    AVConfigValue GetRoleAudioValue(const std::string&) override { return {}; }
    AVConfigValue GetRoleNetValue(const std::string&) override { return {}; }
    void TryUpdateParamOnlyOnce(AVCallback* cb) override { cb->OnComplete(m_result, "update text"); }
    bool IsAlreadyUpdateParam() override { return true; }

private:
    int m_result;
};

// The time and code of the start path's node 1200 (the fifth node of the path).
tagNodeInfo UpdateNode() {
    AVNodeWrapper* raw = nullptr;
    EXPECT_TRUE(AVNodeWrapper::GetInstance(&raw));
    AVScopePtr<AVNodeWrapper> wrapper;
    // GetInstance hands over a reference with the raw pointer. Attach takes it without adding
    // another, so the wrapper is released on return.
    wrapper.Attach(raw);
    tagPathInfoStartContext path;
    wrapper->GetNodeInternal(0, 2, &path, kPathStartContext);
    // Nodes 1000, 1100, 1101 and 1102 take indexes 0 to 3, which puts 1200 at index 4.
    return path.Nodes()[4];
}

TEST_F(ContextTest, BothResultsInOnePollCompleteTheLatchOnceAndTheUpdateMarksItsNode) {
    // 257 is the one low-word value that marks the node with 0 and 513 is one that marks it with
    // 65536; the joined result must be the same for both.
    for (const int result : {257, 513}) {
        SCOPED_TRACE(result);
        MainThreadHelp::GetInstance()->Init();
        AVNodeWrapper* raw = nullptr;
        ASSERT_TRUE(AVNodeWrapper::GetInstance(&raw));
        // Clears the path so that the second round cannot pass on the node left by the first.
        raw->ResetNodeInternal(0, kPathStartContext);
        raw->Release();
        // The nodes the role-configuration store marks before the update's end.
        for (const int node : {1000, 1100, 1101, 1102}) ContextNodeMarks::Mark(kPathStartContext, node, 0);
        // Discards the lines logged so far, so the counts below cover this round's start only.
        m_log->Take();

        AVScopePtr<AVContextStart> pipeline;
        ASSERT_TRUE(AVContextStart::CreateInstance(pipeline));
        AVScopePtr<InstantExtension> extension(ScopePtrNew);
        AVScopePtr<InstantController> controller;
        controller.Attach(new InstantController(result));
        AVScopePtr<RecordingCallback> joined(ScopePtrNew);
        std::vector<int> roleResults;
        pipeline->SetRoleConfigurationListener([&](int bits) { roleResults.push_back(bits); });
        pipeline->Start(extension.get(), controller.get(), Param(), joined.get());
        EXPECT_EQ(extension->requests, 1);
        // Both completed inside Start, yet nothing is delivered before a Poll.
        EXPECT_EQ(SdkLogCapture::CountOf(m_log->Take(), "complete:result"), 0);

        // A single Poll has to deliver both queued completions, since the log taken right after it
        // must hold a line for each.
        MainThreadHelp::GetInstance()->Poll();
        const std::string first = m_log->Take();
        EXPECT_EQ(SdkLogCapture::CountOf(
                      first, "TryUpdateParamOnlyOnce() complete:result=" + std::to_string(result)),
                  1);
        EXPECT_EQ(SdkLogCapture::CountOf(first, "OnRequestComplet complete:result=0"), 1);
        // The latch's own completion goes through a proxy too, so it may need a later Poll than
        // the results that caused it. The extra rounds would also bring out a second completion,
        // which is why the count spans both pieces of the log.
        for (int i = 0; i < 5; ++i) MainThreadHelp::GetInstance()->Poll();
        EXPECT_EQ(SdkLogCapture::CountOf(first + m_log->Take(), "OnCountDownComplete"), 1);
        ASSERT_EQ(joined->Calls().size(), 1u);
        // The code is 0 for 513 as well, because both handlers count the latch down with 0.
        EXPECT_EQ(joined->Calls()[0].code, 0);
        // The role configuration's result reaches its listener once, whichever result won the latch.
        EXPECT_EQ(roleResults, std::vector<int>{result});
        // For 257 the expected code is 0, so the time is checked as well to show that the node was
        // really marked.
        EXPECT_NE(UpdateNode().time, 0u);
        EXPECT_EQ(UpdateNode().code, result == 257 ? 0 : 65536);
    }
}

// The number after "result" (and "=" or ":") in the first line holding marker; -1 without one.
int ResultAfter(const std::string& log, const std::string& marker) {
    const size_t at = log.find(marker);
    if (at == std::string::npos) return -1;
    size_t p = log.find("result", at);
    // The result must stand on the marker's own line. If that line is the last and has no newline,
    // find returns npos, no position is greater, and the number is still read.
    if (p == std::string::npos || p > log.find('\n', at)) return -1;
    p += 6;
    while (p < log.size() && (log[p] == '=' || log[p] == ':')) ++p;
    // Reading stops at the first character that is not a digit: "result=257, error_info=" gives
    // 257.
    return std::atoi(log.c_str() + p);
}

TEST_F(ContextTest, StartAgainstTheLocalBackendFetchesBothDocumentsAndKeepsTheTinyId) {
    vyx::server::testing::VyxServerProcess server(VYX_SERVER_BIN, {});
    ASSERT_TRUE(server.Ready());
    // Has to be set before Start, so that the channel connects to the port this server process
    // reports.
    IMChannel::s_CustomHost = "127.0.0.1:" + std::to_string(server.appPort);

    AVScopePtr<RecordingCallback> callback(ScopePtrNew);
    // A return of 0 only means that the start was launched; its outcome comes through the callback
    // during the polling below.
    ASSERT_EQ(AVContextImpl::GetInstance()->Start(Param("5150", 1400012345), callback.get()), 0);
    ASSERT_TRUE(PollUntil([&] { return !callback->Calls().empty(); }));
    EXPECT_EQ(callback->Calls()[0].code, 0);
    EXPECT_EQ(AVContextInfoInternal::selfTinyId(), 5150u);
    // The context's callback does not wait for the pipeline, so the two requests may still be
    // running at this point. The log is read only after the lines of both and of the latch are
    // present.
    ASSERT_TRUE(PollUntil(
        [&] {
            return m_log->Count("OnCountDownComplete") > 0 && m_log->Count("OnRequestComplet complete") > 0 &&
                   m_log->Count("TryUpdateParamOnlyOnce() complete") > 0;
        },
        15000));

    const std::string log = m_log->Text();
    // The role configuration was downloaded (bit 1) and the configuration answer parsed (result 0).
    const int update = ResultAfter(log, "TryUpdateParamOnlyOnce() complete");
    // Only the lowest bit is tested, so 1, 257 and 513 would all pass: the other bits may differ
    // with the state of the cached copy.
    EXPECT_EQ(update & 1, 1) << update;
    EXPECT_EQ(ResultAfter(log, "MultiVideoCsCmd_OnSuccess bufsize:"), 0);
    EXPECT_EQ(ResultAfter(log, "OnRequestComplet complete"), 0);
    EXPECT_TRUE(IConfigPBProtocol::GetInstance()->GetConfigSysInfoNew().m_bValid);
    // The server's own log shows that both documents were served by this backend, which the
    // client's results alone would not prove.
    const std::string served = server.Log();
    EXPECT_NE(served.find("config: role configuration document"), std::string::npos);
    EXPECT_NE(served.find("sso: client configuration"), std::string::npos);
}

}  // namespace
}  // namespace korvane::av::testing
