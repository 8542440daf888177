#include "room/transport/avg_congestion.h"

#include <gtest/gtest.h>

#include <vector>

#include "room/transport/avg_rtt.h"
#include "room/transport/udt_test_host.h"

namespace {

using udt_test::FakeSendHost;
using udt_test::ManualTick;
using udt_test::TickScope;

// The sender as the controller sees it: records what it is told.
struct RecordingSender : IAVGCongestionCallBack {
    bool OnSenderAvailable(unsigned count) override {
        offers.push_back(count);
        return true;
    }
    bool OnCheckResend() override {
        ++resendChecks;
        return true;
    }
    void SetDoubleSendFlag(bool on) override { flags.push_back(on); }
    std::vector<unsigned> offers;
    int resendChecks = 0;
    std::vector<bool> flags;
};

// Packets of a send list: sub type 1 audio, 2 video.
struct SendList {
    void Add(uint32_t seq, uint8_t subType) {
        auto* packet = new tagUDTSendPacket;
        packet->dwSeq = seq;
        packet->cSubType = subType;
        owned.emplace_back(packet);
        packet->Release();  // held by owned
        view.push_back(packet);
    }
    std::vector<udtns::VUDTPtr<tagUDTSendPacket>> owned;
    std::vector<tagUDTSendPacket*> view;
};

class AVGCongestionTest : public ::testing::Test {
protected:
    // Links an estimator that measured rttMs, starts and marks the controller running.
    void Run(uint32_t rttMs) {
        rtt.AddRTT(rttMs);
        congestion.SetRTT(&rtt);
        congestion.Start();
        congestion.CheckRunning();
    }

    ManualTick tick;
    TickScope scope{&tick};
    FakeSendHost host;
    RecordingSender sender;
    CAVGRTT rtt;
    CAVGCongestion congestion{&host, &sender};
};

TEST_F(AVGCongestionTest, AudioNeedsNoSlotButNothingIsGrantedWithoutCapacity) {
    congestion.Start();
    EXPECT_EQ(host.timers.at(CAVGCongestion::kTimerSlots), 20u);
    EXPECT_EQ(host.timers.at(CAVGCongestion::kTimerCheck), 100u);
    EXPECT_EQ(congestion.GetAvailableSender(), 12);

    SendList list;
    for (uint32_t seq = 1; seq <= 20; ++seq) list.Add(seq, seq % 4 == 0 ? 1 : 2);  // every fourth audio
    int granted = 0;
    congestion.SendData_GetNext(list.view, granted);
    // 12 video packets fill the window (seq 1..15 hold 12 video and 3 audio); audio behind them waits.
    EXPECT_EQ(granted, 15);
    EXPECT_EQ(congestion.GetAvailableSender(), 0);

    SendList audio;
    audio.Add(100, 1);
    congestion.SendData_GetNext(audio.view, granted);
    EXPECT_EQ(granted, 0);

    // An acknowledgement frees its slot; the freed slot takes the next video packet.
    congestion.RecvAck_Congestion(3, 2, tick.now);
    EXPECT_EQ(congestion.GetAvailableSender(), 1);
    SendList more;
    more.Add(16, 1);
    more.Add(17, 2);
    more.Add(18, 2);
    congestion.SendData_GetNext(more.view, granted);
    EXPECT_EQ(granted, 2);  // the audio entry and one video entry
    // Releasing a packet unacknowledged frees its slot too; an unknown sequence changes nothing.
    congestion.RemoveDataAddAvail(5);
    congestion.RemoveDataAddAvail(999);
    EXPECT_EQ(congestion.GetAvailableSender(), 1);
    // An acknowledgement of sequence 0 matches no free slot.
    congestion.RecvAck_Congestion(0, 2, tick.now);
    EXPECT_EQ(congestion.GetAvailableSender(), 1);
    congestion.Stop();
    EXPECT_TRUE(host.timers.empty());
}

TEST_F(AVGCongestionTest, DoubleSendingFollowsFifteenChecksInARow) {
    Run(100);

    uint32_t seq = 1;
    // Acknowledges the packets of one 250 ms period; every other one is missing while lossy.
    auto period = [&](bool lossy) {
        for (int i = 0; i < 10; ++i, ++seq)
            if (!lossy || seq % 2 == 0) congestion.RecvAck_Congestion(seq, 1, tick.now);
        tick.now += 250;
        congestion.CheckLostRate_AfterACK();
    };
    int lossyChecks = 0;
    while (sender.flags.empty() && lossyChecks < 40) {
        period(true);
        if (congestion.GetCurLossRate() > 299) ++lossyChecks;
    }
    ASSERT_EQ(sender.flags, std::vector<bool>{false});
    EXPECT_EQ(lossyChecks, 15);
    EXPECT_FALSE(congestion.GetDoubleSendFlag());

    int quietChecks = 0;
    for (int i = 0; i < 80 && sender.flags.size() == 1; ++i) {
        period(false);
        quietChecks = congestion.GetCurLossRate() <= 299 ? quietChecks + 1 : 0;
    }
    ASSERT_EQ(sender.flags, (std::vector<bool>{false, true}));
    EXPECT_EQ(quietChecks, 15);
}

TEST_F(AVGCongestionTest, LossShrinksTheWindowAndQuietChecksGrowIt) {
    Run(100);

    // A clean second of acknowledgements: the window grows by the step table (2 per check low down).
    uint32_t seq = 1;
    for (int i = 0; i < 5; ++i) {
        for (int k = 0; k < 10; ++k) congestion.RecvAck_Congestion(seq++, 1, tick.now);
        tick.now += 250;
        congestion.CheckLostRate_AfterACK();
    }
    const uint32_t grown = congestion.GetCwnd();
    EXPECT_GT(grown, 12u);

    // A packet released unacknowledged forces a reduction even without measured loss.
    SendList list;
    list.Add(1000, 2);
    int granted = 0;
    congestion.SendData_GetNext(list.view, granted);
    ASSERT_EQ(granted, 1);
    congestion.RemoveDataAddAvail(1000);
    tick.now += 250;
    congestion.CheckLostRate_AfterACK();
    EXPECT_EQ(congestion.GetCwnd(), std::max(congestion.GetMinCwnd(), grown * 80 / 100));

    // A check within 200 ms of the previous one only offers capacity.
    const size_t offers = sender.offers.size();
    const uint32_t cwnd = congestion.GetCwnd();
    tick.now += 100;
    congestion.CheckLostRate_AfterACK();
    EXPECT_EQ(congestion.GetCwnd(), cwnd);
    EXPECT_EQ(sender.offers.size(), offers + 1);
}

TEST_F(AVGCongestionTest, WindowLimitsFollowThePeakRate) {
    rtt.AddRTT(200);
    congestion.SetRTT(&rtt);
    // Peak 500 packets/s, RTT 200: F = 100; the loss floor starts at 10000, so the divisor is 5000.
    congestion.ChangeCwndLimit(500);
    EXPECT_EQ(congestion.GetMaxCwnd(), 101u * 20000 / 5000);
    EXPECT_EQ(congestion.GetMinCwnd(), 101u * 10000 / 2 / 5000);
    // A lower count only lowers the peak by 5 when it lies more than 20 below it.
    congestion.ChangeCwndLimit(490);
    EXPECT_EQ(congestion.GetMaxCwnd(), 101u * 20000 / 5000);
    congestion.ChangeCwndLimit(10);
    EXPECT_EQ(congestion.GetMaxCwnd(), 100u * 20000 / 5000);  // peak 495: F = 99
}

}  // namespace
