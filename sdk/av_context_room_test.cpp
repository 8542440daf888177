// The context's entering and leaving of rooms against the real local backend (the enter command goes
// to vyx-server) with a scripted session under the room. One context lives for the whole process,
// so the cases run in order and each leaves the context without a room.
#include <gtest/gtest.h>

#include <atomic>
#include <ctime>
#include <mutex>
#include <thread>

#include "app/cli/room_entry.h"
#include "cloud/im_channel.h"
#include "cloud/kev_http_channel.h"
#include "platform/http/http_transfer.h"
#include "platform/settings/settings.h"
#include "runtime/sdk/sdk_test_util.h"
#include "runtime/task/task_test_util.h"
#include "sdk/av_context_impl.h"
#include "sdk/av_room_callback_on_main_thread_proxy.h"
#include "sdk/room_test_util.h"
#include "sdk/room_util.h"
#include "server/server_process_test_util.h"
#include "testing/build_tree.h"

namespace korvane::av {
namespace {

using testing::FakeSession;
using testing::PollMain;
using testing::RecordingRoomDelegate;

constexpr const char* kOpenId = "4001";
constexpr uint32_t kAppId = 1400000001;

// Makes scripted sessions and keeps the last one for the test.
class FakeSessionFactory : public IAVGSDK {
public:
    int CreateSession(IAVGSessionSink* sink, IAVGSession** out) override {
        auto* session = new FakeSession;
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_last = session;
            m_sink = sink;
            ++m_made;
        }
        *out = session;
        return 0;
    }
    AVScopePtr<FakeSession> Last() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_last;
    }
    int Made() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_made;
    }

private:
    std::mutex m_lock;
    AVScopePtr<FakeSession> m_last;
    IAVGSessionSink* m_sink = nullptr;
    int m_made = 0;
};

bool PollUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    return korvane::av::testing::WaitFor(
        [&] {
            PollMain();
            return done();
        },
        timeoutMs);
}

std::string Ticket(const std::string& room) {
    const auto bytes = vyx::cli::MakeTicket(kOpenId, room, static_cast<uint32_t>(std::time(nullptr)) + 600,
                                            vyx::settings::AppKey(), kAppId);
    return std::string(bytes.begin(), bytes.end());
}

AVCoreRoomMulti::EnterParam Param(const std::string& room, int roomType = 1) {
    AVCoreRoomMulti::EnterParam p;
    p.relation_id = room;
    p.room_type = roomType;
    p.auth_buffer = Ticket(room);
    return p;
}

class ContextRoomTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = std::make_unique<vyx::server::testing::VyxServerProcess>(VYX_SERVER_BIN,
                                                                          std::vector<std::string>{});
        IMChannel::s_CustomHost = "127.0.0.1:" + std::to_string(server->appPort);
        AVContextImpl::SetSessionFactory(&factory);
    }
    static void TearDownTestSuite() {
        // Reports sent at the exits free their requests on the main thread once answered, and the
        // start's own requests end on their threads: both before the process ends.
        PollUntil(
            [] { return KEVHttpChannel::LiveCount() == 0 && vyx::http::HttpTransfer::Unjoined() == 0; });
        AVContextImpl::SetSessionFactory(nullptr);
        server.reset();
    }
    // Each case may run in a process of its own: all but the first start the context when needed.
    void SetUp() override {
        const bool first = std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) ==
                           "EnterDuringTheStartIsRememberedAndTheRoomIsEnteredAndLeft";
        if (first || Context()->GetState() == AVContext::STATE_STARTED) return;
        StartContext();
        ASSERT_TRUE(PollUntil([&] { return Context()->GetState() == AVContext::STATE_STARTED; }));
    }
    AVContextImpl* Context() { return AVContextImpl::GetInstance(); }
    void StartContext() {
        AVContext::StartParam param;
        param.sdk_app_id = kAppId;
        param.account_type = "0";
        param.app_id_at3rd = std::to_string(kAppId);
        param.identifier = kOpenId;
        AVScopePtr<testing::RecordingCallback> started(ScopePtrNew);
        ASSERT_EQ(Context()->Start(param, started.get()), 0);
    }
    // Waits for the session the enter makes and its request. The count is read before the last
    // session, so that the session looked at is a new one (an earlier session has requests of its
    // own), and the session found is the one returned.
    AVScopePtr<FakeSession> WaitForRequest(int sessionsBefore) {
        AVScopePtr<FakeSession> found;
        EXPECT_TRUE(PollUntil([&] {
            if (factory.Made() <= sessionsBefore) return false;
            AVScopePtr<FakeSession> s = factory.Last();
            if (!s || s->requests.empty()) return false;
            found = s;
            return true;
        })) << "no enter request reached the session";
        return found;
    }
    // Waits for the request, then answers it.
    AVScopePtr<FakeSession> AnswerEnter(int sessionsBefore, EAVGCALLBACK_RESULT result = EAVGCALLBACK_SUCC) {
        AVScopePtr<FakeSession> session = WaitForRequest(sessionsBefore);
        if (session) session->Answer(result, nullptr, 777, 0);
        return session;
    }
    void ExitAndWait(RecordingRoomDelegate* delegate) {
        ASSERT_EQ(Context()->ExitRoom(), 0);
        ASSERT_TRUE(PollUntil([&] { return Context()->GetRoomState() == AVRoomMulti::STATE_NONE; }));
        (void)delegate;
    }

    static inline std::unique_ptr<vyx::server::testing::VyxServerProcess> server;
    static inline FakeSessionFactory factory;
};

