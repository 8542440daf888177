/*
 * Tests the identity conversion jobs from request to callback against a channel that answers at
 * once from a script, and checks the text and number conversions of the open-id store. The fixture
 * installs that channel process-wide before a job is built, since a job fetches its channel in its
 * constructor. Results are queued on the main thread, so a test has to poll before it can see one.
 */
#include <gtest/gtest.h>

#include <deque>

#include "cloud/av_callback_adapter.h"
#include "cloud/cloud_test_util.h"
#include "cloud/id_to_id_job.h"
#include "cloud/open_id_manager.h"
#include "runtime/sdk/sdk_test_util.h"

namespace korvane::av {
namespace {

using testing::PollUntil;
using testing::RecordingCallback;

// A channel that answers identity requests inside the call, from a script of failure codes (0 is a
// success), and hands out request id 42.
class ScriptedChannel : public IMChannel {
public:
    // Needed only to make the class concrete; the jobs do not call it.
    uint64_t GetSelfTinyId() override { return 0; }
    void IdentifierToTinyId(int, const std::string&, const std::string&, const std::list<std::string>& ids,
                            IdToIdCallback* callback, int* requestId) override {
        IdToIdCallback::IdPairs pairs;
        // Builds the pairs with the store's own conversion, so an id such as "45x" is answered as
        // 45.
        for (const std::string& id : ids) pairs.emplace_back(OpenIdManager::ToTinyId(id), id);
        Answer(callback, requestId, pairs);
    }
    void TinyIdToIdentifier(const std::list<uint64_t>& tinyIds, IdToIdCallback* callback, int* requestId,
                            int) override {
        IdToIdCallback::IdPairs pairs;
        for (uint64_t id : tinyIds) pairs.emplace_back(id, OpenIdManager::ToIdentifier(id));
        Answer(callback, requestId, pairs);
    }
    // The remaining requests have empty bodies because identity jobs use only the two conversions
    // above.
    void MultiVideoAppRequest(AVObject*, const CBIBuffer&, MultiVideoCsCmdCallback*, unsigned,
                              bool) override {}
    void MultiVideoInfoRequest(const CBIBuffer&, MultiVideoCsCmdCallback*) override {}
    void MultiVideoConfigRequest(const CBIBuffer&, MultiVideoCsCmdCallback*) override {}
    void QualityReportRequest(int, const CBIBuffer&, AVCallback*) override {}
    void QualityPTTReportRequest(const CBIBuffer&, AVCallback*) override {}

    // One entry is consumed per channel call; once it is empty, calls succeed.
    std::deque<int> script;
    int calls = 0;
    // Counts the calls that came with an id pointer, which tells first requests from retries.
    int idsHandedOut = 0;

private:
    // Answers before returning, the hardest case for the rule that no result arrives inside
    // Request.
    void Answer(IdToIdCallback* callback, int* requestId, const IdToIdCallback::IdPairs& pairs) {
        ++calls;
        // Null on a retry, so the id is neither written nor counted then.
        if (requestId) {
            *requestId = 42;
            ++idsHandedOut;
        }
        const int code = script.empty() ? 0 : script.front();
        if (!script.empty()) script.pop_front();
        if (code == 0) {
            // The key 7 differs from the request id 42 on purpose of the check: a job that passed
            // the channel's key on would be noticed.
            callback->OnSuccess(7, pairs);
        } else {
            callback->OnError(7, code, "busy");
        }
    }
};

// Records results; failures also go through the completion adapter the room uses.
class RecordingIds : public IdToIdCallback {
public:
    explicit RecordingIds(AVCallback* completion) : m_completion(completion) {}
    void OnSuccess(uint32_t key, const IdPairs& pairs) override {
        successes.push_back({key, pairs});
        // Kept so that a test can compare the delivering thread with its own.
        thread = CurrentThreadId();
    }
    void OnError(uint32_t key, int code, const std::string& info) override {
        errors.push_back({key, code});
        (new AVCallBackAdapter(m_completion.get()))->OnError(code, info);  // deletes itself
    }
    std::vector<std::pair<uint32_t, IdPairs>> successes;
    std::vector<std::pair<uint32_t, int>> errors;
    uint32_t thread = 0;

private:
    AVScopePtr<AVCallback> m_completion;
};

// Shares one scripted channel and one recorder per test, with the main-thread queue bound to the
// test's thread in SetUp. The channel must be installed before any job is created and is removed
// again in TearDown, because the slot is static and would otherwise carry over into the next test.
class IdentityTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        channel.Attach(new ScriptedChannel);
        IMChannel::_channel = channel.get();
        ids.Attach(new RecordingIds(completion.get()));
    }
    void TearDown() override { IMChannel::_channel.reset(); }

