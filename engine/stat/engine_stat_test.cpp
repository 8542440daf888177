/*
 * Exercises the engine statistics object through its calls and its record fields, using a clock, a
 * log sink, an audio unit and network nodes that the tests control. The object comes from
 * GetEngineStatInstance and outlives each test, so the fixture puts back its links, clock and
 * defaults before each one. A test moves time by adding to g_nowMs, drives the object, then checks
 * return values, fields, captured log lines or the formatted status text. The status text is empty
 * until m_bEnableStatText is set, and LoadDefaultConfig switches it off again.
 */
#include "engine/stat/engine_stat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/device/audio_unit_generic_impl.h"
#include "engine/os/zoft_log.h"

namespace TE {
namespace {

// Milliseconds returned by FakeTick. Tests advance it by hand, so elapsed times are exact and
// nothing sleeps.
uint64_t g_nowMs = 0;
uint64_t FakeTick() {
    return g_nowMs;
}

// Guards g_log between the log callback that appends to it and the searches in LogContains.
std::mutex g_logMutex;
std::vector<std::string> g_log;
void CaptureLog(int, const char*, const char* text) {
    std::lock_guard guard(g_logMutex);
    g_log.emplace_back(text);
}

// Looks for needle inside one captured entry at a time, so text split over two log calls is not
// found. Entries pile up until the next SetUp, so a match means the message was logged at some
// point in the test, not necessarily by the latest call.
bool LogContains(const std::string& needle) {
    std::lock_guard guard(g_logMutex);
    for (const std::string& line : g_log) {
        if (line.find(needle) != std::string::npos) return true;
    }
    return false;
}

// Returns fixed values that the status text test can recognise: subtype 7 in "delay:0ms 7_", nAU 3
// in "AU:3" and nMaxInPeak 1234 in "MaxCapMeter 1234".
class FakeAudioUnit : public AudioUnitGenericImpl {
public:
    int GetScene() override { return m_nScene; }
    int getCapPlayDelay() override { return 0; }
    uint32_t GetIOsubtype() override { return 7; }
    const char* GetMode() override { return ""; }
    const char* GetTips() override { return ""; }
    // Sets two fields and leaves the others as the caller passed them.
    int getDevState(iOSDevStat_t* out) override {
        out->nAU = 3;
        out->nMaxInPeak = 1234;
        return 0;
    }
    int m_nScene = eZoftGameMoba;
};

// Remembers the report point it is given, so a test can preset the previous report and then see
// whether formatting the status text moved it.
class FakeNetNode : public CZOFTStatNetNode {
public:
    long GetTotalAudCnt() override { return m_nTotal; }
    void GetReportPoint(uint32_t* tickMs, long* count) override {
        *tickMs = m_nTick;
        *count = m_nCount;
    }
    void SetReportPoint(uint32_t tickMs, long count) override {
        m_nTick = tickMs;
        m_nCount = count;
    }
    // Reports the buffer's capacity, 256, not the length of a text. The node keeps ownership of
    // the buffer.
    char* GetStatText(int* size) override {
        *size = sizeof(m_text);
        return m_text;
    }
    long m_nTotal = 0;
    uint32_t m_nTick = 0;
    long m_nCount = 0;
    char m_text[256] = {};
};

// The has_slots base is what lets a signal connect to this object; its destructor drops the
// connection, which matters because the statistics object outlives a receiver local to a test.
class PlayDelayReceiver : public has_slots {
public:
    void OnPlayDelay(int ms) { m_values.push_back(ms); }
    std::vector<int> m_values;
};

class EngineStatTest : public ::testing::Test {
protected:
    // The fake clock goes in before LoadDefaultConfig, so any time read during the reset is the
    // test's. The log is cleared last, so that messages from the setup itself cannot satisfy a
    // later LogContains.
    void SetUp() override {
        g_nowMs = 1000000;
        CZOFTExtLog::SetLogMethodEx(&CaptureLog);
        m_pStat = CZOFTEngineStat::GetEngineStatInstance();
        m_pStat->SetTickFunc(&FakeTick);
        m_pStat->SetAudioUnit(nullptr);
        m_pStat->SetNetSinkNode(nullptr);
        m_pStat->SetNetSrcNode(nullptr);
        m_pStat->SetPrepNode(nullptr);
        m_pStat->LoadDefaultConfig();
        std::lock_guard guard(g_logMutex);
        g_log.clear();
    }
    // The fake unit and nodes are locals of the test bodies and are already destroyed here, so the
    // links to them must be cut before anything reads the statistics again.
    void TearDown() override {
        m_pStat->SetTickFunc(nullptr);
        m_pStat->SetAudioUnit(nullptr);
        m_pStat->SetNetSinkNode(nullptr);
        CZOFTExtLog::SetLogMethodEx(nullptr);
    }
    // The buffer is filled with 'x' first, so the length check holds only if the call wrote its
    // own terminator exactly at the returned length. Callers must set m_bEnableStatText beforehand
    // or they get an empty string.
    std::string StatText() {
        std::vector<char> buf(8192, 'x');
        const int len = m_pStat->getAudioEngineStat(buf.data(), static_cast<int>(buf.size()));
        EXPECT_EQ(len, static_cast<int>(std::strlen(buf.data())));
        return std::string(buf.data());
    }

