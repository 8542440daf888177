#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "report/av_node_report.h"
#include "report/av_quality_report.h"
#include "report/av_room_info_record.h"
#include "report/avg_quality_statistics.h"
#include "report/proto/node_report.pb.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "room/session/avg_room_logic.h"
#include "room/session/avg_room_logic_clock_test_util.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using testing::Bytes;
using testing::ClockRoomLogic;
using testing::DrainWorker;
using testing::FakeCs;
using testing::FakeSession;
using testing::RecordingRoomSink;

Bytes HelloAnswer(uint32_t loss, const std::string& sig, uint32_t roomType, uint32_t all) {
    pb::GroupVideoBodyRes res;
    pb::LostDataUploadRes* r = res.mutable_msg_lost_data_upload_res();
    r->set_uint32_value1(loss);
    if (!sig.empty()) r->set_bytes_room_sig(sig);
    r->set_uint32_room_type(roomType);
    r->set_uint32_all_user_num(all);
    return testing::ToBytes(res.SerializeAsString());
}

class RoomLogicHelloTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->InitTreadId();
        AVGAPI_SetSDKEnv(1, 100, 0, 0);
        session.Attach(new FakeSession);
        proxy.Attach(new CRefObjectProxy<ICoreSession>(session.get()));
    }
    void TearDown() override {
        logic->Destroy();
        proxy->SetObject(nullptr);
    }
    // Enters, starts the hellos and marks a packet as just decoded.
    FakeCs& Start() {
        FakeCs& cs = testing::EnterRoom(*logic, sink.get(), proxy.get());
        logic->StartHello();
        DrainWorker();
        logic->GetRoomInfo()->UpdateDecodeTickAt(logic->now);
        sink->Clear();
        return cs;
    }
    // Runs one hello tick at now + ms.
    std::vector<std::string> Tick(uint64_t ms) {
        logic->now += ms;
        sink->Clear();
        logic->OnTimer(ClockRoomLogic::kTimerHello);
        return sink->Events();
    }
    // One 500 ms tick at now + 500.
    void ShortTick() {
        logic->now += 500;
        logic->OnTimer(ClockRoomLogic::kTimerShort);
    }
    // The process's quality statistics, emptied.
    static AVScopePtr<AVGQualityStatistics> FreshQualityStatistics() {
        AVGQualityStatistics* raw = nullptr;
        EXPECT_TRUE(AVGQualityStatistics::GetInstance(&raw));
        AVScopePtr<AVGQualityStatistics> stats;
        stats.Attach(raw);
        if (stats) stats->Reset();
        return stats;
    }
    // The quality statistics' audio and video marks of member (nothing in the SDK writes them: the
    // tests stand in for their writer).
    static void SyncMarks(AVGQualityStatistics& stats, uint64_t member, uint32_t audio, uint32_t video) {
        std::lock_guard<std::mutex> guard(stats.m_mapsLock);
        stats.m_audioSyncMap[member] = audio;
        stats.m_videoSyncMap[member] = video;
    }
    // The index of the last hello request sent.
    static size_t LastHello(FakeCs& cs) {
        for (size_t i = cs.sent.size(); i-- > 0;) {
            if (cs.sent[i].send->wSendCmd == 0x115) return i;
        }
        ADD_FAILURE() << "no hello sent";
        return 0;
    }

    testing::SdkLogCapture log;
    AVScopePtr<ClockRoomLogic> logic{ScopePtrNew};
    AVScopePtr<RecordingRoomSink> sink{ScopePtrNew};
    AVScopePtr<FakeSession> session;
    AVScopePtr<CRefObjectProxy<ICoreSession>> proxy;
};

