#include "room/transport/avg_udt_recv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <numeric>
#include <thread>
#include <vector>

#include "room/transport/udt_entry.h"
#include "room/transport/udt_test_host.h"

namespace {

using udt_test::FakeRecvHost;
using udt_test::LogCapture;
using udt_test::ManualTick;
using udt_test::TestRecvData;
using udt_test::TickScope;
using udt_test::UsualRecvParams;
using Seqs = std::vector<uint32_t>;

constexpr uint64_t kSender = 4242;

// Feeds packets to a receiver and runs its rounds on a tick of the test's own.
class RecvDriver {
public:
    explicit RecvDriver(ManualTick& tick, uint16_t maxResend = 0xFFFF) : m_tick(tick) {
        recv.UDTSetRecvParams(UsualRecvParams(maxResend));
        recv.StartManual();
    }
    // One packet of sender's stream subType; frameType 0 marks an I frame.
    void Feed(uint64_t sender, uint8_t subType, uint32_t seq, uint32_t stamp, uint8_t frameType = 1,
              uint32_t headSeq = 0) {
        tagUdtPacketHeadInfo head;
        head.cMediaType = subType == kUdtSubAudio ? 1 : 2;
        head.cFrameType = frameType;
        head.cPkgCount = 1;
        head.dwDataTimeStamp = stamp;
        auto* data = new TestRecvData(seq, head);
        recv.UDTReceiveNetData(seq, sender, headSeq ? headSeq : ++m_headSeq, static_cast<uint16_t>(stamp),
                               subType, data, 100);
        data->Release();
    }
    // One packet with the given head facts.
    void FeedHead(uint64_t sender, uint8_t subType, uint32_t seq, const tagUdtPacketHeadInfo& head) {
        auto* data = new TestRecvData(seq, head);
        recv.UDTReceiveNetData(seq, sender, ++m_headSeq, static_cast<uint16_t>(head.dwDataTimeStamp), subType,
                               data, 100);
        data->Release();
    }
    void Rounds(int n, uint32_t stepMs = 10) {
        for (int i = 0; i < n; ++i) {
            m_tick.now += stepMs;
            recv.RunRound();
        }
    }