TEST_F(ContextRoomTest, EnterDuringTheStartIsRememberedAndTheRoomIsEnteredAndLeft) {
    AVScopePtr<RecordingRoomDelegate> first(ScopePtrNew);
    AVScopePtr<RecordingRoomDelegate> second(ScopePtrNew);
    StartContext();
    Context()->EnterRoom(first.get(), Param("lobby"));
    Context()->EnterRoom(second.get(), Param("lobby"));
    EXPECT_TRUE(first->Lines().empty());
    EXPECT_EQ(second->Lines(), std::vector<std::string>{"enter 1001 repetitive operation"});

    ASSERT_TRUE(PollUntil([&] { return Context()->GetState() == AVContext::STATE_STARTED; }));
    ASSERT_TRUE(PollUntil([&] { return Context()->GetRoomState() == AVRoomMulti::STATE_ENTERING; }));
    AVScopePtr<FakeSession> session = WaitForRequest(0);
    ASSERT_TRUE(session);
    // Members that joined before the result, one of whom left again.
    Context()->OnEndpointsUpdateInfo(1, {"5001", "5002"});
    Context()->OnEndpointsUpdateInfo(2, {"5002"});
    session->Answer(EAVGCALLBACK_SUCC, nullptr, 777, 0);
    EXPECT_EQ(first->Lines(), (std::vector<std::string>{"enter 0 ", "endpoints 1 5001"}));
    EXPECT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_ENTER_OK);
    ASSERT_NE(util::GetAVCoreRoomMulti(), nullptr);
    EXPECT_EQ(util::GetAVCoreRoomMulti()->GetRoomId(), 777u);
    EXPECT_TRUE(util::IsAVCoreRoomMultiConnected());
    EXPECT_EQ(session->audio->initCount, 1);
    EXPECT_EQ(session->audio->checkTimers.size(), 1u);
    ASSERT_EQ(session->requests.size(), 1u);
    EXPECT_EQ(session->requests[0].servers.size(), 2u);  // the backend's list reached the room
    EXPECT_EQ(session->requests[0].servers[0].wPort, server->roomUdp);  // UDP first by default
    // After the result members go straight through.
    Context()->OnEndpointsUpdateInfo(1, {"5003"});
    EXPECT_EQ(first->Lines().back(), "endpoints 1 5003");

    // Entering again: the same room 1003, another room or room type 7007 (through the facade's proxy
    // they wait for the next poll).
    struct Case {
        const char* room;
        int type;
        const char* expected;
    };
    for (const Case& c : {Case{"lobby", 1, "enter 1003 just in the state"},
                          Case{"attic", 1, "enter 7007 already in other room"},
                          Case{"lobby", 2, "enter 7007 already in other room"}}) {
        AVScopePtr<RecordingRoomDelegate> app(ScopePtrNew);
        AVScopePtr<AVRoomCallbackOnMainThreadProxy> proxy;
        proxy.Attach(new AVRoomCallbackOnMainThreadProxy(app.get()));
        Context()->EnterRoom(proxy.get(), Param(c.room, c.type));
        proxy->SetInCall(false);
        EXPECT_TRUE(app->Lines().empty()) << c.expected;
        PollMain();
        EXPECT_EQ(app->Lines(), std::vector<std::string>{c.expected});
    }

    // Device events through the session sink fan-out.
    first->Clear();
    Context()->GetSessionSinkMgr()->AudioLogic_OnDeviceStart("\\audio\\mic", 0);
    Context()->GetSessionSinkMgr()->AudioLogic_OnDeviceStop("\\audio\\player", 0);
    EXPECT_EQ(first->Lines(),
              (std::vector<std::string>{"device 1 \\audio\\mic on", "device 2 \\audio\\player off"}));

    // Two hellos on another thread before a poll: each event keeps its own quality record.
    first->Clear();
    std::thread helloThread([&] {
        uint32_t t;
        uint16_t p, s;
        session->audio->stat.expected = 100;
        session->audio->stat.received = 75;
        Context()->GetSessionSinkMgr()->RoomLogic_OnHelloBegin(&t, &p, &s);
        session->audio->stat.received = 50;
        Context()->GetSessionSinkMgr()->RoomLogic_OnHelloBegin(&t, &p, &s);
    });
    helloThread.join();
    EXPECT_TRUE(first->Lines().empty());
    PollMain();
    ASSERT_EQ(first->Lines(), (std::vector<std::string>{"event 500 0", "event 500 0"}));
    EXPECT_FLOAT_EQ(first->Data<AVRoomQualityRecord>(0).loss, 25.0f);
    EXPECT_FLOAT_EQ(first->Data<AVRoomQualityRecord>(1).loss, 50.0f);

    // Leaving: 0, then 1001 while it runs; event 100 before the exit result; 1003 afterwards.
    first->Clear();
    EXPECT_EQ(Context()->ExitRoom(), 0);
    EXPECT_EQ(Context()->ExitRoom(), 1001);
    ASSERT_TRUE(PollUntil([&] { return Context()->GetRoomState() == AVRoomMulti::STATE_NONE; }));
    EXPECT_EQ(first->Lines(), (std::vector<std::string>{"event 100 1", "exit"}));
    EXPECT_EQ(session->closes, std::vector<int>{0});
    EXPECT_EQ(util::GetAVCoreRoomMulti(), nullptr);
    EXPECT_EQ(Context()->ExitRoom(), 1003);
}