TEST_F(RoomLogicHelloTest, HelloGoesOutEveryTwoSecondsAndItsReplyUpdatesTheRoom) {
    FakeCs& cs = Start();
    EXPECT_EQ(logic->timers, (std::map<uint32_t, uint32_t>{{1, 2000}, {2, 4000}, {3, 500}}));
    EXPECT_EQ(Tick(2000), (std::vector<std::string>{"hello begin"}));
    const size_t first = LastHello(cs);
    EXPECT_TRUE(cs.sent[first].protobuf);
    logic->now += 30;
    cs.Answer(first, HelloAnswer(7, "fresh-signature", 2, 5));
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"hello begin", "hello end", "user counts", "streams",
                                                        "roomtype 1->2"}));
    EXPECT_EQ(logic->GetRTT(), 30u);
    EXPECT_EQ(logic->RttSampleCount(), 1u);
    EXPECT_EQ(session->all, 5u);
    const CBIBuffer sig = logic->GetRoomInfo()->GetSig();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(sig.GetNativeBuf()), sig.GetSize()),
              "fresh-signature");
    EXPECT_EQ(log.Count("fresh-signature"), 0);
    tagAVGRoomStat stat;
    ASSERT_TRUE(logic->GetStat(&stat));
    EXPECT_EQ(stat.dwValue[4] & 0xFFFF, 7u);
    EXPECT_EQ(stat.dwValue[10], 30u);

    // An empty signature keeps the stored one; unchanged counts raise no update.
    session->roomType = 2;
    Tick(2000);
    logic->now += 30;
    cs.Answer(LastHello(cs), HelloAnswer(0, "", 2, 5));
    const CBIBuffer kept = logic->GetRoomInfo()->GetSig();
    EXPECT_EQ(kept.GetSize(), 15u);
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"hello begin", "hello end", "streams"}));

    // A time-out keeps the previous round trip; 20000 ms is stored but not sampled.
    Tick(2000);
    logic->now += 50;
    cs.TimeOut(LastHello(cs));
    EXPECT_EQ(logic->GetRTT(), 30u);
    EXPECT_EQ(log.Count("RTT  HelloTimeOut NoReply  Use  PreRtt:30  to overwirte dwRTT:50 "), 1);
    Tick(2000);
    logic->now += 20000;
    logic->GetRoomInfo()->UpdateDecodeTickAt(logic->now);
    cs.Answer(LastHello(cs), HelloAnswer(0, "", 2, 5));
    EXPECT_EQ(logic->GetRTT(), 20000u);
    EXPECT_EQ(logic->RttSampleCount(), 3u);  // 30, 30 and the kept 30 of the time-out

    // A refused hello reports the refusal and stops there.
    Tick(2000);
    cs.Answer(LastHello(cs), HelloAnswer(0, "", 3, 5), static_cast<uint32_t>(-11));
    EXPECT_EQ(sink->Events(), (std::vector<std::string>{"hello begin", "refused 278 -11"}));
}