    AVScopePtr<ScriptedChannel> channel;
    AVScopePtr<RecordingCallback> completion{ScopePtrNew};
    AVScopePtr<RecordingIds> ids;
};

// Covers text to number, where reading stops at the first character that is not a digit, and
// number to text at both ends of the 64-bit range. Text that does not start with a digit gives 0,
// including a sign or a leading space.
TEST(OpenIdManagerTest, ConversionsReadLeadingDigits) {
    const std::pair<const char*, uint64_t> cases[] = {
        {"12345", 12345},
        {"12a", 12},
        {"abc", 0},
        {"", 0},
        {"-1", 0},
        {" 5", 0},
        {"18446744073709551615", UINT64_MAX},
    };
    for (const auto& [text, value] : cases) EXPECT_EQ(OpenIdManager::ToTinyId(text), value) << text;
    EXPECT_EQ(OpenIdManager::ToIdentifier(0), "0");
    EXPECT_EQ(OpenIdManager::ToIdentifier(UINT64_MAX), "18446744073709551615");
    AVScopePtr<OpenIdManager> first;
    AVScopePtr<OpenIdManager> second;
    ASSERT_TRUE(OpenIdManager::GetInstance(first));
    ASSERT_TRUE(OpenIdManager::GetInstance(second));
    // Both calls have to yield the same object, as results saved by one job must be visible to
    // others.
    EXPECT_EQ(first.get(), second.get());
}

// Follows one request through its busy period: the id is known at once, the result is not, and one
// Poll delivers it and frees the job.
TEST_F(IdentityTest, ResultArrivesAtALaterPollNeverInsideRequest) {
    AVScopePtr<IdentifierToTinyIdJob> job;
    IdentifierToTinyIdJob* created = nullptr;
    ASSERT_TRUE(IdentifierToTinyIdJob::CreateInstance(&created));
    // Attach takes over the reference that came with creation, so the job is released at the end
    // of the scope.
    job.Attach(created);
    int requestId = 0;
    ASSERT_TRUE(job->Request(1400012345, "0", "1400012345", {"123", "45x"}, ids.get(), &requestId));
    EXPECT_EQ(requestId, 42);
    EXPECT_TRUE(ids->successes.empty());
    // Busy until the result is delivered: a second request is refused and changes nothing.
    EXPECT_FALSE(job->Request(1, "0", "1", {"9"}, ids.get(), nullptr));
    // Still one call, so the refused request never reached the channel.
    EXPECT_EQ(channel->calls, 1);
    MainThreadHelp::GetInstance()->Poll();
    ASSERT_EQ(ids->successes.size(), 1u);
    // The job's own id 42 arrives, not the channel's key 7.
    EXPECT_EQ(ids->successes[0].first, 42u);
    EXPECT_EQ(ids->successes[0].second, (IdToIdCallback::IdPairs{{123, "123"}, {45, "45x"}}));
    EXPECT_EQ(ids->thread, CurrentThreadId());
    EXPECT_FALSE(job->IsBusy());

    // Free again: the tiny-id direction through a second job.
    AVScopePtr<TinyIdToIdentifierJob> tiny;
    TinyIdToIdentifierJob* made = nullptr;
    ASSERT_TRUE(TinyIdToIdentifierJob::CreateInstance(&made));
    tiny.Attach(made);
    // The largest 64-bit value shows that the tiny id passes through without being cut or read as
    // signed.
    ASSERT_TRUE(tiny->Request({UINT64_MAX}, ids.get(), nullptr, 0));
    EXPECT_FALSE(tiny->Request({1}, ids.get(), nullptr, 0));
    ASSERT_TRUE(PollUntil([&] { return ids->successes.size() == 2; }));
    EXPECT_EQ(ids->successes[1].second, (IdToIdCallback::IdPairs{{UINT64_MAX, "18446744073709551615"}}));
}

