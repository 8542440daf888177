/*
 * Drives a CAVGSession through its public calls and its room, audio and engine callbacks, with
 * connection doubles in place of the network and a fake engine in place of the real one. The
 * fixture installs the fake and creates the session on a recording sink; a test then opens the
 * session, requests a room and, where it needs one, enters it through the first connection, in
 * that order. Results are read from the sink's lines, the commands the connection double kept and
 * the fake engine's counters. Work handed to another thread shows up after the main thread is
 * polled or the worker is drained, so tests do that before they look.
 */
#include "room/session/avg_session.h"

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <future>
#include <thread>

#include "report/av_quality_report.h"
#include "report/avg_quality_statistics.h"
#include "report/proto/node_report.pb.h"
#include "room/protocol/cs_0x115_0x116.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/session/av_session_test_util.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "room/session/avg_env_param.h"
#include "room/session/fake_zoft_engine_test_util.h"
#include "room/session/multi_media_engine.h"
#include "room/session/zoft_singleton_helper.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

using testing::FakeZoftEngine;
using testing::FakeZoftFactory;
using testing::PollUntil;
using testing::TestProxy;

// Records the session's events as text lines with whether they ran on the main thread.
class RecordingSessionSink : public IAVGSessionSink {
public:
    void RoomLogic_OnStateChanged(uint32_t o, uint32_t n) override {
        Add("state " + std::to_string(o) + "->" + std::to_string(n));
    }
    void RoomLogic_OnUserDelete(bi_array*) override { Add("delete"); }
    void RoomLogic_OnUserInfoUpdate(bi_array*) override { Add("update"); }
    void RoomLogic_OnUserJoin(bi_array*) override { Add("join"); }
    void RoomLogic_OnUserPosChanged(bi_array*) override { Add("pos"); }
    // Answers through the pointers instead of recording a line, because the hello being built
    // takes these values at once. The hello test expects the same three figures back.
    void RoomLogic_OnHelloBegin(uint32_t* t, uint16_t* p, uint16_t* s) override {
        *t = 1700000000;
        *p = 12;
        *s = 34;
    }
    void RoomLogic_OnServerRefused(uint16_t cmd, int code) override {
        Add("refused " + std::to_string(cmd) + " " + std::to_string(code));
    }
    void RoomLogic_OnConnectBreakup() override { Add("breakup"); }
    void RoomLogic_OnConnectResume() override { Add("resume"); }
    void RoomLogic_OnServerKickOut(uint8_t) override { Add("kickout"); }
    void RoomLogic_OnSelfAudioBeSelected(bool) override { Add("selected"); }
    // The payload is noted as present or null and is not read, so a test may pass the address of
    // any local.
    void RoomLogic_OnRoomEvent(int id, int value, void* data) override {
        Add("event " + std::to_string(id) + " " + std::to_string(value) + (data ? " data" : " null"));
    }
    void RoomLogic_OnRoomTypeChanged(int o, int n) override {
        Add("roomtype " + std::to_string(o) + "->" + std::to_string(n));
    }
    void RoomLogic_OnRoomUserUpdate(uint32_t a, uint32_t b, uint32_t c) override {
        Add("counts " + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(c));
    }
    void RoomLogic_OnAudioStreamsNumUpdate() override { Add("streams"); }
    void RoomLogic_OnIpRedirect(const xp::strutf8&, uint32_t, uint32_t) override { Add("redirect"); }
    void RoomLogic_OnIpRedirectStatus(int e, int s) override {
        Add("redirect status " + std::to_string(e) + "," + std::to_string(s));
    }
    void RoomLogic_OnRoomSwitchStart() override { Add("switch start"); }
    void RoomLogic_OnRoomSwitchStatus(int, uint32_t, int) override { Add("switch status"); }
    void RoomLogic_OnNeedSyncAudioBanRequest() override { Add("audio ban"); }
    void AudioLogic_OnDeviceStart(const std::string& d, int) override { Add("device on " + d); }
    void AudioLogic_OnDeviceStop(const std::string& d, int) override { Add("device off " + d); }
    void AudioLogic_OnUserSwitch(const std::vector<uint64_t>&, const std::vector<uint64_t>&,
                                 const std::vector<uint64_t>&, const std::vector<uint64_t>&) override {
        Add("user switch");
    }
    void AudioLogic_OnDetectAudioDataIssue(uint32_t code) override {
        Add("data issue " + std::to_string(code));
    }