TEST_F(ContextRoomTest, EnterWhileLeavingRunsAfterTheOldDelegateWasTold) {
    AVScopePtr<RecordingRoomDelegate> first(ScopePtrNew);
    AVScopePtr<RecordingRoomDelegate> next(ScopePtrNew);
    const int made = factory.Made();
    Context()->EnterRoom(first.get(), Param("lobby"));
    ASSERT_TRUE(AnswerEnter(made));
    ASSERT_EQ(Context()->ExitRoom(), 0);
    Context()->EnterRoom(next.get(), Param("lobby"));
    EXPECT_TRUE(next->Lines().empty());
    ASSERT_TRUE(PollUntil([&] { return first->Lines().size() >= 3; }));
    EXPECT_EQ(first->Lines().back(), "exit");
    ASSERT_TRUE(PollUntil([&] { return Context()->GetRoomState() == AVRoomMulti::STATE_ENTERING; }));
    ASSERT_TRUE(AnswerEnter(made + 1));
    EXPECT_EQ(next->Lines(), std::vector<std::string>{"enter 0 "});
    ExitAndWait(next.get());
}

TEST_F(ContextRoomTest, ExitBeforeTheEnterAnswerCompletesAtOnceAndTheLateAnswerIsDropped) {
    AVScopePtr<RecordingRoomDelegate> app(ScopePtrNew);
    const int made = factory.Made();
    Context()->EnterRoom(app.get(), Param("lobby"));
    ASSERT_EQ(Context()->ExitRoom(), 0);
    ASSERT_TRUE(PollUntil([&] { return Context()->GetRoomState() == AVRoomMulti::STATE_NONE; }));
    EXPECT_EQ(app->Lines(), (std::vector<std::string>{"event 100 1", "exit"}));
    // The backend's answer to the given-up enter makes no session.
    for (int i = 0; i < 50; ++i) {
        PollMain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(factory.Made(), made);
    EXPECT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_NONE);
}

