/*
 * Checks the member list fetch and the room quit against a fake command processor that keeps the
 * sent frames, so a test can answer them or let them time out by index. The fetch test runs a
 * table of reply bodies and compares what the callback got and which log lines appeared. The quit
 * tests drive a CRoomQuitHandler through QuitFixture and read the outcome from FakeRoomLogic,
 * which records each completion and holds the room state.
 */
#include <gtest/gtest.h>

#include "room/protocol/cs_0x0b_0x0c.h"
#include "room/protocol/cs_0x11_0x12.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "room/protocol/room_cmd_test_util.h"
#include "room/session/avg_env_param.h"

namespace korvane::av {
namespace {

using testing::Bytes;
using testing::CmdProcessor;
using testing::SdkLogCapture;
using testing::Make;

// Appends the low width bytes of v, highest first: 33 in width 4 becomes 0, 0, 0, 33.
void Put(Bytes& out, uint64_t v, int width) {
    for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// A 0x0C body announcing count members and carrying the given ids.
Bytes MemberList(uint16_t count, const std::vector<uint64_t>& ids) {
    // The count is written as given and not taken from ids, so a test can announce more members
    // than the body carries.
    Bytes b;
    Put(b, 1, 4);
    Put(b, 33, 4);
    Put(b, count, 2);
    // Each item takes ten bytes: eight for the id and two single bytes.
    for (uint64_t id : ids) {
        Put(b, id, 8);
        Put(b, 0x01, 1);
        Put(b, 0x00, 1);
    }
    Put(b, 2, 4);
    return b;
}

// Keeps what the fetch delivered. The starting result of 99 shows that no call came, and a retCode
// of -100 that the call came without a reply.
class FetchCallback : public Cs0x0B_0x0C::IFetchCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, Cs0x0B_0x0C::tagDataReply* reply) override {
        this->result = result;
        retCode = reply ? static_cast<int>(reply->dwResult) : -100;
        members = reply ? reply->vecUserInfo.size() : 0;
    }
    int result = 99, retCode = 0;
    size_t members = 0;
};

// A refusal by the server still reaches the callback with result 0 and the server's code in the
// reply, while a body that cannot be decoded gives result -1. In the last case the second
// announced item needs ten bytes, but only the four written after the items are left.
TEST(FetchAllTest, ReplyOutcomes) {
    constexpr uint64_t kSelf = 0xAB;
    AVGAPI_SetSDKEnv(1, kSelf, 2, 3);
    struct Case {
        const char* name;
        Bytes body;
        uint32_t resultCode;
        int result;
        size_t members;
        // How often the log must say that the own id is absent. The refused case expects none
        // although its list is empty.
        int selfMissingLines;
    };
    const Case cases[] = {
        {"own id listed", MemberList(2, {5, kSelf}), 0, 0, 2, 0},
        {"own id missing", MemberList(1, {5}), 0, 0, 1, 1},
        {"refused, empty list", MemberList(0, {}), 3, 0, 0, 0},
        {"count 2, one item", MemberList(2, {kSelf}), 0, -1, 0, 0},
    };
    // Each case gets its own capture, processor, job and callback, so one start line is expected
    // every time.
    for (const Case& c : cases) {
        SdkLogCapture log;
        CmdProcessor processor;
        auto job = Make<Cs0x0B_0x0C::CCsCmdJob>();
        job->SetCsProcessor(&processor);
        auto callback = Make<FetchCallback>();
        ASSERT_TRUE(job->FetchAll(33, callback.get()));
        EXPECT_EQ(processor.Body(0), (Bytes{0, 0, 0, 33}));
        EXPECT_FALSE(processor.sent[0].protobuf || processor.sent[0].safe);
        processor.Answer(0, c.body, c.resultCode);
        EXPECT_EQ(callback->result, c.result) << c.name;
        // After a failed decode only the result is compared; the code and the member count are
        // left open.
        if (c.result == 0) {
            EXPECT_EQ(callback->retCode, static_cast<int>(c.resultCode)) << c.name;
            EXPECT_EQ(callback->members, c.members) << c.name;
        }
        EXPECT_EQ(log.Count("SelfUin is not found in Cs0x0B_0x0C ReplyData"), c.selfMissingLines) << c.name;
        EXPECT_EQ(log.Count("FetchAll Start(dwSeq=33)"), 1) << c.name;
    }
}

// Stands in for the room: it holds the state the handler reads and changes, and notes each
// completed quit.
class FakeRoomLogic : public ICoreRoomLogic {
public:
    uint32_t GetRoomID() override { return 7; }
    EAVGROOM_STATE GetRoomState() override { return state; }
    void Quit_AsynCallback(AVObject*, IAVGRoomQuitCallback* callback, EAVGCALLBACK_RESULT result,
                           tagCsCmdDataReply* reply) override {
        // Only the presence of the callback and the reply is kept, so no pointer has to outlive
        // the call.
        quits.push_back({callback != nullptr, result, reply != nullptr});
    }
    void SetStateHandler(CRoomStateHandler* handler) override { handlerSet = handler != nullptr; }
    // Hands back the state that was replaced, as std::exchange does.
    EAVGROOM_STATE SetRoomState(EAVGROOM_STATE s) override { return std::exchange(state, s); }
    bool GetServerInfo(tagRoomSvrInfo*) override { return false; }
    bool CreateCsProcessor(bool, ICoreCsProcessor**) override { return false; }
    void Request_AsynCallback(AVObject*, IAVGRoomRequestCallback*, EAVGCALLBACK_RESULT, tagCsCmdDataReply*, uint32_t,
                              bool, uint32_t, int) override {}