    // Callbacks may come from a worker while the test's thread reads, hence the lock. The line and
    // its thread flag are pushed under one lock, so the same index in both vectors describes the
    // same event.
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> guard(m_lock);
        events.push_back(line);
        onMain.push_back(CurrentThreadId() == MainThreadHelp::GetInstance()->GetMainThreadId());
    }
    // Returns a copy, so the caller can compare it after the lock is released while further events
    // arrive.
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> guard(m_lock);
        return events;
    }
    // Empties both vectors together; clearing one alone would break the match between an event and
    // its thread flag.
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        events.clear();
        onMain.clear();
    }
    std::mutex m_lock;
    std::vector<std::string> events;
    // Runs parallel to events: true where the event at that index was recorded on the main thread.
    std::vector<bool> onMain;
};

// A session whose rooms connect through connection doubles; bridges made are counted.
class TestSession : public CAVGSession {
public:
    // Counts calls to NewMediaEngine, raised before the base class runs, so a failed attempt would
    // count too.
    int bridgesMade = 0;
    // Kept as the derived type so that tests can reach the room logics and connections the proxy
    // made. It is a reference of its own: the proxy object outlives a Close and goes when this
    // session object does. Null until NewRoomLogicProxy has run.
    AVScopePtr<TestProxy> proxy;

protected:
    bool NewMediaEngine(IMultiMediaEngine** out) override {
        ++bridgesMade;
        return CAVGSession::NewMediaEngine(out);
    }
    // The object is held twice, by the member above and by the pointer returned to the session, so
    // both see the same proxy.
    AVScopePtr<CAVGRoomLogicProxy> NewRoomLogicProxy() override {
        proxy = AVScopePtr<TestProxy>(ScopePtrNew);
        return AVScopePtr<CAVGRoomLogicProxy>(proxy.get());
    }
};

class SessionTest : public ::testing::Test {
protected:
    // The test's own thread is registered as the main thread first, since direct delivery of
    // events and the sink's thread flags depend on it. The fake factory is in place before a
    // bridge can ask for an engine. A failed assertion here makes gtest skip the test body but
    // still run TearDown.
    void SetUp() override {
        MainThreadHelp::GetInstance()->InitTreadId();
        FakeZoftFactory::Install(&engine);
        ASSERT_TRUE(session->Create(sink.get()));
    }
    // The order matters. Closing can leave work on the worker, and that work can post to the main
    // thread, so the worker is drained before the poll. The Zoft singleton is shut down last, when
    // nothing queued should still need it.
    void TearDown() override {
        session->CloseAV();
        testing::DrainWorker();  // posted requests finish before the next test
        MainThreadHelp::GetInstance()->Poll();
        ZoftSingletonHelper::GetInstance()->uninitZoft(kStartEngineCategoryRoom);
    }
    // Asks for a room on one TCP server at the loopback address, in network byte order, with three
    // arbitrary signature bytes. The result says whether the session accepted the request; its
    // outcome arrives through the request callback.
    bool Request() {
        tagRoomSvrInfo server;
        server.dwIP = htonl(0x7F000001u);
        server.wPort = 9001;
        server.bTCP = 1;
        const uint8_t sig[] = {1, 2, 3};
        return session->Request(5, &server, 1, option.get(), sig, sizeof sig, request.get(), 1);
    }
    // Opens, requests and enters through the first connection.
    void Enter() {
        // Open has to come before the request: without a bridge the request ends in a time-out
        // instead of entering.
        session->Open();
        ASSERT_TRUE(Request());
        ASSERT_TRUE(testing::EnterThroughFirstConnection(session->proxy->Made(0).get(), 1234));
        // The request callback completes on entering. Waiting for it first lets the clear below
        // remove the events of entering, so a test starts with an empty list.
        PollUntil([&] { return !request->Calls().empty(); });
        sink->Clear();
    }
    // Gives back the reference it was handed, so calling it leaves the count unchanged. The raw
    // pointer is therefore valid only while the session holds its bridge; after a Close the result
    // is null.
    CMultiMediaEngine* Bridge() {
        IMultiMediaEngine* bridge = nullptr;
        if (!session->GetCoreMediaEngine(&bridge)) return nullptr;
        bridge->Release();  // the session keeps its own reference
        return static_cast<CMultiMediaEngine*>(bridge);
    }
    // A received packet from member 9 of count media bytes (stamp 1000, the given media type).
    static CScopePtr<tagStreamPacket> Packet(uint32_t count, uint8_t type = 1) {
        // Builds the bytes as a stamp in bytes 0 to 3, the media type in byte 4 and filler after
        // that. The media head is 6 bytes long, so a count of 6 is a head with nothing behind it
        // and a count of 66 carries 60 bytes of audio.
        CScopePtr<tagStreamPacket> p = MakeRecord<tagStreamPacket>();
        std::vector<uint8_t> bytes(count, 0x5A);
        const uint32_t stamp = 1000;
        // The two size checks keep very short counts from writing past the vector.
        if (count >= 4) std::memcpy(bytes.data(), &stamp, 4);
        if (count >= 5) bytes[4] = type;
        p->data = tag_bi_buf(bytes.data(), static_cast<int>(bytes.size()));
        p->u64Uin = 9;
        p->dwSeq = 1;
        return p;
    }

