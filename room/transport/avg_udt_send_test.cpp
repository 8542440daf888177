/*
 * Exercises the UDP send side against a fake host and a hand-moved clock, so resend, expiry and
 * spacing limits can be hit to the exact millisecond. The usual path is to set parameters, start
 * the sender, save packets, move the tick and run a send pass, then compare the sequence numbers
 * the host was handed. Reading that list also empties it, so an expectation covers just what left
 * since the previous read. Acknowledgements and timer calls are injected directly, and their
 * effects are read back through the sender's getters or a recording callback.
 */
#include "room/transport/avg_udt_send.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "room/transport/udt_entry.h"
#include "room/transport/udt_inside_param.h"
#include "room/transport/udt_test_host.h"

namespace {

using udt_test::FakeSendHost;
using udt_test::LogCapture;
using udt_test::ManualTick;
using udt_test::PacketBytes;
using udt_test::TestRawData;
using udt_test::TickScope;
using Seqs = std::vector<uint32_t>;

class AVGUdtSendTest : public ::testing::Test {
protected:
    // Congestion control on, a long queue period, everything else clamped from 0.
    static tagUDTSendParams Params(uint16_t maxResend = 5, uint16_t mode = 0) {
        // The long queue period keeps packets from expiring in tests that watch resends; a test
        // about expiry has to lower it.
        tagUDTSendParams p;
        p.cCongestion = 1;
        p.wQueuePeriod = 10000;
        p.wMaxResendCnt = maxResend;
        p.wRTTDelta = 150;
        p.wUdtMode = mode;
        return p;
    }
    // Returns the sender's answer to who transmits: true means the host must send the packet
    // itself, false means a later pass will.
    bool Save(uint32_t seq, uint8_t subType) {
        auto* raw = new TestRawData(PacketBytes(seq));
        const bool hostSends = send.UDTSaveRawData(raw, raw->GetSize(), seq, subType);
        raw->Release();  // the sender holds its own reference
        return hostSends;
    }
    // A send pass offering count slots, after ms.
    Seqs Pass(uint32_t ms, unsigned count = 4) {
        // The clock moves before the pass, so ms is the gap since the previous pass unless a test
        // also moved the tick by hand.
        tick.now += ms;
        send.OnSenderAvailable(count);
        return host.TakeSent();
    }

