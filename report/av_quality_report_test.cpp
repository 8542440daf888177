/*
 * Checks the report store from outside: each test feeds figures through the setters, converts them
 * into a fresh protobuf message and compares its fields. Many figures count only while a gate is
 * open, such as a user state, a non-zero send speed or a running encode time, so the order of the
 * setter calls is part of what is tested. Duration tests sleep on the real clock and derive their
 * expected rates from the duration that was reported. The last test uses the process-wide instance
 * from several threads; the others build their own report on the stack.
 */
#include "report/av_quality_report.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "report/proto/node_report.pb.h"
#include "runtime/base/xp_time.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

namespace pb = opensdk::node::report;

// A new message per call keeps fields of an earlier conversion out of the result. Converting
// leaves the report's figures in place, so a test may convert, add more and convert again.
pb::node_report Convert(AVQualityReport& report, bool log = true) {
    pb::node_report message;
    report.ConvertPBQuality(&message, log);
    return message;
}

TEST(AVQualityReportTest, AudioCountsOnlyWhileTheSideIsOn) {
    for (bool on : {true, false}) {
        AVQualityReport report;
        report.SetUserState(AVQualityReport::kOwnAudioOn, on);
        for (int round = 0; round < 10; ++round) {
            report.AddAudioSample(48000, 30000);
            report.AddAudioTime(2000, 2000);
        }
        const pb::node_report message = Convert(report);
        // The samples are 48000 each and give 24, while 2000 each gives 1 in the contention test:
        // both fit the sample average divided by 2000, whatever the audio times are.
        EXPECT_EQ(message.audio_send().audiosendbitrate(), on ? 24u : 0u);
        // Ten rounds of 2000 ms add up to 20000.
        EXPECT_EQ(message.audio_send().audiosndtotalenctime(), on ? 20000u : 0u);
        // Nobody else's audio was on: the receive side stays empty.
        EXPECT_EQ(message.audio_recv().audiorcvbitrate(), 0u);
        EXPECT_EQ(message.audio_recv().audiorcvtotaldectime(), 0u);
        // Starting at 1 makes the expected 0 prove that the call wrote the value.
        uint64_t encode = 1, decode = 1;
        report.GetAudioTime(&encode, &decode);
        EXPECT_EQ(encode, on ? 20000u : 0u);
        EXPECT_EQ(decode, 0u);
        // Both outputs are optional; the call only has to return.
        report.GetAudioTime(nullptr, nullptr);
    }
}

TEST(AVQualityReportTest, SendFiguresCountOnlyWhileTheSendSpeedIsOpen) {
    AVQualityReport report;
    report.SetSendValue(emUDTSendLossRateRaw, 5);    // before any send speed: not counted
    EXPECT_FALSE(Convert(report).has_video_send());  // no send speed: no send side
    report.SetSendValue(emUDTSendTotalSpeed, 300);
    report.SetSendValue(emUDTSendLossRateRaw, 7);
    report.SetSendValue(emUDTSendTotalSpeed, 0);  // closes the gate; the average stays 300
    report.SetSendValue(emUDTSendLossRateRaw, 1000);
    report.SetSendValue(emUDTSendSkipFrameRate, 1000);
    const pb::node_report message = Convert(report);
    ASSERT_TRUE(message.video_send().has_udt_send());
    // Only the 7 arrived while the speed was open. Counting the 5 and the 1000 too would give 1012
    // / 3 = 337.
    EXPECT_EQ(message.video_send().udt_send().sendlossrateraw(), 7u);
    EXPECT_EQ(message.video_send().udt_send().sendtotalspeed(), 300u);
    EXPECT_EQ(message.video_send().udt_send().sendskipframerate(), 0u);
    // Types outside the enumeration are ignored.
    report.SetSendValue(9, 1);
    // No conversion follows these calls, so the test asks only that they return normally.
    report.SetSendValue(0xFFFFFFFFu, 1);
    report.SetSendValueBool(9, 1);
}