    // Members are destroyed in reverse order of declaration, so the session goes before the sink
    // and the engine it may still call. Keep the engine and the sink declared ahead of it.
    FakeZoftEngine engine;
    AVScopePtr<RecordingSessionSink> sink{ScopePtrNew};
    AVScopePtr<TestSession> session{ScopePtrNew};
    CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
    AVScopePtr<testing::RecordingRequestCallback> request{ScopePtrNew};
};

TEST_F(SessionTest, OpenMakesOneBridgeForTheCategoryTheAudienceSettingGives) {
    const struct {
        int audience;
        int category;
    } cases[] = {{0, 7}, {3, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.audience);
        // Each case uses a session of its own, so the audience setting is in place before the
        // first Open makes a bridge.
        AVScopePtr<TestSession> s(ScopePtrNew);
        s->Create(sink.get());
        s->SetDefaultAudienceAudioCategory(c.audience);
        EXPECT_EQ(s->GetAudioCategory(), c.category) << "no audio logic yet";
        s->Open();
        // The second Open must change nothing: the count below stays at 1.
        s->Open();
        EXPECT_EQ(s->bridgesMade, 1);
        EXPECT_EQ(gAudioCategory, c.category) << "the bridge was made for that category";
        IAVGAudioLogic* audio = nullptr;
        ASSERT_TRUE(s->QueryAudioLogic(&audio)) << "opening makes the audio logic";
        audio->Release();
        // TearDown closes just the fixture's session, so this one is closed here.
        s->CloseAV();
    }
}

TEST_F(SessionTest, ARoomIsRequestedOnceAndRoomOperationsNeedIt) {
    const uint8_t data[] = {1};
    // Before a room is requested, both custom data calls answer 1201 and the three room operations
    // answer false.
    EXPECT_EQ(session->SendCustomData(data, 1, 1), 1201);
    EXPECT_EQ(session->StopSendCustomData(), 1201);
    tagRoomSvrInfo server;
    EXPECT_FALSE(session->RoomSwitch(5, &server, 1, option.get(), data, 1));
    EXPECT_FALSE(session->AVRoomIPRedirect(5, &server, 1, option.get(), data, 1));
    EXPECT_FALSE(session->QuitRoomBeforeRoomSwitch());
    EXPECT_EQ(session->InitSpatializer(true, "hrtf"), 0x10000) << "no bridge";
    EXPECT_EQ(session->GetRoomState(), EAVGROOM_STATE_NONE);

    session->Open();
    ASSERT_TRUE(Request());
    EXPECT_FALSE(Request()) << "a session enters one room";
    // The refused request must leave no trace: no second room logic is made, and the first one is
    // still requesting.
    EXPECT_EQ(session->proxy->made.size(), 1u);
    CAVGRoomLogic* logic = nullptr;
    ASSERT_TRUE(session->QueryCoreRoomLogic(&logic));
    EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_REQUESTING) << "the first room goes on";
    logic->Release();
}

TEST_F(SessionTest, RequestWithoutABridgeCompletesWithATimeOut) {
    // The request is accepted and returns true all the same. The failure comes through the
    // callback, so a caller cannot take the return value as the outcome.
    ASSERT_TRUE(Request());  // never opened: the abilities cannot be filled
    ASSERT_TRUE(PollUntil([&] { return !request->Calls().empty(); }));
    EXPECT_EQ(request->Calls()[0].result, EAVGCALLBACK_TIMEOUT);
}

TEST_F(SessionTest, CloseSendsTheQuitAndCompletesOnTheMainThreadAtThePoll) {
    Enter();
    AVScopePtr<testing::RecordingQuitCallback> quit(ScopePtrNew);
    session->Close(0, quit.get());
    EXPECT_EQ(Bridge(), nullptr) << "the audio side is released first";
    testing::FakeCs& cs = *session->proxy->Made(0)->connections.at(0);
    ASSERT_EQ(cs.sent.back().send->wSendCmd, 0x11);
    // The reply to the quit is fed in on this thread, yet the callback has no result straight
    // afterwards. The completion is posted, not called from inside the reply, and so needs the
    // poll below.
    cs.Answer(cs.sent.size() - 1, testing::Bytes{0, 0, 0, 0});
    EXPECT_TRUE(quit->results.empty()) << "the completion waits for the poll";
    ASSERT_TRUE(PollUntil([&] { return !quit->results.empty(); }));
    EXPECT_EQ(quit->results, std::vector<int>{0});
    CAVGRoomLogic* logic = nullptr;
    EXPECT_FALSE(session->QueryCoreRoomLogic(&logic)) << "the proxy is gone";
}