// Checks the retry limit by script. With two 6012 entries the third call finds the script empty
// and succeeds; with three, the third failure is reported. Code 5 is not retried, whether it comes
// first or after a 6012, giving one and two calls.
TEST_F(IdentityTest, A6012FailureIsRetriedTwiceThenReported) {
    struct Case {
        std::deque<int> script;
        size_t successes;
        int error;       // 0: none
        int completion;  // the code the completion adapter gives
        int calls;
    } cases[] = {
        {{6012, 6012}, 1, 0, 0, 3},
        {{6012, 6012, 6012}, 0, 6012, 1005, 3},
        {{5}, 0, 5, 65536, 1},
        {{6012, 5}, 0, 5, 65536, 2},
    };
    for (const Case& c : cases) {
        ids->successes.clear();
        ids->errors.clear();
        channel->script = c.script;
        channel->calls = 0;
        channel->idsHandedOut = 0;
        // A new completion recorder for each case, because the check below expects exactly one
        // call on it.
        AVScopePtr<RecordingCallback> done(ScopePtrNew);
        AVScopePtr<RecordingIds> target;
        target.Attach(new RecordingIds(done.get()));
        // A new job for each case too, since the number of tries left belongs to the job and is
        // not restored.
        IdentifierToTinyIdJob* created = nullptr;
        ASSERT_TRUE(IdentifierToTinyIdJob::CreateInstance(&created));
        AVScopePtr<IdentifierToTinyIdJob> job;
        job.Attach(created);
        ASSERT_TRUE(job->Request(1, "0", "1", {"77"}, target.get(), nullptr));
        // Each retry is issued while a queued failure is being delivered and its answer is queued
        // in turn, so one Poll may not be enough.
        ASSERT_TRUE(PollUntil([&] { return !target->successes.empty() || !target->errors.empty(); }));
        // Give any stray extra result a chance to show.
        MainThreadHelp::GetInstance()->Poll();
        MainThreadHelp::GetInstance()->Poll();
        EXPECT_EQ(target->successes.size(), c.successes);
        EXPECT_EQ(channel->calls, c.calls);
        // Retries keep the request id: only the first request hands one out.
        EXPECT_EQ(channel->idsHandedOut, 1);
        if (c.error != 0) {
            ASSERT_EQ(target->errors.size(), 1u);
            // The id from the first request is still reported after the retries.
            EXPECT_EQ(target->errors[0].first, 42u);
            EXPECT_EQ(target->errors[0].second, c.error);
            ASSERT_EQ(done->Calls().size(), 1u);
            // The completion adapter translates the code: 6012 becomes 1005 and 5 becomes 65536.
            EXPECT_EQ(done->Calls()[0].code, c.completion);
        } else {
            EXPECT_TRUE(target->errors.empty());
        }
    }
}

// The answer is already queued when the job goes away. The queued step keeps the adapter and its
// delegate alive, but the delegate holds the job only weakly and so has nobody to call.
TEST_F(IdentityTest, ResultForAReleasedJobIsDropped) {
    IdentifierToTinyIdJob* created = nullptr;
    ASSERT_TRUE(IdentifierToTinyIdJob::CreateInstance(&created));
    ASSERT_TRUE(created->Request(1, "0", "1", {"5"}, ids.get(), nullptr));
    // Gives up the only strong reference, which destroys the job before the Poll.
    created->Release();
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_TRUE(ids->successes.empty());
}

}  // namespace
}  // namespace korvane::av