    FakeRecvHost host;
    CAVGUdtRecv recv{&host};

private:
    ManualTick& m_tick;
    uint32_t m_headSeq = 0;
};

class AVGUdtRecvTest : public ::testing::Test {
protected:
    ManualTick tick;
    TickScope scope{&tick};
};

TEST_F(AVGUdtRecvTest, HeadStampsUnwrapAcrossTheSixteenBitWrap) {
    LogCapture log;
    RecvDriver driver(tick);
    for (uint32_t stamp : {65000u, 100u, 65100u, 20000u}) driver.Feed(kSender, kUdtSubAudio, 1, stamp);
    EXPECT_EQ(log.Count("METS 65000 tsBase 0 tsSwitch 0"), 1);
    EXPECT_EQ(log.Count("METS 65636 tsBase 65536 tsSwitch 1"), 1);
    EXPECT_EQ(log.Count("METS 65100 tsBase 65536 tsSwitch 1"), 1);
    EXPECT_EQ(log.Count("METS 85536 tsBase 65536 tsSwitch 0"), 1);
}

TEST_F(AVGUdtRecvTest, PacketsWaitOutsideTheRoomAndLeaveInTimestampOrder) {
    RecvDriver driver(tick);
    driver.recv.SetRoomState(4);
    for (uint32_t seq : {3u, 1u, 2u, 5u, 4u, 7u, 6u, 10u, 9u, 8u})
        driver.Feed(kSender, kUdtSubAudio, seq, 10000 + seq * 20);
    driver.Feed(kSender, kUdtSubAudio, 4, 10080);  // a duplicate of a waiting packet
    driver.Rounds(200);
    EXPECT_EQ(driver.host.TakeReleased(), Seqs{});
    EXPECT_EQ(driver.recv.GetWaitingPackets(kSender, kUdtSubAudio), 10u);

    driver.recv.SetRoomState(3);
    driver.Rounds(300);
    EXPECT_EQ(driver.host.TakeReleased(), (Seqs{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // A copy of a released packet is still a duplicate within the duplicate window.
    driver.Feed(kSender, kUdtSubAudio, 6, 10120);
    driver.Rounds(100);
    EXPECT_EQ(driver.host.TakeReleased(), Seqs{});
}

TEST_F(AVGUdtRecvTest, APacketArrivingAfterItWasGivenUpStaysCountedLost) {
    RecvDriver driver(tick, 0);
    driver.recv.SetRoomState(3);
    for (uint32_t seq : {1u, 3u, 4u}) driver.Feed(kSender, kUdtSubAudio, seq, 10000 + seq * 20);
    driver.Rounds(200);
    EXPECT_EQ(driver.host.TakeReleased(), (Seqs{1, 3, 4}));
    driver.Feed(kSender, kUdtSubAudio, 2, 10040);  // too late: 3 and 4 are out
    driver.Feed(kSender, kUdtSubAudio, 5, 10100);
    driver.Rounds(200);
    EXPECT_EQ(driver.host.TakeReleased(), Seqs{5});
    tagRecvChnStatInfo record;
    ASSERT_EQ(driver.recv.GetRecvChnInfo(&record, 1), 1u);
    EXPECT_EQ(record.dwTotalLoss, 1u);
    EXPECT_EQ(record.dwTotalRecv, 5u);
}

TEST_F(AVGUdtRecvTest, TimelineSpeedFollowsTheBufferedMedia) {
    // Target 1000 ms and upper bound 1300 ms: inside the band the timeline runs at the tick rate,
    // above it a twelfth faster, below it slower by one over the slow factor (an eighth unless the
    // step factor's low byte gives another).
    struct Case {
        uint32_t bufferedMs;
        uint32_t d;
        uint32_t advance;
        uint16_t stepFactor = 0xFFFF;
    };
    const Case cases[] = {
        {1200, 20, 20},         {1500, 20, 21},         {800, 20, 18},          {1200, 96, 96},
        {1500, 96, 104},        {800, 96, 84},          {800, 96, 93, 0x0C20},  {1200, 96, 96, 0x0C20},
        {1500, 96, 104, 0x0C20}, {800, 96, 90, 0x0C10},
    };
    for (const Case& c : cases) {
        RecvDriver driver(tick);
        tagUDTRecvParams p = UsualRecvParams();
        p.wBufStepFactor = c.stepFactor;
        driver.recv.UDTSetRecvParams(p);
        driver.recv.SetRoomState(4);
        // A live stream: each packet arrives when it is made, so the delay spread is 0.
        for (uint32_t media = 0, seq = 1; media <= c.bufferedMs; media += 20, ++seq) {
            driver.Feed(kSender, kUdtSubAudio, seq, 10000 + media);
            driver.Rounds(1, 20);
        }
        driver.recv.SetRoomState(3);
        driver.Rounds(1);
        ASSERT_EQ(driver.host.TakeReleased(), Seqs{1});
        const uint32_t before = driver.recv.GetTimelineOut(kSender);
        ASSERT_EQ(before, 10000u);
        driver.Rounds(1, c.d);
        EXPECT_EQ(driver.recv.GetTimelineOut(kSender) - before, c.advance)
            << c.bufferedMs << " ms, d " << c.d << ", step factor " << c.stepFactor;
    }
}

TEST_F(AVGUdtRecvTest, AStepFactorOfZeroKeepsTheBuiltInFactors) {
    RecvDriver driver(tick);
    tagUDTRecvParams p = UsualRecvParams();
    p.wBufStepFactor = 0;  // would divide the timeline step by zero
    driver.recv.UDTSetRecvParams(p);
    driver.recv.SetRoomState(4);
    for (uint32_t media = 0, seq = 1; media <= 800; media += 20, ++seq) {
        driver.Feed(kSender, kUdtSubAudio, seq, 10000 + media);
        driver.Rounds(1, 20);
    }
    driver.recv.SetRoomState(3);
    driver.Rounds(1);
    const uint32_t before = driver.recv.GetTimelineOut(kSender);
    driver.Rounds(1, 96);
    EXPECT_EQ(driver.recv.GetTimelineOut(kSender) - before, 96u - 96u / 8);
}

TEST_F(AVGUdtRecvTest, MissingPacketsAreRequestedWithinTheLimits) {
    struct Case {
        uint16_t maxResend;
        uint8_t enable;
        Seqs requested;
    };
    const Case cases[] = {
        {2, 1, {3, 4, 3, 4}},  // each missing packet at most twice
        {0, 1, {}},            // requests off
        {0xFFFF, 0, {}},       // the host disabled requests
    };
    for (const Case& c : cases) {
        RecvDriver driver(tick, c.maxResend);
        driver.recv.UDTEnableReGetPkg(c.enable);
        driver.recv.SetRoomState(4);
        for (uint32_t seq : {1u, 2u, 5u, 6u}) driver.Feed(kSender, kUdtSubAudio, seq, 10000 + seq * 20);
        driver.Rounds(300);
        EXPECT_EQ(driver.host.RequestedSeqs(), c.requested) << "max " << c.maxResend;
    }
    // Without a limit the first request asks for exactly the gap, once the packet after it has
    // waited longer than the delay jitter.
    RecvDriver driver(tick);
    driver.recv.SetRoomState(4);
    for (uint32_t seq : {1u, 2u, 5u, 6u}) driver.Feed(kSender, kUdtSubAudio, seq, 10000 + seq * 20);
    driver.Rounds(2);
    EXPECT_TRUE(driver.host.RequestedSeqs().empty());
    driver.Rounds(20);
    const Seqs requested = driver.host.RequestedSeqs();
    ASSERT_GE(requested.size(), 2u);
    EXPECT_EQ(Seqs(requested.begin(), requested.begin() + 2), (Seqs{3, 4}));
}

TEST_F(AVGUdtRecvTest, AGapLargerThanThirtyIsCutBeforeItIsRequested) {
    RecvDriver driver(tick);
    driver.recv.SetRoomState(4);
    driver.Feed(kSender, kUdtSubAudio, 1, 10020);
    driver.Feed(kSender, kUdtSubAudio, 42, 10840);  // 40 missing, packet index 0: 10 are asked for
    driver.Rounds(150);                             // longer than the delay jitter the two stamps show
    const Seqs requested = driver.host.RequestedSeqs();
    ASSERT_GE(requested.size(), 10u);
    EXPECT_EQ(Seqs(requested.begin(), requested.begin() + 10),
              (Seqs{32, 33, 34, 35, 36, 37, 38, 39, 40, 41}));
}

TEST_F(AVGUdtRecvTest, PlayoutDelaysFollowTheParameters) {
    struct Case {
        uint16_t deltaMax, delta;
        uint32_t confMin, confMax;
    };
    const Case cases[] = {
        {0, 0, 0, 0},             // both 0: both taken
        {500, 2000, 2000, 6000},  // the maximum below the delay is not taken; the delay fits the kept one
        {500, 7000, 1000, 6000},  // neither fits: both keep their values
        {3000, 1500, 1500, 3000},
    };
    for (const Case& c : cases) {
        RecvDriver driver(tick);
        tagUDTRecvParams p = UsualRecvParams();
        p.wTimelineDeltaMax = c.deltaMax;
        p.wTimelineDelta = c.delta;
        driver.recv.UDTSetRecvParams(p);
        driver.Feed(kSender, kUdtSubAudio, 1, 10000);
        driver.Rounds(1);
        tagRecvChnStatInfo record;
        ASSERT_EQ(driver.recv.GetRecvChnInfo(&record, 1), 1u);
        EXPECT_EQ(record.dwConfMin, c.confMin) << c.deltaMax << " " << c.delta;
        EXPECT_EQ(record.dwConfMax, c.confMax) << c.deltaMax << " " << c.delta;
    }
}

TEST_F(AVGUdtRecvTest, FiveLatePacketsInARowMoveTheTimelineBack) {
    RecvDriver driver(tick);
    driver.recv.SetRoomState(3);
    for (uint32_t seq = 1; seq <= 3; ++seq) driver.Feed(kSender, kUdtSubAudio, seq, 10000 + seq * 20);
    driver.Rounds(400);
    ASSERT_EQ(driver.host.TakeReleased().size(), 3u);
    ASSERT_GT(driver.recv.GetTimelineOut(kSender), 12100u);
    // New sequences with stamps more than 2 s behind the timeline: the fifth moves it back.
    for (uint32_t seq = 4; seq <= 7; ++seq) driver.Feed(kSender, kUdtSubAudio, seq, 10000 + seq * 20);
    driver.Rounds(1);
    EXPECT_GT(driver.recv.GetTimelineOut(kSender), 12100u);
    driver.Feed(kSender, kUdtSubAudio, 8, 10160);
    driver.Rounds(1);
    EXPECT_GE(driver.recv.GetTimelineOut(kSender), 10160u);
    EXPECT_LT(driver.recv.GetTimelineOut(kSender), 10200u);
}

TEST_F(AVGUdtRecvTest, ASilentChannelIsDroppedOnce) {
    RecvDriver driver(tick);
    driver.recv.SetRoomState(3);
    for (uint32_t seq = 1; seq <= 5; ++seq) driver.Feed(kSender, kUdtSubAudio, seq, 10000 + seq * 20);
    driver.Rounds(100);
    EXPECT_EQ(driver.host.TakeReleased().size(), 5u);
    driver.Rounds(490);  // 5.9 s since the packets came
    EXPECT_TRUE(driver.host.dropped.empty());
    driver.Rounds(250);  // the next loss round after 6 s drops it
    ASSERT_EQ(driver.host.dropped.size(), 1u);
    EXPECT_EQ(driver.host.dropped[0], std::make_pair(kSender, uint8_t{kUdtSubAudio}));
    EXPECT_EQ(driver.recv.GetChannelCount(), 0u);
    driver.Rounds(300);
    EXPECT_EQ(driver.host.dropped.size(), 1u);
    tagRecvInfo info;
    driver.recv.GetRecvInfo(info);
    EXPECT_EQ(info.dwChnClearCnt, 1u);
    EXPECT_EQ(info.dwChnNum, 0u);
}

TEST_F(AVGUdtRecvTest, NetworkInputCannotGrowChannelsQueuesOrWaitingPackets) {
    RecvDriver driver(tick);
    driver.recv.SetRoomState(4);
    for (uint64_t sender = 1; sender <= CAVGUdtRecv::kMaxChannels + 6; ++sender)
        driver.Feed(sender, kUdtSubAudio, 1, 10000);
    driver.Rounds(1);
    EXPECT_EQ(driver.recv.GetChannelCount(), CAVGUdtRecv::kMaxChannels);

    RecvDriver flood(tick);
    flood.recv.SetRoomState(4);
    // 5000 packets on each of four channels in one round: the hand-over queue takes its cap, and no
    // channel keeps more than its own.
    for (uint32_t seq = 1; seq <= 5000; ++seq)
        for (uint8_t subType : {kUdtSubAudio, kUdtSubMainVideo, kUdtSubSmallVideo, kUdtSubSubVideo})
            flood.Feed(kSender, subType, seq, 10000 + seq);
    flood.Rounds(1);
    size_t waiting = 0;
    for (uint8_t subType : {kUdtSubAudio, kUdtSubMainVideo, kUdtSubSmallVideo, kUdtSubSubVideo}) {
        EXPECT_LE(flood.recv.GetWaitingPackets(kSender, subType), CAVGUdtRecv::kMaxWaitingPackets);
        waiting += flood.recv.GetWaitingPackets(kSender, subType);
    }
    EXPECT_EQ(waiting, CAVGUdtRecv::kMaxQueuedPackets);
}

TEST_F(AVGUdtRecvTest, DownlinkWindowCountsWhatArrivedOfTheHeadSequences) {
    RecvDriver driver(tick);
    for (uint32_t headSeq = 101; headSeq <= 110; ++headSeq)
        if (headSeq != 103 && headSeq != 105) driver.Feed(kSender, kUdtSubAudio, headSeq, 10000, 1, headSeq);
    unsigned total = 0, received = 0, bytes = 0, firstI = 0;
    driver.recv.GetDownPacketRecvInfo(total, received, bytes, firstI);
    EXPECT_EQ(total, 10u);
    EXPECT_EQ(received, 8u);
    EXPECT_EQ(bytes, 800u);
    driver.recv.GetDownPacketRecvInfo(total, received, bytes, firstI);
    EXPECT_EQ(total + received + bytes, 0u);
    tagRecvInfo info;
    driver.recv.GetRecvInfo(info);
    EXPECT_EQ(info.dwCurDownLoss, 0u);
    EXPECT_EQ(info.dwMaxDownLoss, 2000u);
    EXPECT_EQ(info.dwMinDownLoss, 2000u);

    // Late packets from before the window: the span is smaller than the count, nothing is lost.
    for (uint32_t headSeq : {50u, 40u, 45u}) driver.Feed(kSender, kUdtSubAudio, headSeq, 10000, 1, headSeq);
    driver.recv.GetDownPacketRecvInfo(total, received, bytes, firstI);
    EXPECT_EQ(total, 3u);
    EXPECT_EQ(received, 3u);
    driver.recv.GetRecvInfo(info);
    EXPECT_EQ(info.dwCurDownLoss, 0u);
}

TEST_F(AVGUdtRecvTest, ChannelRecordsAreCopiedUpToTheCallersRoom) {
    RecvDriver driver(tick);
    driver.recv.SetRoomState(4);
    driver.Feed(1, kUdtSubAudio, 1, 10000);
    driver.Feed(1, kUdtSubMainVideo, 1, 10000);
    driver.Feed(2, kUdtSubAudio, 1, 10000);
    driver.Rounds(1);
    tagRecvChnStatInfo records[3];
    EXPECT_EQ(driver.recv.GetRecvChnInfo(records, 1), 1u);
    EXPECT_EQ(records[0].llAccount, 1u);
    EXPECT_EQ(records[0].dwSubType, kUdtSubAudio);
    EXPECT_EQ(records[0].dwTotalRecv, 1u);
    EXPECT_EQ(records[0].dwConfMin, 1000u);
    EXPECT_EQ(records[0].dwConfMax, 6000u);
    EXPECT_EQ(driver.recv.GetRecvChnInfo(records, 3), 3u);
    EXPECT_EQ(records[2].llAccount, 2u);
    EXPECT_EQ(driver.recv.GetRecvChnInfo(nullptr, 3), 0u);
    EXPECT_EQ(driver.recv.GetRecvChnInfo(records, 0), 0u);
}

TEST_F(AVGUdtRecvTest, ClearingAllDropsVideoAndKeepsAudio) {
    RecvDriver driver(tick);
    driver.recv.SetRoomState(4);
    driver.Feed(kSender, kUdtSubAudio, 1, 10000);
    driver.Feed(kSender, kUdtSubMainVideo, 1, 10000);
    driver.Rounds(1);
    driver.Feed(kSender, kUdtSubAudio, 2, 10020);
    driver.Feed(kSender, kUdtSubMainVideo, 2, 10020);  // still queued when the clear comes
    driver.recv.ClearRecvChn(0, 0xFF);
    driver.Rounds(1);
    ASSERT_EQ(driver.host.dropped.size(), 1u);
    EXPECT_EQ(driver.host.dropped[0], std::make_pair(kSender, uint8_t{kUdtSubMainVideo}));
    EXPECT_EQ(driver.recv.GetWaitingPackets(kSender, kUdtSubAudio), 2u);
    EXPECT_EQ(driver.recv.GetChannelCount(), 1u);
}

TEST_F(AVGUdtRecvTest, AnIFrameStartsVideoAndItsAudioAtOnce) {
    struct Case {
        uint8_t frameType;
        size_t releasedAfter40ms;
    };
    for (const Case& c : {Case{0, 2}, Case{1, 0}}) {
        RecvDriver driver(tick);
        driver.recv.SetRoomState(3);
        driver.Feed(kSender, kUdtSubMainVideo, 1, 10000, c.frameType);
        driver.Feed(kSender, kUdtSubAudio, 1, 10000);
        driver.Rounds(4);
        EXPECT_EQ(driver.host.TakeReleased().size(), c.releasedAfter40ms)
            << "frame type " << int{c.frameType};
        driver.Rounds(60);
        EXPECT_EQ(driver.host.TakeReleased().size(), 2 - c.releasedAfter40ms);
    }
}

TEST_F(AVGUdtRecvTest, FirstIFrameFiguresTellWhetherItCouldBeDecoded) {
    struct Case {
        uint8_t fec;  // FEC packets of the I frame; one of its data packets is lost
        uint32_t firstCanDec, canDecodedElp;
    };
    for (const Case& c : {Case{1, 1, 10}, Case{0, 0, 0}}) {
        RecvDriver driver(tick, 0);
        driver.recv.SetRoomState(4);
        tagUdtPacketHeadInfo head;
        head.cMediaType = 2;
        head.cFrameType = 0;
        head.cPkgCount = 3;
        head.cFecCount = c.fec;
        head.dwDataTimeStamp = 10000;
        driver.FeedHead(kSender, kUdtSubMainVideo, 1, head);
        head.cPkgIdx = 2;  // index 1 (sequence 2) never comes
        driver.FeedHead(kSender, kUdtSubMainVideo, 3, head);
        head = {};
        head.cMediaType = 2;
        head.cFrameType = 1;
        head.cPkgCount = 1;
        head.cFrameIdx = 1;
        head.dwDataTimeStamp = 10000;
        driver.FeedHead(kSender, kUdtSubMainVideo, 4, head);
        driver.Rounds(1);  // the channel starts
        driver.recv.SetRoomState(3);
        driver.Rounds(1);  // an I frame first: released at once, 10 ms after the channel started
        EXPECT_EQ(driver.host.TakeReleased(), (Seqs{1, 3, 4}));
        tagRecvChnStatInfo record;
        ASSERT_EQ(driver.recv.GetRecvChnInfo(&record, 1), 1u);
        EXPECT_EQ(record.dwRecvTimeElp, 0u);
        EXPECT_EQ(record.dwFirstCanDec, c.firstCanDec) << "fec " << int{c.fec};
        EXPECT_EQ(record.dwCanDecodedTimeElp, c.canDecodedElp) << "fec " << int{c.fec};
        EXPECT_EQ(record.dwTotalLoss, 1u);
        unsigned total = 0, received = 0, bytes = 0, firstI = 0;
        driver.recv.GetDownPacketRecvInfo(total, received, bytes, firstI);
        // 10 ms after the first packet, with the frame's FEC count and one packet of it lost.
        EXPECT_EQ(firstI, (10u << 16) | (uint32_t{c.fec} << 8) | 1u);
    }
}

TEST_F(AVGUdtRecvTest, QueriesRunWhileTheReceiveThreadWorks) {
    FakeRecvHost host;
    IUDTRecv* created = nullptr;
    ASSERT_TRUE(CreateUDTRecv(&created, &host));
    created->UDTSetRecvParams(UsualRecvParams());
    created->SetRoomState(3);
    ASSERT_TRUE(created->Start());
    std::atomic<bool> done{false};
    std::thread statistics([&] {
        tagRecvChnStatInfo records[4];
        tagRecvInfo info;
        unsigned a = 0, b = 0, c = 0, d = 0;
        while (!done) {
            created->GetRecvChnInfo(records, 4);
            created->GetRecvInfo(info);
            created->UDTCalcRecvLoss(a, b, c, d);
            created->GetDownPacketRecvInfo(a, b, c, d);
        }
    });
    Seqs fed;
    for (uint32_t seq = 1; seq <= 100; ++seq) {
        tagUdtPacketHeadInfo head;
        head.cMediaType = 1;
        head.dwDataTimeStamp = 10000 + seq * 20;
        auto* data = new TestRecvData(seq, head);
        created->UDTReceiveNetData(seq, kSender, seq, 0, kUdtSubAudio, data, 100);
        data->Release();
        fed.push_back(seq);
        tick.now += 20;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Seqs released;
    for (int i = 0; i < 2000 && released.size() < fed.size(); ++i) {
        tick.now += 20;
        std::this_thread::sleep_for(std::chrono::microseconds(500));
        for (uint32_t seq : host.TakeReleased()) released.push_back(seq);
    }
    done = true;
    statistics.join();
    EXPECT_TRUE(created->Stop());
    EXPECT_TRUE(DestroyUDTRecv(created));
    EXPECT_EQ(released, fed);
}

}  // namespace

namespace {

// The receiver's parameters with every mode-dependent field left for the mode to decide.
tagUDTRecvParams ModeParams(uint16_t mode) {
    tagUDTRecvParams p = UsualRecvParams(0xFFFF, mode);
    p.wRequestInterval = 400;
    p.wNormalDelay = 700;
    return p;
}

// Low delay (bit 0) takes the small defaults and follows the round-trip time closely; FEC-aware
// requests (bit 2) drop the normal delay. The values in force are the ones the receiver logs.
TEST_F(AVGUdtRecvTest, ModeBitsChooseTheDefaultsInForce) {
    struct Case {
        uint16_t mode;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {0,
         {"OutDelay 500 0", "NormalDelay 700MaxResendCnt", "CalcTimelineChangeRange 500 ",
          "BufExtBigDelta 3000 BufExtSmallDelta 500 ", "BufExWaitFactor 2000 1000 ",
          "ResetTimelineValue 1000",
          "SetRecvRTT dwRTT:100 m_dwUdtlossDataRequestInterval:200 m_dwAddDelay 100"}},
        {1,
         {"OutDelay 100 0", "NormalDelay 700MaxResendCnt", "CalcTimelineChangeRange 20 ",
          "BufExtBigDelta 500 BufExtSmallDelta 10 ", "BufExWaitFactor 300 100 ", "ResetTimelineValue 300",
          "SetRecvRTT dwRTT:100 m_dwUdtlossDataRequestInterval:125 m_dwAddDelay 0"}},
        {4, {"OutDelay 500 0", "NormalDelay 0MaxResendCnt", "CalcTimelineChangeRange 500 "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        RecvDriver driver(tick);
        driver.recv.UDTSetRecvParams(ModeParams(c.mode));
        LogCapture log;
        driver.recv.UDTSetRecvParams(ModeParams(c.mode));  // the output delay follows the mode in force
        driver.recv.UDTSetRecvRTT(100);
        for (const std::string& line : c.lines) EXPECT_EQ(log.Count(line.c_str()), 1) << line;
    }
}

// Bit 3: audio goes out the moment it arrives, even before the room is entered; otherwise it waits.
TEST_F(AVGUdtRecvTest, DirectAudioModeReleasesAudioAtOnce) {
    for (uint16_t mode : {0, 8}) {
        SCOPED_TRACE(mode);
        RecvDriver driver(tick);
        driver.recv.UDTSetRecvParams(ModeParams(mode));
        driver.recv.SetRoomState(4);
        driver.Feed(kSender, kUdtSubAudio, 1, 10000);
        driver.Feed(kSender, kUdtSubAudio, 2, 10020);
        driver.Rounds(5);
        EXPECT_EQ(driver.host.TakeReleased(), mode == 8 ? (Seqs{1, 2}) : Seqs{});
        EXPECT_EQ(driver.recv.GetWaitingPackets(kSender, kUdtSubAudio), mode == 8 ? 0u : 2u);
    }
}

// Bit 2: a packet missing inside an I frame is not asked for at once, nor later when the frame's FEC
// can rebuild it; without the bit it is asked for as soon as the next packet of the frame shows the gap.
TEST_F(AVGUdtRecvTest, FecAwareModeAsksOnlyForWhatFecCannotRebuild) {
    for (uint16_t mode : {0, 4}) {
        SCOPED_TRACE(mode);
        RecvDriver driver(tick);
        driver.recv.UDTSetRecvParams(ModeParams(mode));
        driver.recv.SetRoomState(4);
        tagUdtPacketHeadInfo head;
        head.cMediaType = 2;
        head.cFrameType = 0;
        head.cPkgCount = 3;
        head.cFecCount = 2;  // one data packet lost of three, two FEC packets: FEC rebuilds it
        head.dwDataTimeStamp = 10000;
        driver.FeedHead(kSender, kUdtSubMainVideo, 1, head);
        head.cPkgIdx = 2;  // sequence 2 never comes
        driver.FeedHead(kSender, kUdtSubMainVideo, 3, head);
        driver.Rounds(1);
        EXPECT_EQ(driver.host.RequestedSeqs(), mode == 4 ? Seqs{} : Seqs{2});
        driver.Rounds(100);
        if (mode == 4) {
            EXPECT_EQ(driver.host.RequestedSeqs(), Seqs{});
        }
    }
}

// Bit 2 sets the target delay to half the delay spread, and with bit 5 to the whole spread.
TEST_F(AVGUdtRecvTest, SpreadModeBitsSetTheTargetDelay) {
    auto targetFor = [&](uint16_t mode) -> uint32_t {
        RecvDriver driver(tick);
        tagUDTRecvParams p = ModeParams(mode);
        p.wTimelineDelta = 100;
        driver.recv.UDTSetRecvParams(p);
        driver.recv.SetRoomState(4);
        driver.Feed(kSender, kUdtSubAudio, 1, 10000);
        driver.Rounds(2);
        tick.now += 800;  // the second packet is some 800 ms later than the first: the delay spread
        driver.Feed(kSender, kUdtSubAudio, 2, 10020);
        driver.recv.SetRoomState(3);
        driver.Rounds(3);
        tagRecvChnStatInfo record;
        EXPECT_EQ(driver.recv.GetRecvChnInfo(&record, 1), 1u);
        return record.dwTarget;
    };
    const uint32_t half = targetFor(4);
    const uint32_t whole = targetFor(4 | 32);
    EXPECT_NEAR(half, 400, 2);
    EXPECT_NEAR(whole, 2 * half, 2);
}

// The link-mic quick start needs low delay with bits 2 and 6 clear.
TEST_F(AVGUdtRecvTest, LinkMicQuickStartNeedsLowDelayAloneAmongItsBits) {
    struct Case {
        uint16_t mode;
        int started;
    };
    for (const Case& c : {Case{1, 1}, Case{1 | 64, 0}, Case{1 | 4, 0}, Case{0, 0}}) {
        SCOPED_TRACE(c.mode);
        RecvDriver driver(tick);
        driver.recv.UDTSetRecvParams(ModeParams(c.mode));
        LogCapture log;
        driver.Feed(kSender, kUdtSubMainVideo, 1, 10000, 0);
        driver.Rounds(1);
        EXPECT_EQ(log.Count("set link mic quick out to 1"), c.started);
    }
}

// A/V sync offsets reach the sender's channels; low delay ignores differences below 200 ms.
TEST_F(AVGUdtRecvTest, SyncOffsetsAreTakenUnlessSmallInLowDelay) {
    struct Case {
        uint16_t mode;
        int main;
        bool taken;
    };
    for (const Case& c : {Case{0, 150, true}, Case{1, 150, false}, Case{1, 300, true}}) {
        SCOPED_TRACE(c.mode);
        RecvDriver driver(tick);
        driver.recv.UDTSetRecvParams(ModeParams(c.mode));
        driver.Feed(kSender, kUdtSubAudio, 1, 10000);
        driver.Rounds(1);
        LogCapture log;
        driver.recv.SetSyncDiff(kSender, c.main, 0, 0);
        driver.Rounds(1);
        const std::string line = "SetTargetDiff Main:" + std::to_string(c.main) + ",";
        EXPECT_EQ(log.Count(line.c_str()), c.taken ? 1 : 0);
    }
}


// With a voice call's settings (the low-delay mode with the target following half the arrival
// spread), here with a least delay of a single packet, audio leaves along the sender's timeline: in
// sequence order, each packet some way behind the newest, and a gap holds the packets behind it, so
// that the re-sent packet that fills it in time takes its place among them. With one packet's delay
// the packet before the gap has left when the one after it comes: the gap is still asked for.
TEST_F(AVGUdtRecvTest, VoiceSettingsReleaseAudioInOrderAlongTheTimeline) {
    RecvDriver driver(tick);
    tagUDTRecvParams p = UsualRecvParams(0xFFFF, 1 | 4);
    p.wTimelineDelta = 20;
    p.wTimelineDeltaMax = 100;
    p.wOutDelay = 20;
    p.wBufExtSmallDelta = 40;
    p.wResendCtrl = 0x0202;  // the first two requests without waiting for the arrival jitter
    p.wResendScanTime = 10;
    driver.recv.UDTSetRecvParams(p);
    driver.recv.SetRoomState(3);
    const uint32_t lost = 14, resentWith = 16;
    Seqs released;
    uint32_t leastAhead = 0xFFFFFFFF;  // how far the newest packet fed was ahead of each released one
    uint32_t newest = 0;
    auto take = [&] {
        for (uint32_t seq : driver.host.TakeReleased()) {
            released.push_back(seq);
            leastAhead = std::min(leastAhead, (newest - seq) * 20);
        }
    };
    for (uint32_t seq = 1; seq <= 40; ++seq) {
        if (seq != lost) {
            driver.Feed(kSender, kUdtSubAudio, seq, 10000 + seq * 20);
            newest = seq;
        }
        if (seq == resentWith) {
            const Seqs asked = driver.host.RequestedSeqs();
            EXPECT_NE(std::find(asked.begin(), asked.end(), lost), asked.end()) << "the gap is asked for";
            driver.Feed(kSender, kUdtSubAudio, lost, 10000 + lost * 20);
        }
        driver.Rounds(1);
        take();
        driver.Rounds(1);
        take();
    }
    Seqs inOrder(40);
    std::iota(inOrder.begin(), inOrder.end(), 1u);
    inOrder.resize(released.size());
    EXPECT_EQ(released, inOrder);
    EXPECT_GE(released.size(), 35u);
    EXPECT_GE(leastAhead, p.wTimelineDelta - 20) << "no packet leaves before the least delay, less a packet";
    tagRecvChnStatInfo record;
    ASSERT_EQ(driver.recv.GetRecvChnInfo(&record, 1), 1u);
    EXPECT_EQ(record.dwTotalLoss, 0u);
    EXPECT_GE(record.dwHoldMs, p.wTimelineDelta - 20u);
    EXPECT_LE(record.dwHoldMs, p.wTimelineDelta + p.wBufExtSmallDelta + 20u);
}

}  // namespace
