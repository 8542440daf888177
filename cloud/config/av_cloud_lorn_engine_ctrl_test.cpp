/*
 * Runs the controller against the fixture's local server and checks the codes the caller receives,
 * the thread they arrive on, the document afterwards and the cache file. Completions are delivered
 * by polling, so each test starts an update, polls until the recording callback has a call or the
 * server a request, and then looks at the results. The cases cover a failed update, a successful
 * one, a retried download and a controller released halfway.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "cloud/config/av_cloud_lorn_engine_ctrl_impl.h"
#include "cloud/config/config_test_util.h"
#include "runtime/sdk/sdk_test_util.h"

namespace korvane::av {
namespace {

using testing::Compact;
using testing::PollUntil;
using testing::RecordingCallback;
using testing::ServiceDocument;

class EngineCtrlTest : public testing::ConfigServiceTest {
protected:
    void SetUp() override {
        testing::ConfigServiceTest::SetUp();
        AVCoreCloudLornEngineCtrl* created = nullptr;
        ASSERT_TRUE(
            AVCoreCloudLornEngineCtrl::CreateInstance({1400012345, "0", "1400012345", "10086"}, &created));
        ctrl.Attach(created);
        // The file name carries the same number that is passed to CreateInstance above, so the two
        // have to change together.
        cache = std::filesystem::path(LogWriter::GetInstance()->GetLogFileDir()) /
                "av_control_config_1400012345.config";
    }
    void TearDown() override {
        // The controller goes first, while what the base fixture set up is still there.
        ctrl.reset();
        testing::ConfigServiceTest::TearDown();
    }

    AVScopePtr<AVCoreCloudLornEngineCtrl> ctrl;
    std::filesystem::path cache;
};

TEST_F(EngineCtrlTest, FirstStartWithoutBackendOrCacheReports258AndKeepsTheBuiltInDocument) {
    IMChannel::s_CustomHost = "localhost:1";  // nothing listens there
    const std::string builtInHost = Compact(ctrl->GetRoleAudioValue("host"));
    AVScopePtr<RecordingCallback> cb(ScopePtrNew);
    ctrl->TryUpdateParamOnlyOnce(cb.get());
    // The completion must not arrive inside the call, even when a step fails at once; this is what
    // the deferred wrapper provides.
    EXPECT_TRUE(cb->Calls().empty());
    ASSERT_TRUE(PollUntil([&] { return !cb->Calls().empty(); }));
    EXPECT_EQ(cb->Calls()[0].code, 258);
    EXPECT_EQ(cb->Calls()[0].thread, CurrentThreadId());
    EXPECT_TRUE(ctrl->IsAlreadyUpdateParam());
    // A failed update leaves the document as it was before the call.
    EXPECT_EQ(Compact(ctrl->GetRoleAudioValue("host")), builtInHost);
    EXPECT_EQ(ctrl->GetRoleAudioValue("host")["codec_prof"].AsInt32(), 4106);
    EXPECT_EQ(ctrl->GetRoleValue("Host")["role"].AsString(), "esports");
    EXPECT_EQ(ctrl->MatchRoleName(7), "esports");
    EXPECT_FALSE(std::filesystem::exists(cache));

    // After the update, a further run reports the bits so far at a later Poll, with no new request.
    AVScopePtr<RecordingCallback> again(ScopePtrNew);
    ctrl->TryUpdateParamOnlyOnce(again.get());
    EXPECT_TRUE(again->Calls().empty());
    ASSERT_TRUE(PollUntil([&] { return !again->Calls().empty(); }));
    EXPECT_EQ(again->Calls()[0].code, 258);
    // The first callback stays silent in the second run, because that answer goes through a posted
    // task with its own pointer and not through the stored caller callback.
    EXPECT_EQ(cb->Calls().size(), 1u);
}

TEST_F(EngineCtrlTest, SuccessfulUpdateReports257ThenWritesTheCache) {
    server.SetAnswer(200, ServiceDocument("host", ", \"sequence\": 3"));
    AVScopePtr<RecordingCallback> cb(ScopePtrNew);
    ctrl->TryUpdateParamOnlyOnce(cb.get());
    ASSERT_TRUE(PollUntil([&] { return !cb->Calls().empty(); }));
    EXPECT_EQ(cb->Calls()[0].code, 257);
    EXPECT_EQ(ctrl->GetRoleAudioValue("anyone")["codec_prof"].AsInt32(), 4129);
    EXPECT_EQ(ctrl->GetValue()["data"]["sequence"].AsInt32(), 3);
    // The write's outcome is not awaited, so the caller's completion can come before the file
    // exists; hence a wait and not a direct check.
    ASSERT_TRUE(testing::WaitFor([&] { return std::filesystem::exists(cache); }));
    EXPECT_EQ(server.Requests().size(), 1u);
}

// A download whose first try got no answer is made again below the store: the caller hears once,
// the read's bit ORed with the update's success.
TEST_F(EngineCtrlTest, AnUpdateWhoseFirstTryGotNoAnswerReports257Once) {
    server.SetAnswer(200, ServiceDocument("host", ", \"sequence\": 4"));
    server.DropRequests(1);
    AVScopePtr<RecordingCallback> cb(ScopePtrNew);
    ctrl->TryUpdateParamOnlyOnce(cb.get());
    ASSERT_TRUE(PollUntil([&] { return !cb->Calls().empty(); }));
    // The predicate is never true, so this keeps polling for the whole wait.
    PollUntil([] { return false; }, 300);  // no second completion comes
    ASSERT_EQ(cb->Calls().size(), 1u);
    EXPECT_EQ(cb->Calls()[0].code, 257);
    EXPECT_EQ(ctrl->GetValue()["data"]["sequence"].AsInt32(), 4);
    // One request was dropped and one answered, while the caller still heard once.
    EXPECT_EQ(server.Requests().size(), 2u);
}

TEST_F(EngineCtrlTest, CompletionAfterTheControllerIsGoneIsDropped) {
    server.SetAnswer(200, ServiceDocument("host"), 300);
    AVScopePtr<RecordingCallback> cb(ScopePtrNew);
    ctrl->TryUpdateParamOnlyOnce(cb.get());
    // Let the read finish and the download start, then let the controller go.
    ASSERT_TRUE(PollUntil([&] { return !server.Requests().empty(); }));
    ctrl.reset();
    // The 800 here goes well past the 300 given to SetAnswer, so the late completion has its
    // chance to arrive and be dropped.
    PollUntil([] { return false; }, 800);
    EXPECT_TRUE(cb->Calls().empty());
    // The cache write starts in Update_OnComplete, which the delegate does not reach once its weak
    // pointer fails.
    EXPECT_FALSE(std::filesystem::exists(cache));
}

}  // namespace
}  // namespace korvane::av