    // Borrowed from GetEngineStatInstance, so the fixture does not delete it.
    CZOFTEngineStat* m_pStat = nullptr;
};

TEST_F(EngineStatTest, RecvMixStrmCntAcceptsOneToTwentyUntilGraphCreated) {
    EXPECT_EQ(m_pStat->getRecvMixStrmCnt(), 6);
    struct Case {
        int n;
        int expected;
    };
    // 21 and above would overrun the 20 decoding slots and the mixer's pins.
    for (const Case c : {Case{0, -1}, Case{-3, -1}, Case{21, -1}, Case{1000, -1}, Case{1, 0}, Case{20, 0}}) {
        // A refused value must leave the count as it was. The refusals run while it is 6; the
        // accepted 1 and 20 come last, which is why 20 is the count expected after the loop.
        const int before = m_pStat->getRecvMixStrmCnt();
        EXPECT_EQ(m_pStat->setRecvMixStrmCnt(c.n), c.expected) << c.n;
        EXPECT_EQ(m_pStat->getRecvMixStrmCnt(), c.expected == 0 ? c.n : before) << c.n;
    }
    // Once a graph exists even a value in range, 4, is refused. LoadDefaultConfig assigns a fresh
    // record, which clears this flag and lets the same call succeed.
    m_pStat->m_bTopoCreated = true;
    EXPECT_EQ(m_pStat->setRecvMixStrmCnt(4), -1);
    EXPECT_TRUE(LogContains("[Error]setRecvMixStrmCnt Failed,Because QTTopo is Created\n"));
    EXPECT_EQ(m_pStat->getRecvMixStrmCnt(), 20);
    m_pStat->LoadDefaultConfig();
    EXPECT_EQ(m_pStat->setRecvMixStrmCnt(4), 0);
}

TEST_F(EngineStatTest, SettersRefuseOutOfRangeValues) {
    EXPECT_EQ(m_pStat->setSpeakerStreamType(3), -1);
    EXPECT_EQ(m_pStat->setSpeakerStreamType(-1), -1);
    EXPECT_TRUE(LogContains("[Info]setSpeakerStreamType wrong param: 3"));
    EXPECT_EQ(m_pStat->setSpeakerStreamType(2), 0);
    EXPECT_EQ(m_pStat->m_nSpeakerStreamType, 2);
    // No audio unit is linked here, and the delay then reads 60 ms.
    EXPECT_EQ(m_pStat->getCapPlayDelay(), 60);
}

TEST_F(EngineStatTest, StatusTextNeedsSwitchAndRoomForWholeText) {
    char small[64];
    // Filling with 'x' shows that the whole buffer is zeroed on failure, not just its first byte.
    std::memset(small, 'x', sizeof(small));
    EXPECT_EQ(m_pStat->getAudioEngineStat(small, sizeof(small)), 0);  // switch still off
    EXPECT_TRUE(std::all_of(small, small + sizeof(small), [](char c) { return c == 0; }));

    m_pStat->m_bEnableStatText = true;
    std::memset(small, 'x', sizeof(small));
    // A text that does not fit is not cut short: the result is 0 and the buffer is all zero.
    EXPECT_EQ(m_pStat->getAudioEngineStat(small, sizeof(small)), 0);  // text longer than 64
    EXPECT_TRUE(std::all_of(small, small + sizeof(small), [](char c) { return c == 0; }));
    EXPECT_EQ(m_pStat->getAudioEngineStat(nullptr, 100), 0);

    const std::string text = StatText();
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the text begins with this header.
    EXPECT_EQ(text.rfind("V:ZOFT_1.0.0 State:E_UNKOWN lowmach:N  RvMixCnt:6 \n_\n", 0), 0u) << text;
    EXPECT_NE(
        text.find("outDev:Speaker InDev:NA exSetoutDev:NA \nRCRvNS:On  NdReJt:Off ForceVpioVol:0 bypass:1\n"),
        std::string::npos);
    EXPECT_NE(text.find("\nMIX :    -1,-1,Server mixer: N\n"), std::string::npos) << text;
    EXPECT_NE(text.find("HardwareAEC:ON  ExSetAEC   :-1 \n"), std::string::npos) << text;
    EXPECT_NE(text.find("PrepIn:0 AuxIn:0 ECIn_0:0 ECIn_1:0 ms"), std::string::npos);
    EXPECT_NE(text.find("BufStatistic:\nPFnd 0    Least   0   "), std::string::npos);
    // With no active slot, and accompaniment and recording at their defaults, both sections are
    // left out altogether.
    EXPECT_EQ(text.find("DEC"), std::string::npos);
    EXPECT_EQ(text.find("KAccompanyState"), std::string::npos);
}

// The main block's timing line carries the play delay and CAP and nothing between them; the played
// age and the send delay (the capture chain's and the encoder's look-ahead) go on a line of their own
// after the device block, which ends the text.
TEST_F(EngineStatTest, AgeAndSendDelayFollowTheTextOnALineOfTheirOwn) {
    m_pStat->m_bEnableStatText = true;
    m_pStat->SetPlayDelay(40);
    m_pStat->m_nPlayedAgeMs = 123;
    m_pStat->m_nCapDspDelayMs = 15;
    m_pStat->m_nEncLookaheadMs = 7;
    const std::string text = StatText();
    EXPECT_NE(text.find(" Mix:On PLAY:40 CAP:0 E:0 Ref:0 A:"), std::string::npos) << text;
    // SEND is the sum of the capture chain's 15 ms and the encoder's 7 ms, so 22; AGE is printed
    // as it was set.
    const std::string tail = "MaxCapMeter 0\nAGE:123 SEND:22\n";
    // Has to stop the test on failure: with a shorter text the unsigned subtraction below would
    // wrap and substr would throw.
    ASSERT_GE(text.size(), tail.size());
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail) << text;
}

TEST_F(EngineStatTest, StatusTextListsActiveChannelsNetworkCountsAndDevice) {
    m_pStat->m_bEnableStatText = true;
    FakeAudioUnit unit;
    FakeNetNode sink;
    m_pStat->SetAudioUnit(&unit);
    m_pStat->SetNetSinkNode(&sink);
    // The slot index shows up in the text as "DEC3", while the report arrays are filled in listing
    // order, so this slot's codec is found at m_reportCodec[0].
    m_pStat->addDeleteDecChannel(3, true, 0x100000002ull);
    m_pStat->m_decSlots[3].nCodec = 4129;
    m_pStat->m_decSlots[3].nValA = 48000;
    m_pStat->m_decSlots[3].nValB = 2;
    m_pStat->m_nAccompanyState = 1;
    m_pStat->m_bRecordMic = true;
    // Presets the previous report to 1500 ms ago at a count of 4. With a total of 14 the cycle
    // count is 14 - 4 = 10.
    sink.m_nTick = static_cast<uint32_t>(g_nowMs - 1500);
    sink.m_nCount = 4;
    sink.m_nTotal = 14;

    const std::string text = StatText();
    EXPECT_NE(text.find("DEC3:    OPUS 48000,2\n"), std::string::npos) << text;
    EXPECT_NE(text.find("NetSend : TotalAudCnt: 14     Last(1500 ms)Cycle: 10   \n"), std::string::npos)
        << text;
    // Formatting the text has a side effect: it moves the node's report point to the current total
    // and time, so the next text counts from 14.
    EXPECT_EQ(sink.m_nCount, 14);
    EXPECT_EQ(sink.m_nTick, static_cast<uint32_t>(g_nowMs));
    // The record state is still None; the flags alone fill the brackets, with Mic set and the
    // other two places empty.
    EXPECT_NE(
        text.find("\nKAccompanyState: Start State[EnableSend,EnablePlay]\nKRecordState: None Record[Mic,,]"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("delay:0ms 7_\n"), std::string::npos);
    EXPECT_NE(text.find("AU:3,Mode:0"), std::string::npos);
    EXPECT_NE(text.find("MaxCapMeter 1234\n"), std::string::npos);
    EXPECT_EQ(m_pStat->m_nDecListed, 1);
    EXPECT_EQ(m_pStat->m_reportCodec[0], 4129);
}

TEST_F(EngineStatTest, DefaultsDropTheNodeLinks) {
    // The nodes go with the graph when a facade is destroyed; the reset that follows must not
    // leave the status text reading them.
    m_pStat->m_bEnableStatText = true;
    FakeNetNode sink;
    FakeNetNode src;
    m_pStat->SetNetSinkNode(&sink);
    m_pStat->SetNetSrcNode(&src);
    sink.m_nTotal = 14;
    m_pStat->LoadDefaultConfig();
    // The reset turned the switch off. Without this line the text would be empty and the two
    // searches below would pass without proving anything.
    m_pStat->m_bEnableStatText = true;
    const std::string text = StatText();
    EXPECT_EQ(text.find("NetSend"), std::string::npos) << text;
    EXPECT_EQ(text.find("NetRecv"), std::string::npos) << text;
    // Had the sink still been linked, formatting would have moved its report point from 0 to 14.
    EXPECT_EQ(sink.m_nCount, 0);
}

TEST_F(EngineStatTest, MicOpenTimeUsesTheClock) {
    m_pStat->onReportMicStat(true);
    g_nowMs += 2500;
    // 2500 ms is given as 2 because the fraction of a second is dropped.
    EXPECT_EQ(m_pStat->getMicOpenTotalTime(), 2u);  // still on: counts the running period
    m_pStat->onReportMicStat(false);
    EXPECT_EQ(m_pStat->getMicOpenTotalTime(), 2u);
    EXPECT_TRUE(LogContains("[Warning]Mic State From On To Off Spent 2500 ms\n"));
    g_nowMs += 10000;
    EXPECT_EQ(m_pStat->getMicOpenTotalTime(), 2u);  // off time is not counted
    m_pStat->onReportMicStat(true);
    g_nowMs += 600;
    m_pStat->onReportMicStat(false);
    // Periods add up in milliseconds before the conversion: 2500 + 600 = 3100 ms gives 3. Rounding
    // each period down first would give 2.
    EXPECT_EQ(m_pStat->getMicOpenTotalTime(), 3u);
}

TEST_F(EngineStatTest, SendDynamicVolumeExpiresAfter200Ms) {
    m_pStat->SetSendDynamicVolume(7);
    // Exactly 200 ms is still fresh; the extra millisecond below makes the value expire.
    g_nowMs += 200;
    EXPECT_EQ(m_pStat->GetSendDynamicVolume(), 7);
    g_nowMs += 1;
    EXPECT_EQ(m_pStat->GetSendDynamicVolume(), 0);
}

TEST_F(EngineStatTest, DecodingSlotsByMember) {
    // The high half is 5 and the low half 9, and the lookups below take the low half first: (9,
    // 5).
    const uint64_t uid = 0x0000000500000009ull;
    // Slots run from 0 to 19, so 20 is the first bad index. It is logged and no slot is taken, so
    // the lookups that follow find no such member.
    m_pStat->addDeleteDecChannel(20, true, uid);
    EXPECT_TRUE(LogContains("[addDeleteDecChannel], WRONG nChIdex!!,nChIdex: 20"));
    uint32_t capTs = 0, sysTs = 0;
    EXPECT_EQ(m_pStat->getAudioSynChroInfoReport(9, 5, &capTs, &sysTs), -1);
    EXPECT_EQ(m_pStat->GetDynamicVolume(9, 5), -1);

    m_pStat->addDeleteDecChannel(19, true, uid);
    m_pStat->m_decSlots[19].nLastPlayMeCapTimeStamp = 11;
    m_pStat->m_decSlots[19].nLastPlaySysTimeStamp = 22;
    m_pStat->m_decSlots[19].nDynamicVolume = 40;
    EXPECT_EQ(m_pStat->getAudioSynChroInfoReport(9, 5, &capTs, &sysTs), 0);
    EXPECT_EQ(capTs, 11u);
    EXPECT_EQ(sysTs, 22u);
    EXPECT_EQ(m_pStat->GetDynamicVolume(9, 5), 40);
    // A null output pointer is refused even though the member's slot is active.
    EXPECT_EQ(m_pStat->getAudioSynChroInfoReport(9, 5, nullptr, &sysTs), -1);

    m_pStat->addDeleteDecChannel(19, false, uid);
    EXPECT_EQ(m_pStat->m_decSlots[19].llUid, 0u);
    EXPECT_EQ(m_pStat->GetDynamicVolume(9, 5), -1);
    // The next member in that slot starts silent, not at the level its predecessor left.
    m_pStat->addDeleteDecChannel(19, true, 7);
    EXPECT_EQ(m_pStat->GetDynamicVolume(7, 0), 0);
}

// An end of stream stops only its member's slot; a packet stamped after it resumes the slot, one
// stamped at or before it (wrapping) does not; a slot entered anew receives. The resume skips its
// lock while no slot is stopped, so every way a slot stops or restarts must be seen by it.
TEST_F(EngineStatTest, EndOfStreamStopsAndALaterPacketResumesTheMembersSlot) {
    const uint64_t a = 0x0000000100000002ull, b = 0x0000000300000004ull;
    m_pStat->addDeleteDecChannel(2, true, a);
    m_pStat->addDeleteDecChannel(5, true, b);
    // Nothing is stopped yet, so this must change nothing.
    m_pStat->resumeRecv(a, 10);
    EXPECT_TRUE(m_pStat->m_decSlots[2].bReceiving);
    m_pStat->setRecvStopped(a, 0xFFFFFF00u);
    EXPECT_FALSE(m_pStat->m_decSlots[2].bReceiving);
    EXPECT_TRUE(m_pStat->m_decSlots[5].bReceiving);
    // This stamp is later than a's end of stream, yet it must not wake a, because the packet
    // belongs to b.
    m_pStat->resumeRecv(b, 0xFFFFFFF0u);  // the other member's packet
    m_pStat->resumeRecv(a, 0xFFFFFF00u);  // not later than the end
    EXPECT_FALSE(m_pStat->m_decSlots[2].bReceiving);
    // In 32-bit arithmetic 5 - 0xFFFFFF00 is 261, a small step forward, so the packet counts as
    // later although its stamp is the smaller number.
    m_pStat->resumeRecv(a, 5);  // later across the wrap
    EXPECT_TRUE(m_pStat->m_decSlots[2].bReceiving);
    // Stopped twice, resumed once each; a stopped slot left and entered again receives, and the
    // next stop after that still takes effect and is still resumed.
    m_pStat->setRecvStopped(a, 100);
    m_pStat->setRecvStopped(b, 100);
    // Resuming b must not make the resume believe that nothing is stopped, since a still is.
    m_pStat->resumeRecv(b, 101);
    EXPECT_TRUE(m_pStat->m_decSlots[5].bReceiving);
    EXPECT_FALSE(m_pStat->m_decSlots[2].bReceiving);
    m_pStat->addDeleteDecChannel(2, false, a);
    m_pStat->addDeleteDecChannel(2, true, a);
    EXPECT_TRUE(m_pStat->m_decSlots[2].bReceiving);
    m_pStat->setRecvStopped(a, 200);
    m_pStat->resumeRecv(a, 201);
    EXPECT_TRUE(m_pStat->m_decSlots[2].bReceiving);
    m_pStat->setRecvStopped(b, 300);
    // The reset happens while b is stopped. The stop at 400 and the resume at 401 then show that
    // the lock-skipping check still agrees with the slots.
    m_pStat->LoadDefaultConfig();  // every slot starts over receiving
    m_pStat->addDeleteDecChannel(5, true, b);
    m_pStat->setRecvStopped(b, 400);
    m_pStat->resumeRecv(b, 401);
    EXPECT_TRUE(m_pStat->m_decSlots[5].bReceiving);
}

TEST_F(EngineStatTest, RunStateGuardsHeadsetAndDeviceErrors) {
    // Route 3 counts as a headset.
    m_pStat->m_nOutRoute = 3;
    m_pStat->OnReportEngineRunState(E_START);
    EXPECT_TRUE(LogContains("[EngineStateSwitch] E_UNKOWN to E_START \n"));
    EXPECT_TRUE(CZOFTEngineStat::isHeadSetOn());
    m_pStat->onReportDeviceErrorCode(5);
    EXPECT_EQ(m_pStat->m_nDeviceErrCode, 5);

    m_pStat->OnReportEngineRunState(E_DESTROY);
    // The route is still 3; it is the destroyed run state that makes the answer false.
    EXPECT_FALSE(CZOFTEngineStat::isHeadSetOn());
    m_pStat->onReportDeviceErrorCode(9);
    // A device error reported after the destroy is ignored, so the earlier 5 stays.
    EXPECT_EQ(m_pStat->m_nDeviceErrCode, 5);
}

TEST_F(EngineStatTest, MetersFormatsAndSignals) {
    m_pStat->onReportDevMeter(5, static_cast<short>(-20));
    m_pStat->onReportDevMeter(5, static_cast<short>(-30));
    // The maximum is stored with 100000 added, which lets an unsigned field hold negative meters:
    // -20 becomes 99980, and -30, as 99970, does not replace it.
    EXPECT_EQ(m_pStat->m_nMaxCapMeter, 99980u);
    EXPECT_TRUE(LogContains(" FirstCapMeter -20\n"));
    short five[5] = {1, 2, 3, 4, 5};
    m_pStat->onReportDevMeter(6, five);
    EXPECT_EQ(m_pStat->RndMeterHistory().values[4], 5);
    m_pStat->onReportDevMeter(6, nullptr);
    EXPECT_TRUE(LogContains("[onReportDevMeter] Val == NULL"));

    m_pStat->onReportPCMStrmType(5, 48000, 2);
    // The unknown stream type is logged and leaves the capture format reported just before
    // untouched.
    m_pStat->onReportPCMStrmType(9, 8000, 1);
    EXPECT_EQ(m_pStat->m_nCapSr, 48000);
    EXPECT_TRUE(LogContains("onReportPCMStrmType Wrong pcm strmtype"));

    PlayDelayReceiver receiver;
    m_pStat->m_sigPlayDelay.connect(&receiver, &PlayDelayReceiver::OnPlayDelay);
    m_pStat->m_nJitterDelay = 40;
    // The reported 20 ms is added to the jitter delay of 40, and the sum of 60 is both signalled
    // and stored.
    m_pStat->onReportPlayDelayRTS(20);
    EXPECT_EQ(receiver.m_values, std::vector<int>{60});
    EXPECT_EQ(m_pStat->m_nPlayDelay, 60);

    m_pStat->OnReportCurrentScene(eZoftGamePlayback);
    EXPECT_FALSE(m_pStat->m_bSceneChanged);
    m_pStat->OnReportCurrentScene(eZoftGameMoba);
    EXPECT_TRUE(m_pStat->m_bSceneChanged);
}

TEST_F(EngineStatTest, DeviceStateAndInfoComeFromTheAudioUnit) {
    DevStat_t dev;
    // A fill of 0xff shows that the block is cleared even when the call returns -1.
    std::memset(&dev, 0xff, sizeof(dev));
    EXPECT_EQ(m_pStat->getDevState(&dev), -1);  // no device layer yet
    EXPECT_EQ(dev.nAU, 0u);
    EXPECT_EQ(m_pStat->getDevState(nullptr), -1);

    FakeAudioUnit unit;
    unit.m_nScene = eZoftMediaPlayback;
    m_pStat->SetAudioUnit(&unit);
    EXPECT_EQ(m_pStat->getDevState(&dev), 0);
    EXPECT_EQ(dev.nAU, 3u);

    tagAudioEngineStat_t info{};
    m_pStat->onReportSpeakerStat(true);
    EXPECT_EQ(m_pStat->getAudioEngineInfo(&info), 0);
    // The scene is the one the linked unit reports, not the record's default.
    EXPECT_EQ(info.nScene, eZoftMediaPlayback);
    // Only the speaker has been reported on, which gives 2.
    EXPECT_EQ(info.nSwitch, 2u);
    EXPECT_EQ(info.nOutRoute, 2);
    EXPECT_EQ(m_pStat->getAudioEngineInfo(nullptr), -1);
}

}  // namespace
}  // namespace TE