TEST_F(ContextRoomTest, RoomFailuresEndTheEnterAtTheNextPoll) {
    AVScopePtr<RecordingRoomDelegate> app(ScopePtrNew);
    const int made = factory.Made();
    Context()->EnterRoom(app.get(), Param("lobby"));
    AVScopePtr<FakeSession> session = AnswerEnter(made, EAVGCALLBACK_TIMEOUT);
    ASSERT_TRUE(session);
    EXPECT_TRUE(app->Lines().empty());
    PollMain();
    EXPECT_EQ(app->Lines(), std::vector<std::string>{"enter 1005 request timeout"});
    EXPECT_EQ(session->closes, std::vector<int>{2});
    EXPECT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_NONE);
}

TEST_F(ContextRoomTest, EnterCommandAnswersMapToPublicCodes) {
    struct Case {
        bool success;  // OnSuccess without servers, else OnError
        int code;
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {true, 1005, "", "enter 10004 request timeout"},
        {true, 7, "", "enter 10004 request room server address failed"},
        {false, 27, "", "enter 7006 server response error"},
        {false, 28, "", "enter 7006 server response error"},
        {false, 33, "", "enter 7006 server response error"},
        {false, 34, "", "enter 7006 server response error"},
        {false, 80, "", "enter 7006 server response error"},
        {false, 79, "bad argument", "enter 1004 bad argument"},
        {false, 88, "", "enter 7005 server response error"},
        {false, 89, "", "enter 7012 server response error"},
        {false, 5, "refused", "enter 7004 refused"},
        {false, 0, "", "enter 10004 request room server address failed"},
    };
    for (const Case& c : cases) {
        AVScopePtr<RecordingRoomDelegate> app(ScopePtrNew);
        Context()->EnterRoom(app.get(), Param("lobby"));
        ASSERT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_ENTERING);
        const uint64_t id = Context()->CurrentEnterId();
        if (c.success)
            Context()->EnterRoom_OnSuccess(id, c.code, nullptr, nullptr, 0);
        else
            Context()->EnterRoom_OnError(id, c.code, c.text);
        EXPECT_TRUE(app->Lines().empty());
        PollMain();
        EXPECT_EQ(app->Lines(), std::vector<std::string>{c.expected});
        EXPECT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_NONE);
        EXPECT_EQ(Context()->GetEnterErrorCode(), c.code);
    }
}

TEST_F(ContextRoomTest, AnEnterThatCannotBeSentLeavesNoRoomBehind) {
    AVScopePtr<RecordingRoomDelegate> app(ScopePtrNew);
    AVCoreRoomMulti::EnterParam param = Param("lobby");
    param.auth_buffer.assign(70000, 'x');  // a ticket the enter command cannot carry
    Context()->EnterRoom(app.get(), param);
    EXPECT_EQ(app->Lines(), std::vector<std::string>{"enter 10004 send request failed"});
    EXPECT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_NONE);
    // The next enter is not refused as a repetition.
    AVScopePtr<RecordingRoomDelegate> again(ScopePtrNew);
    const int made = factory.Made();
    Context()->EnterRoom(again.get(), Param("lobby"));
    ASSERT_TRUE(AnswerEnter(made));
    EXPECT_EQ(again->Lines(), std::vector<std::string>{"enter 0 "});
    ExitAndWait(again.get());
}

TEST_F(ContextRoomTest, EnterOffTheMainThreadIs1007AndWithTheContextStopped1101) {
    AVScopePtr<RecordingRoomDelegate> app(ScopePtrNew);
    std::thread other([&] { Context()->EnterRoom(app.get(), Param("lobby")); });
    other.join();
    EXPECT_EQ(app->Lines(), std::vector<std::string>{"enter 1007 not on the main thread"});
    app->Clear();
    ASSERT_EQ(Context()->Stop(), 0);
    Context()->EnterRoom(app.get(), Param("lobby"));
    EXPECT_EQ(app->Lines(), std::vector<std::string>{"enter 1101 AVContext did not start"});
    EXPECT_EQ(Context()->GetRoomState(), AVRoomMulti::STATE_NONE);
    // The context not started: exit is 1003.
    EXPECT_EQ(Context()->ExitRoom(), 1003);
}

}  // namespace
}  // namespace korvane::av
