#include "room/transport/udt_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "room/transport/avg_rtt.h"
#include "room/transport/avg_speed.h"
#include "room/transport/pkt_flow_stat.h"
#include "room/transport/udt_entry.h"
#include "room/transport/udt_inside_param.h"
#include "room/transport/v_buffer.h"
#include "room/transport/v_thread.h"
#include "room/transport/vxp_timer.h"

namespace {

// A tick source the test moves by hand (ms).
class ManualTick : public ITickCount {
public:
    uint32_t GetTickCount() override { return now.load(); }
    std::atomic<uint32_t> now{0};
};

// Installs a tick source for the test's duration.
class TickScope {
public:
    // The destructor installs null, not the previous source, so scopes do not nest. Declare the
    // tick before its scope: destruction runs in reverse, and the source is then uninstalled
    // before it dies.
    explicit TickScope(ITickCount* tick) { SetUDTTickCount(tick); }
    ~TickScope() { SetUDTTickCount(nullptr); }
};

TEST(UdtEntryTest, NullOutPointersAreRefused) {
    EXPECT_FALSE(CreateUDTSend(nullptr, nullptr));
    EXPECT_FALSE(CreateUDTRecv(nullptr, nullptr));
    EXPECT_FALSE(DestroyUDTSend(nullptr));
    EXPECT_FALSE(DestroyUDTRecv(nullptr));
    EXPECT_FALSE(GetUDTParam(nullptr, nullptr));
    IUDTParam* param = nullptr;
    // Only the out pointer is mandatory here; the null second argument is accepted.
    EXPECT_TRUE(GetUDTParam(&param, nullptr));
    EXPECT_EQ(param, CUDTInsideParam::GetInstance());
}

TEST(PktFlowStatTest, GapsFollowLateAndJumpingSequences) {
    tagCPktFlowStat stat;
    stat.Reset();
    stat.RecvData(100);
    // Offsets count from the base, one below the first sequence: 100 - 99 = 1 and 103 - 99 = 4.
    // Gaps are half-open ranges keyed by their start, so the missing 101 and 102 are stored as 2
    // to 4.
    stat.RecvData(103);
    EXPECT_EQ(stat.m_dwBase, 99u);
    EXPECT_EQ(stat.m_dwMaxOffset, 4u);
    ASSERT_EQ(stat.m_gaps.size(), 1u);
    EXPECT_EQ(stat.m_gaps.begin()->first, 2u);
    EXPECT_EQ(stat.m_gaps.begin()->second, 4u);  // offsets 2 and 3 missing
    EXPECT_EQ(stat.m_dwRecvCount, 2u);

    stat.RecvData(101);  // fills the gap's first offset
    ASSERT_EQ(stat.m_gaps.size(), 1u);
    EXPECT_EQ(stat.m_gaps.begin()->first, 3u);
    EXPECT_EQ(stat.m_gaps.begin()->second, 4u);
    stat.RecvData(101);  // no longer inside a gap: ignored
    EXPECT_EQ(stat.m_dwRecvCount, 3u);
    stat.RecvData(103);  // the highest again counts
    EXPECT_EQ(stat.m_dwRecvCount, 4u);
    stat.RecvData(90);  // old (within 199 behind the base): not counted, the base is not below it
    EXPECT_EQ(stat.m_dwRecvCount, 4u);

    // 2001 or more ahead of the base closes the period and counts from the new packet.
    stat.RecvData(99 + 2001);
    // The closed period keeps one gap, since offset 3 (sequence 102) did not arrive, and four
    // counted packets: 100, 103, 101 and the repeated 103. Sequence 2100 then becomes offset 1 of
    // the new base 2099.
    EXPECT_EQ(stat.m_dwLastGapCount, 1u);
    EXPECT_EQ(stat.m_dwLastMaxOffset, 4u);
    EXPECT_EQ(stat.m_dwLastRecvCount, 4u);
    EXPECT_EQ(stat.m_dwBase, 99u + 2000u);
    EXPECT_EQ(stat.m_dwMaxOffset, 1u);
    EXPECT_TRUE(stat.m_gaps.empty());
    EXPECT_EQ(stat.m_dwRecvCount, 1u);
}

TEST(PktFlowStatTest, LateSequenceInsideAGapSplitsIt) {
    tagCPktFlowStat stat;
    stat.RecvData(10);
    stat.RecvData(20);  // base 9: gap [2, 11)
    stat.RecvData(15);  // offset 6 splits it into [2, 6) and [7, 11)
    ASSERT_EQ(stat.m_gaps.size(), 2u);
    EXPECT_EQ(stat.m_gaps.at(2), 6u);
    EXPECT_EQ(stat.m_gaps.at(7), 11u);
    stat.RecvData(19);  // offset 10, the last of its gap
    EXPECT_EQ(stat.m_gaps.at(7), 10u);
    // Closing the period moves the base to the highest sequence seen, 9 + 11 = 20, and keeps the
    // two open gaps as the last period's figure.
    stat.UpdateStat();
    EXPECT_EQ(stat.m_dwLastGapCount, 2u);
    EXPECT_EQ(stat.m_dwBase, 20u);
    stat.Init();
    EXPECT_TRUE(stat.m_bReset);
    EXPECT_EQ(stat.m_dwLastRecvCount, 0u);
}

TEST(AVGSpeedTest, RatesFollowTheInstalledTick) {
    CAVGSpeed meter;
    meter.AddSample(1000);
    // Without a tick source every tick is 0: no time passes and the rate stays 0.
    EXPECT_EQ(meter.GetPacketCount(), 0u);
    EXPECT_EQ(meter.CalculateSpeed(), 0u);

    ManualTick tick;
    TickScope scope(&tick);
    tick.now = 5000;
    CAVGSpeed timed;
    timed.AddSample(1280);
    timed.AddSample(1280);
    tick.now = 6000;
    // The count is read before CalculateSpeed, because the calculation starts a new interval and
    // clears it.
    EXPECT_EQ(timed.GetPacketCount(), 2u);   // 2 packets in 1 s
    EXPECT_EQ(timed.CalculateSpeed(), 20u);  // 2560 bytes in 1 s = 20 kbit/s
    EXPECT_EQ(timed.GetPacketCount(), 0u);   // the calculation cleared the count
    EXPECT_EQ(timed.CalculateSpeed(), 20u);  // no time passed: the rate stays

    // 1280 bytes in one second are 10 kbit/s; averaged equally with the initial rate 0 this gives
    // 5.
    CAVGSpeed smoothed(5);  // half the old rate, half the new
    smoothed.AddSample(1280);
    tick.now = 7000;
    EXPECT_EQ(smoothed.CalculateSpeed(), 5u);
}

TEST(UDTInsideParamTest, SpeedSlotsModeFlagsAndSkipTables) {
    CUDTInsideParam* param = CUDTInsideParam::GetInstance();
    ManualTick tick;
    TickScope scope(&tick);
    tick.now = 1000;
    CAVGSpeed meter;
    meter.AddSample(2560);
    param->SetSpeed(&meter, emSpeedAudioRecv);
    param->SetSpeed(&meter, static_cast<emSpeedType>(12));  // ignored
    tick.now = 2000;
    // Starting from 9 shows that the getter for the empty slot really writes zeros.
    unsigned rate = 9, packets = 9;
    param->GetAudioRecvSpeed(rate, packets);
    EXPECT_EQ(rate, 20u);
    EXPECT_EQ(packets, 1u);
    param->GetVideoRecvSpeed(rate, packets);  // no meter in this slot
    EXPECT_EQ(rate, 0u);
    EXPECT_EQ(packets, 0u);
    // The meter lives on this test's stack while the parameter object is shared, so the slot is
    // emptied before the meter is destroyed.
    param->SetSpeed(nullptr, emSpeedAudioRecv);

    param->ResetParam();
    param->SetUDTMode(1);
    EXPECT_TRUE(param->GetSendFastFlag());
    param->SetLostRateBeforeArq(5, 0, 0, 0);
    EXPECT_FALSE(param->GetSendFastFlag());  // loss reported: bit 0 no longer counts
    // Mode 5 sets bits 0 and 2. The loss reported above still disables bit 0, so the true result
    // comes from bit 2 alone.
    param->SetUDTMode(5);
    EXPECT_TRUE(param->GetSendFastFlag());  // bit 2
    param->ResetParam();
    EXPECT_FALSE(param->GetSendFastFlag());

    struct FixedRtt : CAVGRTT {
        uint32_t GetRTT() override { return 120; }
    } rtt;
    EXPECT_EQ(param->GetSendRTT(), 0u);
    param->SetSendRTT(&rtt);
    EXPECT_EQ(param->GetSendRTT(), 120u);
    // Clears the pointer to the local rtt object before it goes out of scope; without a source the
    // RTT reads 0.
    param->SetSendRTT(nullptr);
    EXPECT_EQ(param->GetSendRTT(), 0u);

    tagUDTSkipInfo rows[2] = {{100, 1, 2}, {200, 1, 3}};
    param->SetSkipInfoTable(rows, 2, 1);
    param->SetSkipInfoTable(nullptr, 2, 0);  // ignored
    EXPECT_EQ(param->GetSkipInfoTableLen(1), 2);
    EXPECT_EQ(param->GetSkipInfoTableLen(0), 0);
    EXPECT_EQ(param->GetSkipInfoTable(1)[1].TotalFrm, 3u);
}

TEST(VBufferTest, CopiesAppendsAndRefusesItsOwnData) {
    VBuffer buffer;
    ASSERT_TRUE(buffer.SetAllocBase(16));
    EXPECT_FALSE(buffer.SetAllocBase(0));
    const uint8_t bytes[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(buffer.CopyFrom(bytes, 5));
    EXPECT_EQ(buffer.GetCapacity(), 16u);
    EXPECT_FALSE(buffer.CopyFrom(buffer.GetData(), 3));  // its own data: unchanged
    EXPECT_EQ(buffer.GetLength(), 5u);
    std::vector<uint8_t> big(20, 9);
    // 5 + 20 = 25 bytes no longer fit into 16, and the capacity grows to the next multiple of the
    // allocation base, 32. The first five bytes must survive the growth.
    buffer.Append(big.data(), 20);
    EXPECT_EQ(buffer.GetLength(), 25u);
    EXPECT_EQ(buffer.GetCapacity(), 32u);
    EXPECT_EQ(std::memcmp(buffer.GetData(), bytes, 5), 0);
    EXPECT_EQ(buffer.GetData()[24], 9);
    uint8_t value = 0;
    // Index 25 is one past the last valid index, 24.
    EXPECT_FALSE(buffer.GetAt(25, value));
    EXPECT_TRUE(buffer.Resize(3));
    EXPECT_EQ(buffer.GetLength(), 3u);

    VBuffer copy(buffer);
    EXPECT_EQ(copy.Compare(buffer), 0);
    VBuffer shorter;
    shorter.CopyFrom(bytes, 2);
    EXPECT_LT(shorter.Compare(buffer), 0);  // a shorter equal prefix is less
    EXPECT_TRUE(buffer.CopyFrom(nullptr, 4));
    EXPECT_EQ(buffer.GetLength(), 0u);
}

TEST(UdtEventTest, WaitsTimeOutAndAutoResetConsumesTheSignal) {
    event_t* automatic = event_create(false, false);
    ASSERT_NE(automatic, nullptr);
    EXPECT_EQ(event_timedwait(automatic, 20), 1);
    event_set(automatic);
    EXPECT_EQ(event_timedwait(automatic, 20), 0);
    EXPECT_EQ(event_timedwait(automatic, 0), 1);  // the wait consumed it

    event_t* manual = event_create(true, true);
    EXPECT_EQ(event_wait(manual), 0);
    EXPECT_EQ(event_timedwait(manual, 0), 0);  // stays signalled
    event_reset(manual);
    // Sets the event from another thread while this one is normally already waiting. The 5000 ms
    // below are only an upper limit, as the wait ends with the signal.
    std::thread setter([&] {
        VSleep(10);
        event_set(manual);
    });
    EXPECT_EQ(event_timedwait(manual, 5000), 0);
    // Joined before event_destroy, because event_set may still be unlocking the mutex when the
    // waiter returns.
    setter.join();
    EXPECT_EQ(event_timedwait(nullptr, 1), -1);
    event_destroy(manual);
    event_destroy(automatic);
}

// Global because UDTLogFunction is a plain function pointer and carries no context. It has no
// lock, so the test reads it only after StopThread.
std::vector<std::string> g_lines;

void CaptureLog(int level, const char* tag, const char*, int, const char*, const char* format,
                va_list arguments) {
    char text[256];
    // Expands the arguments at once, since the va_list is valid only during the call; text beyond
    // 255 characters is cut.
    std::vsnprintf(text, sizeof(text), format, arguments);
    g_lines.push_back(std::to_string(level) + "|" + tag + "|" + text);
}

class HostTimers : public IUDTSendEventCallBack {
public:
    bool UDTSendDataToNet(uint8_t*, unsigned) override { return true; }
    bool UDTSetTimer(unsigned intervalMs, unsigned id) override {
        armed.emplace_back(intervalMs, id);
        return true;
    }
    bool UDTKillTimer(unsigned id) override {
        killed.push_back(id);
        return true;
    }
    std::vector<std::pair<unsigned, unsigned>> armed;
    std::vector<unsigned> killed;
};

// Makes the protected OnTimer callback visible by recording the ids it receives.
class CountingTimer : public VXPTimer {
public:
    using VXPTimer::VXPTimer;
    std::vector<unsigned> fired;

protected:
    void OnTimer(unsigned id) override { fired.push_back(id); }
};

class FlagThread : public VThread {
public:
    // Stopped here and not left to the base destructor: by then ran and this Run override would be
    // gone while the thread could still use them.
    ~FlagThread() override { StopThread(); }
    std::atomic<bool> ran{false};

protected:
    void Run() override { ran = true; }
};

TEST(UdtRuntimeTest, LogTimersAndThreadsGoThroughTheHost) {
    g_lines.clear();
    SetLogFunction(&CaptureLog);
    HostTimers host;
    CountingTimer timer(&host);
    EXPECT_TRUE(timer.SetTimer(100, 1001));
    EXPECT_TRUE(timer.KillTimer(1001));
    // The id 1003 was not armed before, so this shows that a host tick is passed to OnTimer
    // whatever SetTimer did.
    timer.UDTOnTimer(1003);
    EXPECT_EQ(host.armed, (std::vector<std::pair<unsigned, unsigned>>{{100, 1001}}));
    EXPECT_EQ(host.killed, std::vector<unsigned>{1001});
    EXPECT_EQ(timer.fired, std::vector<unsigned>{1003});
    CountingTimer orphan(nullptr);
    EXPECT_FALSE(orphan.SetTimer(20, 1));

    FlagThread thread;
    ASSERT_TRUE(thread.StartThread());
    EXPECT_FALSE(thread.StartThread());  // already started
    thread.StopThread();
    EXPECT_TRUE(thread.ran.load());

    // Only the first two lines and the last are fixed; the check leaves room for other lines
    // between them and guards the indexing below.
    ASSERT_GE(g_lines.size(), 3u);
    EXPECT_EQ(g_lines[0], "2|VTimer|VXPTimer ms:100, id:1001");
    EXPECT_EQ(g_lines[1], "2|VTimer|VXPTimer id:1001");
    EXPECT_EQ(g_lines.back(), "2|VThread|VThread run end");
    // Removes the capture function so that later tests do not write into g_lines; the line logged
    // next must leave its size unchanged.
    SetLogFunction(nullptr);
    const size_t before = g_lines.size();
    UDT_LOG(1, "AVGUDT", "silent");
    EXPECT_EQ(g_lines.size(), before);
}

}  // namespace