    struct Quit {
        bool withCallback;
        int result;
        bool withReply;
    };
    EAVGROOM_STATE state = EAVGROOM_STATE_ENTERED;
    // Starts as true so that a test can see the handler being taken away when the quit completes.
    bool handlerSet = true;
    std::vector<Quit> quits;
};

// Does nothing when called: the tests only look at whether the handler passed a callback on to the
// room logic.
class QuitCallback : public IAVGRoomQuitCallback {
public:
    void OnCallback(IAVGRoomQuitCallback*, EAVGCALLBACK_RESULT, tagCsCmdDataReply*) override {}
};

// Wires a quit handler to the fake logic, through a proxy, and to the fake processor, with a room
// numbered 7 in the entered state.
struct QuitFixture {
    QuitFixture() {
        logic = Make<FakeRoomLogic>();
        proxy.Attach(new CRefObjectProxy<ICoreRoomLogic>(logic.get()));
        handler = Make<CRoomQuitHandler>();
        handler->SetRoomLogic(proxy.get());
        handler->SetCsProcessor(&processor);
        room.Attach(new tagRoomInfo);
        room->SetRoomID(7);
        callback = Make<QuitCallback>();
    }
    // Empties the proxy before the members are destroyed, so that it does not point at the logic
    // once that is gone.
    ~QuitFixture() { proxy->SetObject(nullptr); }
    // Declared first and therefore destroyed last: the handler was given its address.
    CmdProcessor processor;
    AVScopePtr<FakeRoomLogic> logic;
    AVScopePtr<CRefObjectProxy<ICoreRoomLogic>> proxy;
    AVScopePtr<CRoomQuitHandler> handler;
    CScopePtr<tagRoomInfo> room;
    AVScopePtr<QuitCallback> callback;
};

// Quit needs both an entered room and a usable connection. Each condition is broken in turn while
// the other one holds.
TEST(QuitTest, RefusedOutsideTheRoomOrWithoutAConnection) {
    QuitFixture f;
    f.logic->state = EAVGROOM_STATE_REQUESTING;
    EXPECT_FALSE(f.handler->Quit(f.room.get(), 2, f.callback.get()));
    f.logic->state = EAVGROOM_STATE_ENTERED;
    f.processor.state = EAVGCS_STATE_CONNECTING;
    EXPECT_FALSE(f.handler->Quit(f.room.get(), 2, f.callback.get()));
    EXPECT_TRUE(f.processor.sent.empty());
    EXPECT_EQ(f.logic->state, EAVGROOM_STATE_ENTERED) << "no state changed";
    // A later connection change must not complete a quit that was never accepted.
    f.handler->OnCsStateChanged(1, 0);
    EXPECT_TRUE(f.logic->quits.empty()) << "a refused quit never completes";
}

// The first block ends the quit with an answer, the second with a lost connection; both must leave
// the room state at NONE and report exactly once.
TEST(QuitTest, SendsQuitAndCompletesOnReplyOrDrop) {
    {
        QuitFixture f;
        ASSERT_TRUE(f.handler->Quit(f.room.get(), 0x01020304, f.callback.get()));
        // The number is sent highest byte first, followed by four zero bytes.
        EXPECT_EQ(f.processor.Body(0), (Bytes{1, 2, 3, 4, 0, 0, 0, 0}));
        EXPECT_EQ(f.processor.sent[0].send->wSendCmd, 0x11);
        EXPECT_TRUE(f.processor.sent[0].safe);
        EXPECT_EQ(f.logic->state, EAVGROOM_STATE_QUITTING);
        f.processor.Answer(0, Bytes{0, 0, 0, 0}, 0);
        EXPECT_EQ(f.logic->state, EAVGROOM_STATE_NONE);
        EXPECT_FALSE(f.logic->handlerSet);
        ASSERT_EQ(f.logic->quits.size(), 1u);
        EXPECT_EQ(f.logic->quits[0].result, 0);
        EXPECT_TRUE(f.logic->quits[0].withCallback && f.logic->quits[0].withReply);
    }
    {
        QuitFixture f;
        ASSERT_TRUE(f.handler->Quit(f.room.get(), 2, f.callback.get()));
        f.handler->OnCsStateChanged(2, 1);
        EXPECT_EQ(f.logic->state, EAVGROOM_STATE_QUITTING) << "connecting changes nothing";
        f.handler->OnCsStateChanged(1, 0);
        EXPECT_EQ(f.logic->state, EAVGROOM_STATE_NONE);
        ASSERT_EQ(f.logic->quits.size(), 1u);
        // A dropped connection is reported as -2 and without a reply, unlike the answered quit
        // above.
        EXPECT_EQ(f.logic->quits[0].result, -2);
        EXPECT_FALSE(f.logic->quits[0].withReply);
        f.processor.TimeOut(0);
        EXPECT_EQ(f.logic->quits.size(), 1u) << "the withdrawn frame completes nothing more";
    }
}

// A quit under way survives a reconnect: the command goes out as a second frame, and only that
// frame may finish it.
TEST(QuitTest, ReconnectSendsTheQuitAgain) {
    QuitFixture f;
    ASSERT_TRUE(f.handler->Quit(f.room.get(), 2, f.callback.get()));
    f.handler->OnCsStateChanged(1, 2);
    ASSERT_EQ(f.processor.sent.size(), 2u);
    EXPECT_EQ(f.processor.Body(1), (Bytes{0, 0, 0, 2, 0, 0, 0, 0}));
    f.processor.TimeOut(0);
    EXPECT_TRUE(f.logic->quits.empty()) << "the first frame was withdrawn";
    // The timeout of the frame still in force completes the quit, with the same result as a drop.
    f.processor.TimeOut(1);
    ASSERT_EQ(f.logic->quits.size(), 1u);
    EXPECT_EQ(f.logic->quits[0].result, -2);
    EXPECT_EQ(f.logic->state, EAVGROOM_STATE_NONE);
}

}  // namespace
}  // namespace korvane::av