TEST(AVQualityReportTest, BufferFullDurationIsTheDropVideoTick) {
    AVQualityReport report;
    report.SetSendValueBool(emUDTSendBufferFull, 0);  // nothing running: no sample made
    report.SetSendValue(emUDTSendTotalSpeed, 100);
    // The false without a running period must leave the sum at 0, even though the send side is now
    // reported.
    EXPECT_EQ(Convert(report).video_send().udt_send().senddropvideotick(), 0u);
    report.SetSendValueBool(emUDTSendBufferFull, 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    report.SetSendValueBool(emUDTSendBufferFull, 0);
    const uint32_t dropped = Convert(report).video_send().udt_send().senddropvideotick();
    // The lower bound is the time slept; the upper one is wide because a loaded machine may wake
    // the thread late.
    EXPECT_GE(dropped, 20u);
    EXPECT_LT(dropped, 5000u);
}

TEST(AVQualityReportTest, SyncHistogramGainControlAndRetransmission) {
    AVQualityReport report;
    pb::node_report message = Convert(report);
    // Until SetAudioAgc is called the three gain control fields hold the largest 32-bit value, so
    // a real 0 can be told from "not set".
    EXPECT_EQ(message.audio_agc().audioagcenabled(), 4294967295u);
    EXPECT_EQ(message.audio_agc().audioagclevelbefore(), 4294967295u);
    EXPECT_EQ(message.audio_agc().audioagclevelafter(), 4294967295u);
    EXPECT_EQ(message.av_not_sync().notsynctimerate(), 0u);  // count 0

    report.SetAVSyncInfo(50, 30, 20, 0, 0, 0, 10, 70, 30, 100);
    report.SetAudioAgc(1, 12, 9);
    // The value needs more than 32 bits, so a narrowing anywhere on the way to the message would
    // lose the 3.
    report.SetAudioArqLossBefore(uint64_t{3} << 32 | 4);
    report.SetAudioArqAvgCostTime(88);
    message = Convert(report);
    // Three percentages share one number, a byte each from the lowest up: 100 + 60 * 256 + 40 *
    // 65536 = 2636900.
    EXPECT_EQ(message.av_not_sync().notsynctimerate(), 100u | 60u << 8 | 40u << 16);
    EXPECT_EQ(message.av_not_sync().notsynccount(), 100u);
    EXPECT_EQ(message.av_not_sync().notsyncduration(), 70u);
    EXPECT_EQ(message.audio_agc().audioagclevelbefore(), 12u);
    EXPECT_EQ(message.audio_arq().audioarqbeforelossrate(), uint64_t{3} << 32 | 4);
    EXPECT_EQ(message.audio_arq().audioarqavgcosttime(), 88u);

    report.ResetQualityInfo();
    message = Convert(report);
    // A reset brings back the "not set" value here, not 0 as in the other figures.
    EXPECT_EQ(message.audio_agc().audioagcenabled(), 4294967295u);
    EXPECT_EQ(message.av_not_sync().notsynccount(), 0u);
    EXPECT_EQ(message.audio_arq().audioarqbeforelossrate(), 0u);
}

TEST(AVQualityReportTest, EncodeChannelsReportWhileTheirTimeRan) {
    AVQualityReport report;
    report.SetEncResolution(0, 1);  // encoding time not open: not counted
    report.SetEncValueBool(0, emEncTime, true);
    // Index 9 lies outside the eight buckets, so three samples remain: two in bucket 0 (66
    // percent) and one in bucket 1 (33 percent). Had the earlier call counted, both shares would
    // be 50.
    for (uint32_t index : {0u, 0u, 1u, 9u}) report.SetEncResolution(0, index);
    report.SetEncValue(0, emEncBytes, 5000);
    report.SetEncValue(0, emEncCaptureFps, 15);
    report.SetEncValue(0, emEncFps, 12);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    report.SetEncValueBool(0, emEncTime, false);
    // Counted, this would lift the average from 12 to (12 + 1000) / 2 = 506.
    report.SetEncValue(0, emEncFps, 1000);  // after the time stopped: not counted
    report.SetSendPkgStatus(0, 3);
    report.SetSendPkgStatus(0, 1);  // 3 is kept
    report.SetEncValueBool(1, emEncTime, true);
    report.SetEncValueBool(1, emEncTime, false);  // same millisecond: time 0, left out
    report.SetEncValue(3, 0, 1);                  // channel out of range: ignored
    report.SetEncValueBool(0, 5, true);           // type out of range: ignored

    const pb::node_report message = Convert(report);
    // Channel 1 has no encode time and channel 3 does not exist, which leaves channel 0 alone.
    ASSERT_EQ(message.video_send().video_encode_size(), 1);
    const auto& encode = message.video_send().video_encode(0);
    EXPECT_EQ(encode.channeltype(), 0u);
    EXPECT_EQ(encode.encresolution(), 66u | 33u << 8);
    EXPECT_EQ(encode.enccapturefps(), 15u);
    EXPECT_EQ(encode.encfps(), 12u);
    EXPECT_GE(encode.enctime(), 10u);
    // Bytes * 8 over milliseconds is kbit/s. The divisor is the reported time because the sleep
    // may run long; at exactly 10 ms the rate would be 4000.
    EXPECT_EQ(encode.encbitrate(), 5000u * 8 / encode.enctime());
    EXPECT_EQ(encode.sendpkgstatus(), 3u);
    // No send speed was set, so the encode block stands in the send side without a UDT block.
    EXPECT_FALSE(message.video_send().has_udt_send());
}

TEST(AVQualityReportTest, MembersAreReportedInTinyIdOrderWithTheirChannels) {
    // The capture has to exist before the setters below, whose error lines are counted.
    testing::SdkLogCapture log;
    AVQualityReport report;
    // Member 20 is recorded before member 10, so the order expected below cannot come from the
    // order of insertion.
    report.SetRecvReportValue(20, 3, emRecvTotalPkg, 500);
    // The delay carries the maximum in the upper 16 bits and the minimum in the lower ones: 80 *
    // 65536 + 20. The log line further down shows the two parts again.
    report.SetRecvReportValue(20, 3, emRecvP2PDelay, 80 << 16 | 20);
    report.SetRecvReportValue(20, 3, emRecvLossRateRaw, 4);
    report.SetRecvReportValue(20, 3, emRecvLossRateRaw, 8);
    report.SetRecvReportValue(20, 0, emRecvTotalPkg, 0);  // no packets: channel left out
    report.SetRecvReportValue(10, 1, emRecvTotalPkg, 9);
    report.SetEnterReportValue(10, 1, 3, 1);
    report.SetEnterReportValue(10, 1, 0, 44);
    report.SetDecIntervalValue(10, 1, 120);
    report.SetDecIntervalValue(10, 1, 30);
    // Out-of-range figures make no block and log.
    report.SetRecvReportValue(30, 0, 12, 1);
    report.SetEnterReportValue(31, 4, 0, 1);
    // The message names the rejected channel and type, so the two bad calls can be counted apart.
    EXPECT_EQ(log.Count("ChnType 0 or DataType 12 error!"), 1);
    EXPECT_EQ(log.Count("ChnType 4 or DataType 0 error!"), 1);

    pb::node_report message = Convert(report);
    ASSERT_EQ(message.video_recv_size(), 2);
    EXPECT_EQ(message.video_recv(0).tinyid(), 10u);
    EXPECT_EQ(message.video_recv(1).tinyid(), 20u);
    ASSERT_EQ(message.video_recv(0).recv_by_channel_size(), 1);
    const auto& main = message.video_recv(0).recv_by_channel(0);
    EXPECT_EQ(main.channeltype(), 1u);
    EXPECT_EQ(main.udt_recv().totalpkg(), 9u);
    EXPECT_EQ(main.enter_room().iframefirstsequence(), 44u);
    EXPECT_EQ(main.enter_room().iframedecodeflag(), 1u);
    // Decode intervals are summed, not averaged: 120 + 30.
    EXPECT_EQ(main.intevaltime(), 150u);
    EXPECT_TRUE(main.has_recv_pkg_status());
    ASSERT_EQ(message.video_recv(1).recv_by_channel_size(), 1);
    const auto& audio = message.video_recv(1).recv_by_channel(0);
    EXPECT_EQ(audio.channeltype(), 3u);
    // The loss rate is an average: (4 + 8) / 2.
    EXPECT_EQ(audio.udt_recv().lossrateraw(), 6u);
    EXPECT_EQ(audio.udt_recv().p2pdelay(), 80u << 16 | 20u);
    EXPECT_FALSE(audio.has_recv_pkg_status());  // no packet status for the audio channel
    EXPECT_FALSE(audio.has_enter_room());       // no first-frame block for member 20
    EXPECT_NE(log.Text().find("P2PDelayMax:80, P2PDelayMin:20"), std::string::npos);

    // Quiet conversion leaves out the detail lines but not the figures.
    log.Take();
    EXPECT_EQ(Convert(report, false).video_recv_size(), 2);
    // The log was emptied just before the quiet conversion, so a line found here could come only
    // from that call.
    EXPECT_EQ(testing::SdkLogCapture::CountOf(log.Take(), "ReportUDTRecv"), 0);

    report.ResetQualityInfo();
    // ResetQualityInfo keeps the member blocks; ResetAll below is what removes them.
    EXPECT_EQ(Convert(report).video_recv_size(), 2);  // blocks survive
    report.ResetAll();
    message = Convert(report);
    EXPECT_EQ(message.video_recv_size(), 0);
    // Asking for a member that is gone gives 0.
    EXPECT_EQ(report.GetIntevalTime(10, 1, false), 0u);
}

TEST(AVQualityReportTest, DecodeMapIsReportedWhenNothingWasReceived) {
    AVQualityReport report;
    // Member 7 never gets a receive figure, so its entry can be built from the decode figures
    // alone.
    report.SetDecValueBool(7, 2, emDecTime, true);
    report.SetDecValue(7, 2, emDecBytes, 4000);
    report.SetDecValue(7, 2, emDecFrames, 30);
    report.SetDecValue(7, 2, emDecStuck, 2);
    report.SetDecValue(7, 2, emDecStuck, 3);
    report.SetDecResolution(7, 2, 4);
    report.SetDecValue(7, 4, 0, 1);  // out of range: ignored
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    report.SetDecValueBool(7, 2, emDecTime, false);
    report.SetRecvPkgStatus(2, 2);
    const pb::node_report message = Convert(report);
    ASSERT_EQ(message.video_recv_size(), 1);
    ASSERT_EQ(message.video_recv(0).recv_by_channel_size(), 1);
    const auto& sub = message.video_recv(0).recv_by_channel(0);
    EXPECT_EQ(sub.channeltype(), 2u);
    const uint32_t d = sub.video_decode().dectime();
    EXPECT_GE(d, 10u);
    EXPECT_EQ(sub.video_decode().decbitrate(), 4000u * 8 / d);
    // Frames * 10000 over milliseconds is ten times the frames per second: 30 frames in 10 ms
    // would read 30000.
    EXPECT_EQ(sub.video_decode().decfps(), 30u * 10000 / d);
    EXPECT_EQ(sub.video_decode().decstuck(), 5u);
    // The single sample falls into bucket 4, so byte 4 holds 100 percent. That is above the lower
    // 32 bits and needs the 64-bit field.
    EXPECT_EQ(sub.video_decode().decresolution(), uint64_t{100} << 32);
    // Decoding with bit rate and no decode success time confirms the status 2 as 3.
    EXPECT_EQ(sub.recv_pkg_status(), 3u);
    // The raised status is stored in the report, not just written into the message.
    EXPECT_EQ(report.GetRecvPkgStatus(2), 3u);
}

TEST(AVQualityReportTest, PacketStatusRules) {
    AVQualityReport report;
    // Channel 3 has the fixed status 5, which setting cannot change.
    EXPECT_EQ(report.GetRecvPkgStatus(3), 5u);
    report.SetRecvPkgStatus(3, 2);  // ignored
    EXPECT_EQ(report.GetRecvPkgStatus(3), 5u);
    report.SetRecvPkgStatus(0, 3);
    report.SetRecvPkgStatus(0, 2);  // lower: ignored
    EXPECT_EQ(report.GetRecvPkgStatus(0), 3u);
    // No decode success for 3 s: stalled, and stalled stays.
    report.SetMainDecSuccessTime(static_cast<uint32_t>(xp_time()) - 5);
    // The last success lies 5 s back, over the 3 s limit, so reading the status turns 3 into 4.
    EXPECT_EQ(report.GetRecvPkgStatus(0), 4u);
    EXPECT_EQ(report.GetRecvPkgStatus(1), 0u);  // same time, status not 3
    report.SetRecvPkgStatus(0, 5);
    // Even a higher value does not replace 4; only a reset clears it.
    EXPECT_EQ(report.GetRecvPkgStatus(0), 4u);
    // A recent success keeps 3.
    report.SetRecvPkgStatus(2, 3);
    report.SetSubDecSuccessTime(static_cast<uint32_t>(xp_time()));
    EXPECT_EQ(report.GetRecvPkgStatus(2), 3u);

    struct Step {
        uint32_t from, status, to;
    };
    // The results match a bitwise OR of the two flags: 1 and 2 make 3, a repeated 1 stays 1, and a
    // later 0 removes nothing. Each step needs its own report because the flags accumulate.
    for (const Step& s :
         {Step{0, 1, 1}, Step{0, 2, 2}, Step{1, 2, 3}, Step{2, 1, 3}, Step{1, 1, 1}, Step{3, 0, 3}}) {
        AVQualityReport fresh;
        fresh.SetHasEncodeOrDecode(s.from);
        fresh.SetHasEncodeOrDecode(s.status);
        EXPECT_EQ(fresh.GetEncodeOrDecode(), s.to) << s.from << " then " << s.status;
    }
    report.SetHasAudioSendPkg(1);
    report.SetHasAudioSendPkg(0);  // 1 is final
    EXPECT_EQ(report.GetHasAudioSendPkg(), 1u);
    report.ResetQualityInfo();
    EXPECT_EQ(report.GetHasAudioSendPkg(), 0u);
    EXPECT_EQ(report.GetRecvPkgStatus(0), 0u);
}

TEST(AVQualityReportTest, OneStoreForAllThreadsAndSettersUnderContention) {
    // Removes an instance left by earlier code in the process, so that the threads race to create
    // it and the totals start at 0.
    AVQualityReport::Destroy();
    // Sized before the threads start and not resized afterwards, so each thread can write its own
    // element without a lock.
    std::vector<AVQualityReport*> seen(8, nullptr);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < seen.size(); ++i) {
        threads.emplace_back([&seen, i] {
            AVQualityReport* report = AVQualityReport::GetInstance();
            seen[i] = report;
            report->SetUserState(AVQualityReport::kOwnAudioOn, true);
            for (int n = 0; n < 200; ++n) {
                // i % 3 spreads the eight threads over members 0 to 2 and n % 4 over channels 0 to
                // 3, so threads meet on the same blocks; three members are expected at the end.
                report->SetRecvReportValue(i % 3, n % 4, emRecvTotalPkg, 1);
                report->SetSendValue(emUDTSendTotalSpeed, 10);
                report->SetSendValueBool(emUDTSendBufferFull, n % 2);
                report->AddAudioSample(2000, 0);
                report->AddAudioTime(1, 0);
            }
        });
    }
    pb::node_report during;
    // Converts while the setters may still run. The content depends on timing, so nothing is
    // expected of it.
    AVQualityReport::GetInstance()->ConvertPBQuality(&during, false);
    // The exact totals below hold only once every thread has finished.
    for (auto& t : threads) t.join();
    for (AVQualityReport* report : seen) EXPECT_EQ(report, seen[0]);
    pb::node_report message;
    AVQualityReport::GetInstance()->ConvertPBQuality(&message, false);
    EXPECT_EQ(message.video_recv_size(), 3);
    EXPECT_EQ(message.audio_send().audiosendbitrate(), 1u);
    // 8 threads * 200 rounds * 1 ms; a lost update would make it smaller.
    EXPECT_EQ(message.audio_send().audiosndtotalenctime(), 1600u);
    // The pointers in seen must not be used after this. The next GetInstance has to build a new
    // store, which the last call removes again.
    AVQualityReport::Destroy();
    EXPECT_NE(AVQualityReport::GetInstance(), nullptr);
    AVQualityReport::Destroy();
}

}  // namespace
}  // namespace korvane::av