// The application is told of its exit without waiting for the quit (the room layer above completes
// the exit itself), so a quit refused on a lost connection holds nothing up: the room stays entered
// until the session that owns it goes, and goes with it.
TEST_F(SessionTest, CloseOnALostConnectionSendsNoQuitAndTheRoomGoesWithTheSession) {
    Enter();
    // This extra reference keeps the room logic readable after its session is gone. That is why
    // its end is seen below by its command processor turning null, not by the pointer.
    AVScopePtr<testing::TestRoomLogic> logic = session->proxy->Made(0);
    testing::FakeCs& cs = *logic->connections.at(0);
    cs.Raise(EAVGCS_STATE_DISCONNECTED);
    // Counted after the disconnect, so anything Close sends would raise the number.
    const size_t sent = cs.sent.size();
    testing::SdkLogCapture log;
    AVScopePtr<testing::RecordingQuitCallback> quit(ScopePtrNew);
    session->Close(0, quit.get());
    EXPECT_EQ(Bridge(), nullptr) << "the audio side is released first";
    EXPECT_EQ(cs.sent.size(), sent) << "no quit command";
    EXPECT_EQ(logic->GetRoomState(), EAVGROOM_STATE_ENTERED);
    // A false result is the one wanted here. The wait gives a completion posted late the time to
    // show up.
    EXPECT_FALSE(PollUntil([&] { return !quit->results.empty(); }, 200)) << "the quit never started";
    EXPECT_EQ(log.Count("AV_ASSERT"), 0);
    ASSERT_NE(logic->GetCsProcessor(), nullptr);

    // Assigning a new session drops the old one and also leaves TearDown an object to call CloseAV
    // on.
    session = AVScopePtr<TestSession>(ScopePtrNew);  // the last reference to the old session
    EXPECT_EQ(logic->GetCsProcessor(), nullptr) << "the room logic was destroyed with its proxy";
    EXPECT_TRUE(quit->results.empty());
}

TEST_F(SessionTest, CloseBeforeARequestReleasesTheAudioSideAndNeverCompletes) {
    session->Open();
    ASSERT_NE(Bridge(), nullptr);
    AVScopePtr<testing::RecordingQuitCallback> quit(ScopePtrNew);
    // With no room there is nothing to quit, so the callback stays silent while the bridge and the
    // audio logic are still released. Code that waits for a completion after such a Close would
    // wait forever.
    session->Close(0, quit.get());
    EXPECT_EQ(Bridge(), nullptr);
    IAVGAudioLogic* audio = nullptr;
    EXPECT_FALSE(session->QueryAudioLogic(&audio));
    EXPECT_FALSE(PollUntil([&] { return !quit->results.empty(); }, 200)) << "no room, no quit completion";
}

TEST_F(SessionTest, EventsReachTheSinkOnTheMainThreadInOrder) {
    std::thread worker([&] {
        session->RoomLogic_OnStateChanged(nullptr, 0, 1);
        session->RoomLogic_OnConnectBreakup(nullptr);
        session->RoomLogic_OnRoomTypeChanged(nullptr, 1, 2);
        session->RoomLogic_OnRoomUserUpdate(nullptr, 3, 2, 1);
        session->AudioLogic_OnDetectAudioDataIssue(1);
    });
    // Joining first makes sure all five events were raised, so the empty list below shows they are
    // queued, not merely late.
    worker.join();
    EXPECT_TRUE(sink->Events().empty());
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"state 0->1", "breakup", "roomtype 1->2",
                                                        "counts 3,2,1", "data issue 1"}));
    for (bool main : sink->onMain) EXPECT_TRUE(main);

    // On the main thread most events arrive at once; a resume and a redirect status still wait.
    sink->Clear();
    session->RoomLogic_OnConnectResume(nullptr);
    session->RoomLogic_OnIpRedirectStatus(nullptr, 0, 0);
    // Raised last but recorded first, because it is delivered directly while the two before it sit
    // in the queue. Even on the main thread, the order of raising does not hold between direct and
    // queued events.
    session->RoomLogic_OnConnectBreakup(nullptr);
    EXPECT_EQ(sink->Events(), std::vector<std::string>{"breakup"});
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"breakup", "resume", "redirect status 0,0"}));
}