    // Declaration order matters: the sender is built last and destroyed first, so the tick scope
    // and the host it points to outlive it.
    ManualTick tick;
    TickScope scope{&tick};
    FakeSendHost host;
    CAVGUdtSend send{&host};
};

// In mode 0 the limits are lower bounds: a queue period of 100 becomes 2000, while a resend
// maximum of 2500 stays. Mode 4 keeps small values, yet a zero queue period or resend bound still
// gets its default; a zero resend count stays zero.
TEST_F(AVGUdtSendTest, ParametersAreClampedUnlessModeBitTwoAsksForThemUnchanged) {
    struct Case {
        uint16_t mode;
        uint16_t queue, resendMin, resendMax, maxResend;
        uint16_t wantQueue, wantMin, wantMax, wantMaxResend;
    };
    const Case cases[] = {
        {0, 100, 10, 100, 0, 2000, 50, 2000, 5},
        {0, 3000, 300, 2500, 3, 3000, 300, 2500, 3},
        {4, 100, 10, 100, 0, 100, 10, 100, 0},
        {4, 0, 0, 0, 0, 2000, 50, 2000, 0},
    };
    for (const Case& c : cases) {
        tagUDTSendParams p;
        p.wUdtMode = c.mode;
        p.wQueuePeriod = c.queue;
        p.wResendMin = c.resendMin;
        p.wResendMax = c.resendMax;
        p.wMaxResendCnt = c.maxResend;
        // Unlike the four fields in the table, this factor comes back as 2 in mode 4 as well.
        p.wRTOFactor = 7;
        send.UDTSetSendParams(p);
        const tagUDTSendParams got = send.GetSendParams();
        EXPECT_EQ(std::tie(got.wQueuePeriod, got.wResendMin, got.wResendMax, got.wMaxResendCnt),
                  std::tie(c.wantQueue, c.wantMin, c.wantMax, c.wantMaxResend))
            << "mode " << c.mode << " queue " << c.queue;
        EXPECT_EQ(got.wRTOFactor, 2);
        EXPECT_EQ(got.wTimerResendCnt, 10);
        EXPECT_EQ(got.wCalcSendLossTime, 2000);
    }
}

TEST_F(AVGUdtSendTest, PassesTooCloseTogetherAreRefusedAndAudioIsListedElevenAtATime) {
    LogCapture log;
    send.UDTSetSendParams(Params());
    send.Start();
    for (uint32_t seq = 1; seq <= 15; ++seq) EXPECT_FALSE(Save(seq, 1));
    // One slot is offered but eleven packets leave, so the offered count does not limit audio.
    EXPECT_EQ(Pass(0, 1), (Seqs{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}));
    Save(16, 2);
    // A refused pass must not restart the spacing: 9 ms is refused, and 1 ms later the pass runs
    // because 10 ms have gone by since the last accepted one.
    EXPECT_EQ(Pass(9), Seqs{});
    EXPECT_EQ(log.Count("CheckSendData:4 is called to much"), 1);
    EXPECT_EQ(Pass(1), (Seqs{12, 13, 14, 15, 16}));
}

// With congestion control on the sender keeps what is saved and sends it in its next pass, audio in
// the low-delay mode too: saving hands the host nothing.
TEST_F(AVGUdtSendTest, SavedPacketsLeaveInTheSendPassInEveryMode) {
    for (const uint16_t mode : {0, 1, 4, 5}) {
        SCOPED_TRACE(mode);
        // A new host and sender per mode keep stored packets and parameters from leaking into the
        // next round; only the clock is shared.
        FakeSendHost caseHost;
        CAVGUdtSend sender{&caseHost};
        sender.UDTSetSendParams(Params(5, mode));
        sender.Start();
        for (const auto& [seq, subType] : {std::pair{1u, 1}, std::pair{2u, 2}, std::pair{3u, 1}}) {
            auto* raw = new TestRawData(PacketBytes(seq));
            EXPECT_FALSE(sender.UDTSaveRawData(raw, raw->GetSize(), seq, static_cast<uint8_t>(subType)));
            raw->Release();
        }
        EXPECT_EQ(caseHost.TakeSent(), Seqs{});
        tick.now += 20;
        sender.OnSenderAvailable(4);
        EXPECT_EQ(caseHost.TakeSent(), (Seqs{1, 2, 3}));
        sender.Stop();
    }
}

// No acknowledgement arrives, so the resend time stays at 1100 ms throughout. Sent at 0, the
// packet is resent at 1100 and 2200, and the pass at 3300 finds the limit of two used up. Removal
// needs more than 1.5 x 1100 = 1650 ms since the last transmission, which 1100 + 551 = 1651 just
// meets.
TEST_F(AVGUdtSendTest, ResendsFollowTheResendTimeAndEndAtTheLimit) {
    send.UDTSetSendParams(Params(2));
    send.Start();
    Save(1, 2);
    EXPECT_EQ(Pass(0), Seqs{1});
    EXPECT_EQ(send.Congestion().GetAvailableSender(), 11);
    ASSERT_EQ(send.GetResendTime(), 1100u);
    EXPECT_EQ(Pass(1090), Seqs{});
    EXPECT_EQ(Pass(10), Seqs{1});
    EXPECT_EQ(Pass(1100), Seqs{1});
    EXPECT_EQ(Pass(1100), Seqs{});  // two resends made
    EXPECT_EQ(send.GetStoreSize(), 1u);
    // Removed 1.5 resend times after its last transmission, though the queue period has not ended;
    // its window slot comes back.
    EXPECT_EQ(Pass(551), Seqs{});
    EXPECT_EQ(send.GetStoreSize(), 0u);
    EXPECT_EQ(send.Congestion().GetAvailableSender(), 12);
}

TEST_F(AVGUdtSendTest, AcknowledgementsEndResendsAndSetTheResendTime) {
    send.UDTSetSendParams(Params());
    send.Start();
    Save(1, 2);
    Save(2, 2);
    EXPECT_EQ(Pass(0), (Seqs{1, 2}));
    tick.now += 80;
    const uint32_t acks[] = {1, 77};  // 77 is unknown: only looked up
    EXPECT_TRUE(send.UDTRecvACK(acks, 2));
    EXPECT_FALSE(send.UDTRecvACK(nullptr, 0));
    EXPECT_EQ(send.GetStoreSize(), 1u);
    EXPECT_EQ(send.RTT().GetRTT(), 80u);
    // RTO (2 x deviation 0 + 80) + wRTTDelta 150, within [50, 2000].
    EXPECT_EQ(send.GetResendTime(), 230u);
    // Packet 2 went out 80 + 230 = 310 ms ago, past the new resend time but well short of the
    // initial 1100, so the new time also governs packets already in flight.
    EXPECT_EQ(Pass(230), Seqs{2});  // only the unacknowledged packet comes again
}

TEST_F(AVGUdtSendTest, SendLossCountsLateAcknowledgementsOfExpiredPackets) {
    tagUDTSendParams p = Params(1);
    p.wQueuePeriod = 2000;
    // Longer than the queue period, so a packet can expire and still be acknowledged before the
    // loss is calculated.
    p.wCalcSendLossTime = 3000;
    send.UDTSetSendParams(p);
    send.Start();
    for (uint32_t seq = 1; seq <= 5; ++seq) Save(seq, 2);
    EXPECT_EQ(Pass(0, 5), (Seqs{1, 2, 3, 4, 5}));
    tick.now += 50;
    const uint32_t acks[] = {1, 2, 3};
    send.UDTRecvACK(acks, 3);
    Pass(1960);  // 2010 ms after sending: 4 and 5 leave the store
    EXPECT_EQ(send.GetStoreSize(), 0u);
    tick.now += 10;
    const uint32_t late = 5;
    send.UDTRecvACK(&late, 1);  // no longer stored: still counts as acknowledged
    // Starting from 9 shows that the call really writes zero while no result exists.
    unsigned rate = 9, total = 9, acked = 9, flag = 9;
    send.UDTCalcSendLoss(rate, total, acked, flag);
    EXPECT_EQ(total, 0u);  // not calculated yet
    // The clock reaches 3020 ms, past the 3000 ms interval. Only packet 4 was never acknowledged,
    // and 1 of 5 is 2000 in units of 1/10000.
    Pass(1000);
    send.UDTCalcSendLoss(rate, total, acked, flag);
    EXPECT_EQ(rate, 2000u);
    EXPECT_EQ(total, 5u);
    EXPECT_EQ(acked, 4u);
    EXPECT_EQ(flag, 100u);
}

TEST_F(AVGUdtSendTest, WithCongestionControlOffTheHostSendsAndNothingIsResent) {
    tagUDTSendParams p = Params();
    p.cCongestion = 0;
    send.UDTSetSendParams(p);
    send.Start();
    // The host transmits, yet the sender keeps an entry for the packet.
    EXPECT_TRUE(Save(1, 2));
    EXPECT_EQ(send.GetStoreSize(), 1u);
    EXPECT_EQ(Pass(5000), Seqs{});
    send.UDTEnableCongestion(1);  // switched on later: the packet still holds no data
    EXPECT_EQ(Pass(5000), Seqs{});
    const uint32_t ack = 1;
    send.UDTRecvACK(&ack, 1);
    EXPECT_EQ(send.GetStoreSize(), 0u);
}

// The gaps of 10 and 15 ms are wide enough for a pass to be accepted, so an empty result comes
// from the 20 ms copy spacing. That spacing restarts at a copy: 15 ms after the first one nothing
// leaves, although the resend is 40 ms old.
TEST_F(AVGUdtSendTest, ResentAudioGetsAtMostTwoSecondCopiesTwentyMsApart) {
    send.UDTSetSendParams(Params(5, 1));
    send.Start();
    Save(1, 1);
    EXPECT_EQ(Pass(0), Seqs{1});
    EXPECT_EQ(Pass(1100), Seqs{1});  // the resend
    EXPECT_EQ(Pass(15), Seqs{});
    EXPECT_EQ(Pass(10), Seqs{1});  // first copy, 25 ms after the resend
    EXPECT_EQ(Pass(15), Seqs{});
    EXPECT_EQ(Pass(10), Seqs{1});  // second copy
    EXPECT_EQ(Pass(20), Seqs{});
    EXPECT_EQ(Pass(40), Seqs{});

    const uint32_t ack = 1;
    send.UDTRecvACK(&ack, 1);
    host.TakeSent();
    send.SetDoubleSendFlag(false);  // the controller switched double sending off
    Save(2, 1);
    EXPECT_EQ(Pass(10), Seqs{2});
    // Read from the sender because the acknowledgement above may have changed the resend time.
    EXPECT_EQ(Pass(send.GetResendTime()), Seqs{2});
    // 40 ms is below the 50 ms resend minimum, so a packet here could only be a second copy.
    EXPECT_EQ(Pass(40), Seqs{});
}

// Keeps the latest advice and unsent length. The initial nines match no expected advice, so the
// first case passes only if the callback was called.
struct SkipRecorder : IUDTParamCallback {
    void OnSetSkipInfo(uint8_t skip, unsigned left, unsigned total) override { last = {skip, left, total}; }
    void OnSetUnsendDataInTick(unsigned ms) override { unsent = ms; }
    void OnSetLostRateBeforeArq(unsigned, unsigned, unsigned, unsigned) override {}
    void OnSetUDTSendCwnd(unsigned) override {}
    bool GetSendFastFlag() override { return false; }
    void SetSyncDiff(uint64_t, int, int, int) override {}
    void DisableSyncTemp(uint64_t) override {}
    std::tuple<unsigned, unsigned, unsigned> last{9, 9, 9};
    unsigned unsent = 0;
};

// No pass runs, so both packets of a case stay unsent and the measured length is the tick distance
// between them. Limits are exclusive: 250 ms gives no advice, 251 does.
TEST_F(AVGUdtSendTest, UnsentMediaGivesSkipAdvice) {
    SkipRecorder recorder;
    IUDTParam* param = nullptr;
    GetUDTParam(&param, &recorder);
    struct Case {
        uint32_t unsentMs;
        std::tuple<unsigned, unsigned, unsigned> advice;
    };
    const Case cases[] = {
        {0, {0, 0, 0}},    {250, {0, 0, 0}},  {251, {1, 2, 3}},  {500, {1, 2, 3}},  {501, {1, 1, 2}},
        {1000, {1, 1, 3}}, {1001, {1, 1, 4}}, {1500, {1, 1, 5}}, {3500, {1, 1, 7}}, {3501, {1, 1, 12}},
    };
    send.UDTSetSendParams(Params());
    send.Start();
    uint32_t seq = 1;
    for (const Case& c : cases) {
        Save(seq++, 2);
        tick.now += c.unsentMs;
        Save(seq++, 2);
        send.UDTOnTimer(CAVGUdtSend::kTimerCheckPacket);
        EXPECT_EQ(recorder.unsent, c.unsentMs);
        EXPECT_EQ(recorder.last, c.advice) << c.unsentMs << " ms";
        EXPECT_EQ(send.CheckOverBuffer(), false);
        // Without this, the next case would measure from an older packet.
        send.Stop();  // empties the store
        send.Start();
    }
    // Over-buffering was still false at 3501 ms and must be true at 4001.
    Save(seq++, 2);
    tick.now += 4001;
    Save(seq++, 2);
    send.UDTOnTimer(CAVGUdtSend::kTimerCheckPacket);
    EXPECT_TRUE(send.CheckOverBuffer());

    // A server table for the microphone stream (mode bit 0): the last row below the length wins.
    tagUDTSkipInfo rows[] = {{500, 1, 2}, {1500, 1, 5}};
    param->SetSkipInfoTable(rows, 2, 1);
    send.UDTSetSendParams(Params(5, 1));
    send.Stop();
    send.Start();
    Save(seq++, 2);
    // 1000 ms passes the 500 row but not the 1500 row, giving 1 and 2; the built-in table gave 1
    // and 3 for this length, so the result shows which table was used.
    tick.now += 1000;
    Save(seq++, 2);
    send.UDTOnTimer(CAVGUdtSend::kTimerCheckPacket);
    EXPECT_EQ(recorder.last, std::make_tuple(1u, 1u, 2u));
    // The recorder is a local object, so its registration is replaced before it goes out of scope.
    GetUDTParam(&param, nullptr);
}

// The fixture's own sender shares this host but is not started here, so the timer is checked
// against the created sender's start and teardown.
TEST_F(AVGUdtSendTest, EntryPointsCreateAndDestroyASender) {
    IUDTSend* created = nullptr;
    ASSERT_TRUE(CreateUDTSend(&created, &host));
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->Start());
    EXPECT_EQ(host.timers.count(CAVGUdtSend::kTimerCheckPacket), 1u);
    EXPECT_TRUE(created->Stop());
    EXPECT_TRUE(DestroyUDTSend(created));
    EXPECT_TRUE(host.timers.empty());
}

}  // namespace