TEST_F(RoomLogicHelloTest, EachHelloSentKeepsItsFiguresForTheRoom) {
    FakeCs& cs = Start();
    RoomStatParam kept;
    ASSERT_TRUE(logic->GetParas(&kept));
    EXPECT_EQ(kept.tickCountEnd, 0u) << "nothing before the first hello";
    EXPECT_FALSE(logic->GetParas(nullptr));

    // The first hello is answered with the server's view of the up-link loss after 30 ms; the second
    // carries that round trip and is what the room reads until the next one.
    Tick(2000);
    logic->now += 30;
    cs.Answer(LastHello(cs), HelloAnswer(7, "", 1, 1));
    Tick(1970);
    const auto& hello = static_cast<const tagHelloSend&>(*cs.sent[LastHello(cs)].send);
    ASSERT_TRUE(logic->GetParas(&kept));
    EXPECT_EQ(kept.tickCountBegin, hello.dwUTimeBegin);
    EXPECT_EQ(kept.tickCountEnd, hello.dwUTimeEnd);
    EXPECT_EQ(kept.tickCountEnd - kept.tickCountBegin, 2000u);
    EXPECT_EQ(kept.rtt, 30u);
    EXPECT_EQ(hello.dwRTT, 30u);
    EXPECT_EQ(kept.sendLossRate, 7u);
    EXPECT_EQ(kept.sendAudioLossRate, 7u);
    EXPECT_EQ(kept.interfaceIp, htonl(0x7F000001));
    EXPECT_EQ(kept.interfacePort, 9001u);
    EXPECT_EQ(kept.udtEnable, 0u);

    // The server switches the transport on: the next hello keeps the flag.
    pb::GroupVideoBodyReq body;
    body.mutable_msg_select_ability_req()
        ->mutable_msg_net_control()
        ->mutable_msg_udt_param()
        ->set_uint32_enable(1);
    auto push = MakeRecord<tagPBCmdPacket>();
    push->dwCmd = 0x11B;
    const std::string bytes = body.SerializeAsString();
    push->body.assign(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    logic->CsSink_OnRecvScPBPush(push.get());
    Tick(2000);
    ASSERT_TRUE(logic->GetParas(&kept));
    EXPECT_EQ(kept.udtEnable, 1u);
}

TEST_F(RoomLogicHelloTest, AnsweredHellosKeepTheNodeReportsRoomPartOnDiskWhileInARoom) {
    char dirTemplate[] = "/tmp/vyx-hello-node-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::filesystem::path dir = dirTemplate;
    const std::filesystem::path backup = dir / "node_report_seried_data_part_room.dat";
    AVScopePtr<AVNodeReport> nodeReport;
    ASSERT_TRUE(AVNodeReport::GetInstance(nodeReport));
    nodeReport->Init(nullptr, dir.string());
    FakeCs& cs = Start();

    // Outside a room nothing is written.
    AVRoomInfoRecord::GetInstance()->SetRoomState(false);
    Tick(2000);
    cs.Answer(LastHello(cs), HelloAnswer(0, "", 1, 1));
    EXPECT_FALSE(std::filesystem::exists(backup));
    // In a room every answered (or timed-out) hello saves the room part.
    AVRoomInfoRecord::GetInstance()->SetRoomState(true);
    Tick(2000);
    cs.Answer(LastHello(cs), HelloAnswer(0, "", 1, 1));
    EXPECT_TRUE(std::filesystem::exists(backup));
    std::filesystem::remove(backup);
    Tick(2000);
    cs.TimeOut(LastHello(cs));
    EXPECT_TRUE(std::filesystem::exists(backup));

    AVRoomInfoRecord::GetInstance()->SetRoomState(false);
    nodeReport->Uninit();
    std::filesystem::remove_all(dir);
}

TEST_F(RoomLogicHelloTest, EachHelloStartsANewSynchronisationPeriodButKeepsTheLongGapRuns) {
    Start();
    AVScopePtr<AVGQualityStatistics> stats = FreshQualityStatistics();
    tagAVSpecialInfo played{7, 1000, 2000};
    logic->SetSpecialInfo(0, &played);
    // Two 500 ms ticks 450 and 500 ms out of sync.
    for (const uint32_t video : {2350u, 2400u}) {
        SyncMarks(*stats, 7, 900, video);
        ShortTick();
    }
    EXPECT_EQ(logic->SyncStat().Rows(), (std::vector<int32_t>{450, 500}));
    Tick(1000);
    // The rows, the member's special information and the marks are gone; the runs and the histogram
    // stay.
    EXPECT_EQ(logic->SyncStat().RowCount(), 0);
    SyncMarks(*stats, 7, 900, 2350);
    ShortTick();
    EXPECT_EQ(logic->SyncStat().RowCount(), 0) << "no member is left to sample";
    EXPECT_EQ(logic->SyncStat().Consecutive(1), 2u);
    EXPECT_EQ(logic->SyncStat().MaxConsecutive(1), 2u);
    EXPECT_EQ(logic->SyncStat().TotalCount(), 2u);
    stats->Reset();
}

TEST_F(RoomLogicHelloTest, APeriodsLargestSynchronisationDifferenceGoesToTheQualityStatisticsAndNodeReport) {
    Start();
    AVScopePtr<AVGQualityStatistics> stats = FreshQualityStatistics();
    AVQualityReport* report = AVQualityReport::GetInstance();
    report->ResetQualityInfo();
    const auto node = [&] {
        opensdk::node::report::node_report message;
        report->ConvertPBQuality(&message, false);
        return message.av_not_sync();
    };
    // Member 7's last frame played, as the session passes the engine's stamps on: captured at 1000,
    // played at 2000. Each 500 ms tick takes one row: (video - 2000) + (1000 - audio).
    tagAVSpecialInfo played{7, 1000, 2000};
    logic->SetSpecialInfo(0, &played);
    for (const uint32_t video : {2450u, 1700u, 1300u}) {
        SyncMarks(*stats, 7, 900, video);
        ShortTick();
    }
    EXPECT_EQ(logic->SyncStat().Rows(), (std::vector<int32_t>{550, -200, -600}));
    EXPECT_EQ(node().notsynccount(), 3u) << "each tick reports the histogram";
    Tick(500);
    EXPECT_EQ(stats->GetAVSyncMax().lastPeriod, -600);
    EXPECT_EQ(stats->GetAVSyncMax().room, -600);
    EXPECT_EQ(node().notsyncmax(), -600);
    EXPECT_EQ(logic->SyncStat().RowCount(), 0);
    {
        std::lock_guard<std::mutex> guard(stats->m_mapsLock);
        EXPECT_TRUE(stats->m_audioSyncMap.empty()) << "a new period's marks";
    }

    // A quieter period: it is the last period's figure, the room's and the node report's stay.
    logic->SetSpecialInfo(0, &played);
    SyncMarks(*stats, 7, 900, 2000);
    ShortTick();
    Tick(1500);
    EXPECT_EQ(stats->GetAVSyncMax().lastPeriod, 100);
    EXPECT_EQ(stats->GetAVSyncMax().room, -600);
    EXPECT_EQ(node().notsyncmax(), -600);
    // Without members the period's figure is 0.
    Tick(2000);
    EXPECT_EQ(stats->GetAVSyncMax().lastPeriod, 0);
    stats->Reset();
    report->ResetQualityInfo();
}

TEST_F(RoomLogicHelloTest, SilenceBreaksTheConnectionAndADecodeResumesIt) {
    FakeCs& cs = Start();
    const uint64_t decoded = logic->now;
    EXPECT_TRUE(Tick(30000).size() == 1u);  // 30000 ms of silence is still healthy
    EXPECT_EQ(Tick(1).back(), "breakup");
    EXPECT_EQ(logic->GetReconnectCount(), 239);
    EXPECT_EQ(logic->GetRoomInfo()->GetLastDecodeTick(), decoded + 30001 - 15000);
    // Repeated every 15000 ms while nothing arrives.
    EXPECT_EQ(Tick(15000).back(), "hello begin");
    EXPECT_EQ(Tick(1).back(), "breakup");
    // A packet decoded within 499 ms of a tick resumes it.
    logic->GetRoomInfo()->UpdateDecodeTickAt(logic->now + 1000);
    EXPECT_EQ(Tick(1500).back(), "hello begin");  // 500 ms after the decode
    logic->GetRoomInfo()->UpdateDecodeTickAt(logic->now + 1000);
    EXPECT_EQ(Tick(1499).back(), "resume");
    EXPECT_EQ(Tick(100).back(), "hello begin");
    // A late packet raises the gap flag: the next tick breaks up although the packet just arrived.
    logic->GetRoomInfo()->UpdateDecodeTickAt(logic->now + 40000);
    logic->now += 40000;
    EXPECT_EQ(Tick(0).back(), "breakup");
    EXPECT_FALSE(logic->GetRoomInfo()->HasDecodeGap());
    logic->GetRoomInfo()->UpdateDecodeTickAt(logic->now + 100);
    EXPECT_EQ(Tick(100).back(), "resume");
    EXPECT_EQ(log.Count("Room Redirect Stop Action Resume"), 2);
    EXPECT_GT(cs.sent.size(), 7u);
}

// Hellos that go unanswered on a connection that brings nothing do not break it by themselves: the
// breakup comes at the first hello tick more than 30000 ms after the last decoded packet, and none
// of the 500 ms ticks between the hellos reports one.
TEST_F(RoomLogicHelloTest, UnansweredHellosBreakTheConnectionOnlyAfterThirtySecondsOfSilence) {
    FakeCs& cs = Start();
    const uint64_t decoded = logic->now;
    size_t hellos = 0;
    for (uint64_t t = 500; t <= 32000; t += 500) {
        logic->now = decoded + t;
        sink->Clear();
        const bool hello = t % ClockRoomLogic::kHelloMs == 0;
        const size_t sentBefore = cs.sent.size();
        logic->OnTimer(hello ? ClockRoomLogic::kTimerHello : ClockRoomLogic::kTimerShort);
        if (hello && cs.sent.size() > sentBefore) ++hellos;
        const std::vector<std::string> events = sink->Events();
        const bool broke = std::find(events.begin(), events.end(), "breakup") != events.end();
        EXPECT_EQ(broke, t == 32000) << "at " << t << " ms";
    }
    EXPECT_EQ(hellos, 16u);
    EXPECT_EQ(logic->GetReconnectCount(), ClockRoomLogic::kReconnectTries - 1);
}

// A hello built while the connection is down is refused by it: nothing goes out, the refusal is an
// information line, the hello's period starts again at its end all the same, and the breakup rule
// still runs.
TEST_F(RoomLogicHelloTest, AHelloOnALostConnectionIsRefusedAndStartsANewPeriod) {
    FakeCs& cs = Start();
    Tick(2000);
    const size_t first = LastHello(cs);
    cs.Raise(EAVGCS_STATE_DISCONNECTED);
    const size_t sent = cs.sent.size();
    const uint64_t refusedAt = logic->now + 2000;
    EXPECT_EQ(Tick(2000), (std::vector<std::string>{"hello begin"}));
    EXPECT_EQ(cs.sent.size(), sent) << "no hello on the lost connection";
    EXPECT_EQ(log.Count("Hello not sent: the room connection is down"), 1);
    EXPECT_EQ(log.Count("AV_ASSERT"), 0);
    EXPECT_EQ(Tick(30000).back(), "breakup") << "the breakup rule runs on";

    // A connection up again (as a double can be) carries the next hello, whose period began at the
    // refused hello's end, not at the last one sent.
    cs.Raise(EAVGCS_STATE_CONNECTED);
    Tick(2000);
    const size_t next = LastHello(cs);
    ASSERT_GT(next, first);
    const auto& hello = static_cast<const tagHelloSend&>(*cs.sent[next].send);
    EXPECT_EQ(hello.dwUTimeBegin, static_cast<uint32_t>(refusedAt + 30000));
}

TEST_F(RoomLogicHelloTest, TheTwoHundredFortiethBreakupGivesTheRoomUp) {
    Start();
    int breakups = 0;
    std::vector<std::string> events;
    for (int i = 0; i < 239; ++i) {
        events = Tick(15001 + (i == 0 ? 15000 : 0));
        breakups += events.back() == "breakup";
    }
    EXPECT_EQ(breakups, 239);
    EXPECT_EQ(Tick(15001).back(), "kickout 0");
    EXPECT_EQ(log.Count("Room Redirect OnConnectBreakup No Try More Reconnect Times = 0"), 1);
    // Still silent: breakups go on with the count below zero.
    EXPECT_EQ(Tick(15001).back(), "breakup");
    EXPECT_EQ(log.Count("Reconnect Times = -1"), 1);
    EXPECT_EQ(logic->GetReconnectCount(), -1);
}

TEST_F(RoomLogicHelloTest, ReceiveChannelsFillTheLossWordsByMediaKind) {
    FakeCs& cs = Start();
    cs.udtRecv = true;
    cs.recvInfo.dwChnNum = 4;
    auto channel = [](uint32_t kind, uint32_t received, uint32_t lost) {
        tagRecvChnStatInfo r;
        r.llAccount = 9;
        r.dwSubType = kind;
        r.dwTotalRecv = received;
        r.dwTotalLoss = lost;
        return r;
    };
    cs.recvChannels = {channel(1, 90, 10), channel(2, 1, 1), channel(3, 0, 0), channel(7, 3, 1),
                       channel(5, 0, 9)};
    Tick(2000);
    tagAVGRoomStat stat;
    ASSERT_TRUE(logic->GetStat(&stat));
    EXPECT_EQ(stat.dwValue[16], 1000u | 5000u << 16);  // audio low, video high
    EXPECT_EQ(stat.dwValue[17], 0u | 2500u << 16);     // sub-video low, kind 7 high
    EXPECT_EQ(stat.dwValue[11] & 0xFF00, 0x100u);      // receiver on
}

TEST_F(RoomLogicHelloTest, SelfAudioSelectedIsReportedOnChangeOnly) {
    Start();
    auto push = MakeRecord<tagScPushPacketRecv>();
    push->wCmd = 0x7F;
    auto hello = [&](bool pushed) {
        if (pushed) logic->CsSink_OnRecvScPush(push.get());
        logic->GetRoomInfo()->UpdateDecodeTickAt(logic->now + 2000);
        std::vector<std::string> selected;
        for (const std::string& e : Tick(2000)) {
            if (e.rfind("selected", 0) == 0) selected.push_back(e);
        }
        return selected;
    };
    EXPECT_EQ(hello(true), (std::vector<std::string>{"selected 1"}));
    EXPECT_TRUE(hello(true).empty());
    EXPECT_EQ(hello(false), (std::vector<std::string>{"selected 0"}));
    EXPECT_TRUE(hello(false).empty());
}

TEST_F(RoomLogicHelloTest, NothingRunsOutsideTheEnteredStateAndARefusedMemberListStopsTheHello) {
    FakeCs& cs = Start();
    logic->SetRoomState(EAVGROOM_STATE_QUITTING);
    const size_t before = cs.sent.size();
    EXPECT_TRUE(Tick(40000).empty());
    EXPECT_EQ(cs.sent.size(), before);
    logic->UserInfo_OnServerRefused(0x0B, -11);
    EXPECT_EQ(logic->timers.count(ClockRoomLogic::kTimerHello), 0u);
    EXPECT_EQ(logic->timers.count(ClockRoomLogic::kTimerShort), 1u);
}

}  // namespace
}  // namespace korvane::av