TEST_F(SessionTest, RoomEventsPassOnlyWithARoomAndOnlyTheKnownOnes) {
    int payload = 7;
    session->RoomLogic_OnRoomEvent(nullptr, 404, 1, &payload);
    EXPECT_TRUE(sink->Events().empty()) << "no room";
    session->Open();
    ASSERT_TRUE(Request());
    // Flushes what opening and requesting may have posted, so that the list below holds the
    // worker's events alone.
    MainThreadHelp::GetInstance()->Poll();
    sink->Clear();
    std::thread worker([&] {
        // Three outcomes are covered: 2000 passes but its payload is replaced by null, 406 is
        // dropped, and 404 keeps both its value 1 and its payload.
        session->RoomLogic_OnRoomEvent(nullptr, 2000, 0, &payload);
        session->RoomLogic_OnRoomEvent(nullptr, 406, 0, &payload);
        session->RoomLogic_OnRoomEvent(nullptr, 404, 1, &payload);
    });
    worker.join();
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"event 2000 0 null", "event 404 1 data"}));
    // The engine's ready event becomes room event 2000.
    sink->Clear();
    session->OnMEEvent(0, kMEEventEngineReady, 0, 0);
    // An engine event that must not become a room event: the list below holds a single line, from
    // the ready event.
    session->OnMEEvent(0, 21, 0, 0);
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(sink->Events(), std::vector<std::string>{"event 2000 0 null"});
}

TEST_F(SessionTest, ReceivedPacketsReachTheEngineWithoutTheirHead) {
    session->Open();
    ASSERT_TRUE(Bridge()->InitAudEngine());
    ASSERT_TRUE(Request());
    // The 6 head bytes are taken off first: 6 bytes leave nothing to deliver, 7 leave 1 and 66
    // leave 60. A packet whose type is not audio is neither delivered nor counted, whatever its
    // length.
    const struct {
        const char* name;
        uint32_t bytes;
        uint8_t type;
        bool delivered, counted;
    } cases[] = {
        {"head only", 6, 1, false, false},
        {"one byte of audio", 7, 1, true, true},
        {"not audio", 40, 2, false, false},
        {"a frame", 66, 1, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The engine's counter runs on through the cases, so each case checks the difference.
        const int before = engine.receivedPackets;
        session->RecvSizeSampler().ResetEx();
        int result = 0;
        session->RoomLogic_OnRecvStream(nullptr, Packet(c.bytes, c.type).get(), &result, 0);
        EXPECT_EQ(engine.receivedPackets - before, c.delivered ? 1 : 0);
        if (c.delivered) {
            EXPECT_EQ(engine.lastPacketLength, static_cast<int>(c.bytes) - 6);
        }
        // The sample count is read after a reset, which closes the interval. The reset before the
        // packet ends the earlier interval, so a count of 1 belongs to this packet alone.
        session->RecvSizeSampler().ResetEx();
        EXPECT_EQ(session->RecvSizeSampler().GetSampleCount(), c.counted ? 1u : 0u);
    }
    // After the quit before a switch packets are counted but held back until the reset.
    ASSERT_TRUE(session->QuitRoomBeforeRoomSwitch());
    const int before = engine.receivedPackets;
    int result = 0;
    session->RoomLogic_OnRecvStream(nullptr, Packet(20).get(), &result, 0);
    EXPECT_EQ(engine.receivedPackets, before);
    session->RecvSizeSampler().ResetEx();
    EXPECT_EQ(session->RecvSizeSampler().GetSampleCount(), 1u);
    session->ResetInterceptReceiveDataState();
    session->RoomLogic_OnRecvStream(nullptr, Packet(20).get(), &result, 0);
    // Two packets were sent since the counter was read but it rose by one: the packet held back
    // was dropped, not kept for later delivery.
    EXPECT_EQ(engine.receivedPackets, before + 1);
}

// The engine asks for retransmissions from its receive path (on the network thread, with the
// engine's locks taken) and its playout path: the request reaches the connection on the session's
// task, after the engine's call returned, with the sequence numbers as they were at the call.
TEST_F(SessionTest, RetransmissionRequestsGoOutOnTheSessionsTaskWithTheNumbersAsAsked) {
    Enter();
    testing::FakeCs& cs = *session->proxy->Made(0)->connections.at(0);
    // The worker is held until the engine's call has returned and its list was reused.
    std::promise<void> entered, release;
    // The closure below captures the gate by copy, which a shared_future allows and a plain future
    // does not.
    std::shared_future<void> gate = release.get_future().share();
    CXPTaskShared worker(XPTaskManager::kDefaultTask);
    ASSERT_TRUE(worker);
    struct Hop : CAsynCall {};
    Hop hop;
    // Blocks the worker so that whatever the session posts has to queue behind it. The closure
    // refers to locals of this test, which is sound because the worker is drained before the test
    // returns.
    CXPTaskBase::PushTask(worker.get(), hop.BindClosure(MakeClosure("Gate", [&entered, gate] {
        entered.set_value();
        gate.wait();
    })));
    // Once this returns the gate task is running, so the requests below cannot overtake it.
    entered.get_future().wait();
    uint32_t list[3] = {700, 701, 705};
    session->OnMEArqRequest(9, 1, list, 3);
    session->OnMEArqRequest(9, 1, list, 0);  // nothing asked: nothing goes out
    // With the worker blocked, a request already present here would have been sent from inside the
    // engine's call.
    EXPECT_TRUE(cs.lossRequests.empty());
    // Overwrites the caller's list before the worker runs. Had the session kept the pointer
    // instead of the numbers, zeros would go out in place of 700, 701 and 705.
    std::fill(std::begin(list), std::end(list), 0u);
    release.set_value();
    testing::DrainWorker();
    // One request carrying three numbers, not three requests, and none for the call with a count
    // of 0.
    EXPECT_EQ(cs.lossRequestCounts, (std::vector<unsigned>{3}));
    EXPECT_EQ(cs.lossRequests, (std::vector<std::pair<uint64_t, uint32_t>>{{9, 700}, {9, 701}, {9, 705}}));
}

TEST_F(SessionTest, OutgoingPacketsNeedAudioBytesAndARoom) {
    uint8_t head[6] = {1, 0, 0, 0, 1, 1};
    uint8_t data[40] = {};
    // Starts at 9 so that a 0 written by the call can be told from a value left alone.
    uint8_t sent = 9;
    session->OnMESendStreamData(head, 6, data, 5, 1, &sent);
    EXPECT_EQ(sent, 0) << "five bytes or less";
    sent = 9;
    // The capture begins after the short packet, so the one assertion counted below comes from the
    // call without a room.
    testing::SdkLogCapture log;
    session->OnMESendStreamData(head, 6, data, 40, 1, &sent);
    EXPECT_EQ(sent, 0) << "no room";
    EXPECT_EQ(log.Count("AV_ASSERT_NO_MESSAGE Failed"), 1);
}

// Two sessions on the one fake engine: what A's engine sends reaches B's engine without the head.
TEST_F(SessionTest, APacketSentByOneMemberReachesTheOthersEngineWithoutItsHead) {
    AVGAPI_SetSDKEnv(1, 100, 0, 0);
    Enter();
    ASSERT_TRUE(Bridge()->InitAudEngine());
    // Taken before the second session starts its engine: both share one fake, whose network field
    // may then point to the other session's sink.
    TE::CNetworkSink* sendA = engine.network;  // A's engine-side network sink
    ASSERT_NE(sendA, nullptr);
    AVScopePtr<TestSession> b(ScopePtrNew);
    AVScopePtr<RecordingSessionSink> sinkB(ScopePtrNew);
    b->Create(sinkB.get());
    b->Open();
    IMultiMediaEngine* bridgeB = nullptr;
    ASSERT_TRUE(b->GetCoreMediaEngine(&bridgeB));
    ASSERT_TRUE(static_cast<CMultiMediaEngine*>(bridgeB)->InitAudEngine());
    bridgeB->Release();

    auto* cs = static_cast<testing::StreamCs*>(session->proxy->Made(0)->connections.at(0).get());
    std::vector<uint8_t> frame(61, 0x33);
    for (uint32_t len : {5u, 61u}) sendA->SendNetPacket(frame.data(), static_cast<int>(len), 0, 777);
    const std::vector<testing::Bytes> streams = cs->Streams();
    ASSERT_EQ(streams.size(), 1u) << "five bytes or less are not sent";
    ASSERT_EQ(streams[0].size(), 6u + 61u) << "the media head and the frame";
    EXPECT_EQ(session->SentPackets(), 1u);

    CScopePtr<tagStreamPacket> packet = MakeRecord<tagStreamPacket>();
    // The bytes A put on its connection go to B unchanged. Of the 67 bytes, B's engine must get
    // 61, with the stamp 777 recovered from the 6-byte head.
    packet->data = tag_bi_buf(streams[0].data(), static_cast<int>(streams[0].size()));
    packet->u64Uin = 100;
    packet->dwSeq = 1;
    const int before = engine.receivedPackets;
    int result = 0;
    b->RoomLogic_OnRecvStream(nullptr, packet.get(), &result, 0);
    EXPECT_EQ(engine.receivedPackets, before + 1);
    EXPECT_EQ(engine.lastPacketLength, 61);
    EXPECT_EQ(engine.lastPacketStamp, 777u);
    EXPECT_EQ(b->ReceivedPackets(), 1u);
    b->CloseAV();
}

TEST_F(SessionTest, HelloWithTheMicrophoneOffAndTheBandwidthEstimator) {
    Cs0x115_0x116::tagDataSend before;
    // Without an audio logic the microphone status stays 0; once the session is open with capture
    // off it is 3. Bit 4 of the flags is set in both cases.
    session->RoomLogic_OnHelloBegin(nullptr, &before);
    EXPECT_EQ(before.cFlag & 4, 4) << "no audio logic";
    EXPECT_EQ(before.audioReport.dwMicStatus, 0u);
    EXPECT_EQ(before.dwTimeEnd, 1700000000u) << "the sink's figures";
    EXPECT_EQ(before.wExeCpuRate, 12);
    EXPECT_EQ(before.wSysCpuRate, 34);

    session->Open();
    Cs0x115_0x116::tagDataSend hello;
    session->RoomLogic_OnHelloBegin(nullptr, &hello);
    EXPECT_EQ(hello.audioReport.dwMicStatus, 3u) << "capture stream off";
    EXPECT_EQ(hello.cFlag & 4, 4);
    const CVjxDetailStat& send = session->EndReportHistogram(CAVGSession::kSendBitRate);
    // The -1 falls into a bucket but stays out of the value count, so the two counts differ on
    // purpose.
    EXPECT_EQ(send.BucketCount(7), 1u) << "a send rate of 0 with the microphone off counts as -1";
    EXPECT_EQ(send.ValueCount(), 0u);
    EXPECT_EQ(hello.dwAudioBandwidth, 0u) << "no estimator yet";

    session->RoomLogic_OnHelloEnd(nullptr, 40, 0);
    // The estimator is made at the end of a hello and only once the bridge has a threshold. The
    // same call is repeated after 30 is set, so the threshold is the one thing that changed.
    EXPECT_FALSE(session->HasBandEstimator()) << "no threshold";
    Bridge()->SetKalmanThreshold(30);
    session->RoomLogic_OnHelloEnd(nullptr, 40, 0);
    EXPECT_TRUE(session->HasBandEstimator()) << "the first non-zero threshold makes it";
}

TEST_F(SessionTest, HelloCarriesTheEnginesMemberReportsAndRetransmissionFiguresIntoEveryReport) {
    session->Open();
    ASSERT_TRUE(Bridge()->InitAudEngine());
    // The engine receives member 6 and retransmits for it: 20 % lost before recovery (1/10000), then
    // the after-loss, bit rates, request counts and costs, requests 2080 and receipts 2084.
    engine.rrEntries = {{6, 0, 31, 2000, 3, 1200, 150, 9}};
    TE::ArqReport_t arq{};
    arq.common = {6, 0, 2000, 300, 40, 35, 3, 1, 2006, 120, 0, 0, 0, 0, 0};
    arq.special = {6, 0, 0, 0, 0, 2080, 2084, 0, 0, 0};
    engine.arqEntries = {arq};
    // The quality report is shared by the whole process; figures left by other tests would change
    // the shares checked at the end.
    AVQualityReport::GetInstance()->ResetQualityInfo();
    Cs0x115_0x116::tagDataSend hello;
    session->RoomLogic_OnHelloBegin(nullptr, &hello);
    const tagAudioReportState& r = hello.audioReport;
    // Listed in the same order as engineFigures below, so index i names the same figure in both
    // arrays. The figures travel unscaled: the 20 % loss is still 2000 in the hello.
    const uint32_t sent[10] = {r.dwLossRateBeforeArq, r.dwLossRateAfterArq, r.dwBitRateBeforeArq,
                               r.dwBitRateAfterArq,   r.dwArqMaxReqCounts,  r.dwArqAvgReqCounts,
                               r.dwArqMaxCostTime,    r.dwArqAvgCostTime,   r.dwArqRequestCount,
                               r.dwArqReceiveCount};
    const uint32_t engineFigures[10] = {2000, 300, 40, 35, 3, 1, 2006, 120, 2080, 2084};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(sent[i], engineFigures[i]) << "retransmission field " << i;
    ASSERT_EQ(r.dwChannelCount, 1u);
    ASSERT_NE(r.pChannelInfo, nullptr);
    EXPECT_EQ(r.pChannelInfo[0].MemberId(), 6u);
    // The unary plus passes a plain value, so the macro does not bind a reference to the record's
    // field.
    EXPECT_EQ(+r.pChannelInfo[0].rrRest[0], 1200u) << "the member's end-to-end loss";

    // The end report's retransmission histograms: losses in percent, the rest as measured.
    struct Case {
        CAVGSession::EndReport histogram;
        unsigned bucket;
    };
    // Losses are divided by 100 before they are sorted in: 2000 becomes 20 and 300 becomes 3.
    // Upper bounds belong to their bucket, so 20 lands in bucket 3 and not in the next one.
    for (const Case c : {Case{CAVGSession::kLossBeforeArq, 3},  // 20 in (10, 20]
                         Case{CAVGSession::kLossAfterArq, 1},   // 3 in (2, 5]
                         Case{CAVGSession::kBitRateBeforeArq, 2}, Case{CAVGSession::kArqMaxRequests, 3},
                         Case{CAVGSession::kArqMaxCost, 7}, Case{CAVGSession::kArqAvgCost, 2}}) {
        SCOPED_TRACE(c.histogram);
        EXPECT_EQ(session->EndReportHistogram(c.histogram).BucketCount(c.bucket), 1u);
    }
    // The node report's retransmission figures are the histograms' shares: all in one bucket.
    opensdk::node::report::node_report node;
    AVQualityReport::GetInstance()->ConvertPBQuality(&node, false);
    // A share of 255 means the whole histogram is in that bucket. Each bucket takes one byte, four
    // to a 32-bit word, with word 0 in the upper half of the field: bucket 3 starts at bit 32 and
    // bucket 7 at bit 0.
    EXPECT_EQ(node.audio_arq().audioarqbeforelossrate(), uint64_t{255} << 32);  // bucket 3: word 0's low byte
    EXPECT_EQ(node.audio_arq().audioarqmaxcosttime(), uint64_t{255});           // bucket 7: word 1's low byte
}

TEST_F(SessionTest, EngineErrorSummaryComesFromTheBridgeAndGoesIntoTheQualityReport) {
    // Without a bridge the counts answer 0 and the breaks keep what the caller had.
    uint32_t large = 7, small = 9;
    session->GetAudioBreakNum(large, small);
    EXPECT_EQ(large, 7u);
    EXPECT_EQ(small, 9u);
    engine.fecEntries = 3;
    engine.fecGroupFail = 17;
    // The engine already holds 17, so the 0 shows that the session answers without a bridge and
    // does not reach the engine.
    EXPECT_EQ(session->GetRSGroupeFail(), 0u);

    session->Open();
    ASSERT_TRUE(Bridge()->InitAudEngine());
    EXPECT_EQ(session->GetRSGroupeFail(), 17u);
    EXPECT_EQ(session->GetAudioEngineErrorCode(), 0u);
    // Two refreshes off the main thread each add half of the member's 4 large and 6 small breaks.
    engine.breakEntries = {{4u << 16 | 6u << 8, 1, 2, 0, 24000, 48000}};
    // The packed word holds the 4 large breaks from bit 16 and the 6 small ones from bit 8. One
    // refresh adds 2 and 3, so two give the 4 and 6 expected below.
    std::thread refresh([&] {
        tagMEAudioStatDef stat;
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(Bridge()->GetAudioStat(&stat, true));
    });
    refresh.join();
    session->GetAudioBreakNum(large, small);
    EXPECT_EQ(large, 4u);
    EXPECT_EQ(small, 6u);

    AVGQualityStatistics* raw = nullptr;
    ASSERT_TRUE(AVGQualityStatistics::GetInstance(&raw));
    AVScopePtr<AVGQualityStatistics> stats;
    // Takes over the reference GetInstance handed out, so the scope pointer releases it at the end
    // of the test.
    stats.Attach(raw);
    // The statistics object is shared, so both fields are zeroed first; the 4 and 6 read
    // afterwards must then come from AVGQuality_SetAudioStat.
    stats->WithContent([](AVGReportContent::tagAVGAllReportContent& c) {
        c.audioQuality.audioBasicInfo.dwAudioBreak1 = c.audioQuality.audioBasicInfo.dwAudioBreak2 = 0;
    });
    session->AVGQuality_SetAudioStat();
    stats->WithContent([](AVGReportContent::tagAVGAllReportContent& c) {
        EXPECT_EQ(c.audioQuality.audioBasicInfo.dwAudioBreak1, 4u);
        EXPECT_EQ(c.audioQuality.audioBasicInfo.dwAudioBreak2, 6u);
    });
}

}  // namespace
}  // namespace korvane::av
