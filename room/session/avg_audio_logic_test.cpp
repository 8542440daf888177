/*
 * Tests the audio logic on a CMultiMediaEngine bridge that sits on a fake engine, and tests the
 * capability blob decoder by itself. The fixture builds the engine, bridge, session proxy,
 * recording sink and a logic whose timer is fired by hand, and TearDown releases them. A typical
 * test calls the logic, lets DrainWorker finish the posted work, and then compares the calls
 * recorded by the fake with the events taken from the sink. Results can be planted in the fake's
 * fields before a call, and DropBridge removes the bridge to check the fallback answers.
 */
#include "room/session/avg_audio_logic.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "room/protocol/ability_option.h"
#include "room/protocol/report_control_records.h"
#include "room/session/avg_audio_logic_test_util.h"
#include "room/session/fake_zoft_front_ends_test_util.h"
#include "room/session/me_audio_stat.h"
#include "runtime/bin/bi_bundle.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/av_context_info.h"

namespace korvane::av {
namespace {

using testing::DrainWorker;
using testing::FakeSession;
using testing::FakeZoftEngineWithFrontEnds;
using testing::FakeZoftFactory;
using testing::ManualTimerAudioLogic;
using testing::RecordingAudioSink;

using Bytes = std::vector<uint8_t>;

// A capability blob: begin mark, version, the entries' bytes, end mark.
Bytes Blob(uint16_t version, const std::vector<Bytes>& entries, uint32_t end = kAudioCapEndMark) {
    // The begin mark and the version go high byte first. Marks and version take 4 + 2 + 4 = 10
    // bytes, so a blob with no entries has size 10 and each version-1 entry adds 10 more.
    Bytes b = {0x87, 0x65, 0x43, 0x21, static_cast<uint8_t>(version >> 8), static_cast<uint8_t>(version)};
    for (const Bytes& e : entries) b.insert(b.end(), e.begin(), e.end());
    // Shifts of 24, 16, 8 and 0 write the end mark from its highest byte down.
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<uint8_t>(end >> shift));
    return b;
}
// A version-1 entry: codec, min, max, typical (each / 10), flags byte.
Bytes Entry1(uint16_t codec, uint16_t min, uint16_t max, uint16_t typical, uint8_t flags) {
    // Each 16-bit value is split high byte first, and a zero byte comes before the flags, which
    // makes 10 bytes. Rates are in tens, so a minimum of 10 is decoded as 100.
    return {static_cast<uint8_t>(codec >> 8),
            static_cast<uint8_t>(codec),
            static_cast<uint8_t>(min >> 8),
            static_cast<uint8_t>(min),
            static_cast<uint8_t>(max >> 8),
            static_cast<uint8_t>(max),
            static_cast<uint8_t>(typical >> 8),
            static_cast<uint8_t>(typical),
            0,
            flags};
}

// Gives the process an identity, so that the id "777" counts as the own one and any other id as
// another member's.
class SelfInfo : public AVContextInfo {
public:
    uint32_t sdkAppId() override { return 1; }
    std::string selfIdentifier() override { return "777"; }
    uint64_t selfTinyId() override { return 777; }
};

// The raw pointers are references the fixture gives back in TearDown. Tests that remove the bridge
// do it through DropBridge, which also clears the pointer so that it is not released twice.
class AudioLogicTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fake has to be installed before the bridge is created, so that the bridge gets this
        // engine.
        FakeZoftFactory::Install(&engine);
        // The blob the fake reports as its encoder ability; the FillAudioLimit test expects the
        // same bytes in the announced option.
        engine.encAbility = Blob(1, {Entry1(4, 10, 20, 30, 0x80), Entry1(5, 10, 20, 15, 0x01)});
        IMultiMediaEngine* created = nullptr;
        ASSERT_TRUE(CreateMultiMediaEngine("room", &created, 0, 0, 0, false));
        bridge = static_cast<CMultiMediaEngine*>(created);
        session = new FakeSession;
        proxy = new CRefObjectProxy<ICoreSession>(session);
        sink = new RecordingAudioSink;
        logic = new ManualTimerAudioLogic;
        ASSERT_TRUE(logic->Create(bridge, proxy, sink));
    }
    void TearDown() override {
        // Destroy comes first and the worker is drained after it, so that no posted work is left
        // to run on objects released below.
        logic->Destroy();
        DrainWorker();
        logic->Release();
        // Null after DropBridge, in which case the bridge was already uninitialised and released.
        if (bridge) {
            bridge->UnInitAudEngine();
            bridge->Release();
        }
        // The proxy is emptied before the session is released, so whoever still holds the proxy
        // finds no session instead of a freed one.
        proxy->SetObject(nullptr);
        proxy->Release();
        session->Release();
        sink->Release();
        // The helper is a singleton and outlives the test; both start categories are undone so
        // that the next test does not inherit a started engine.
        ZoftSingletonHelper::GetInstance()->uninitZoft(kStartEngineCategoryOther);
        ZoftSingletonHelper::GetInstance()->uninitZoft(kStartEngineCategoryRoom);
        AVContextInfo::SetInstance(nullptr);
    }
    // Initialises the engine through the logic (so the device controls exist) and forgets the calls.
    void InitEngine() {
        // The drain must come before the clearing, or calls the worker makes during initialisation
        // would turn up in the test's own recordings.
        logic->InitAudEngine();
        DrainWorker();
        engine.ClearCalls();
        engine.frontEnds.Clear();
        sink->Take();
    }
    void DropBridge() {
        // The logic answers as bridgeless after this, so the fixture's reference was the one that
        // kept the bridge alive.
        bridge->UnInitAudEngine();
        bridge->Release();
        bridge = nullptr;
    }

    // Being the first member, the capture is constructed before the engine and destroyed after it,
    // so log counts reach back to SetUp.
    testing::SdkLogCapture log;
    FakeZoftEngineWithFrontEnds engine;
    CMultiMediaEngine* bridge = nullptr;
    FakeSession* session = nullptr;
    CRefObjectProxy<ICoreSession>* proxy = nullptr;
    RecordingAudioSink* sink = nullptr;
    ManualTimerAudioLogic* logic = nullptr;
};

// Selection runs on the worker, so each step drains before it looks. The recordings are cleared
// between steps to show what a single update does.
TEST_F(AudioLogicTest, DevicesAreSelectedOnceAndReportedByName) {
    InitEngine();
    // A fresh logic selects the default microphone on the first update, after the chorus reset.
    logic->EnableAudioCapture(true);
    DrainWorker();
    // 4294967294 is 2^32 - 2, that is -2 read as an unsigned number; the playback part below sees
    // the same choice as -2.
    EXPECT_EQ(engine.frontEnds.Calls(),
              (std::vector<std::string>{"ChorusVocalBufferNeedReset", "mic.SelectDevice(4294967294)"}));
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"start \\audio\\mic 0"}));
    // A second update selects nothing; the scene follows the session's audio category each time.
    engine.frontEnds.Clear();
    logic->EnableAudioCapture(true);
    DrainWorker();
    EXPECT_EQ(engine.frontEnds.Calls(), (std::vector<std::string>{"ChorusVocalBufferNeedReset"}));
    // Two, one for each update: the clearing above emptied the front ends' list, not the engine's
    // own.
    EXPECT_EQ(engine.Count("SetScene(5)"), 2);
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"start \\audio\\mic 0"}));
    // An empty wanted id counts as off even with the device switch on.
    engine.frontEnds.Clear();
    logic->SetRecDeviceID(xp::strutf16(""), false);
    DrainWorker();
    EXPECT_EQ(engine.frontEnds.Calls(), (std::vector<std::string>{"ChorusVocalBufferNeedReset"}));
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"stop \\audio\\mic 0"}));

    // Playback: no chorus reset; the speaker is switched with the direction.
    engine.frontEnds.Clear();
    // A selection of 1 is planted so that the change to -2 proves a device was really selected.
    engine.speaker.selected = 1;
    logic->EnableAudioPlay(true);
    DrainWorker();
    EXPECT_TRUE(engine.frontEnds.Calls().empty());
    EXPECT_EQ(engine.speaker.selected, -2);
    EXPECT_EQ(engine.Count("EnableSpeaker(1)"), 1);
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"start \\audio\\player 0"}));
    // Force select makes every later update select again.
    logic->SetPlayDeviceID(xp::strutf16("0"), true);
    // Planted again: without the force flag this later update would leave the 1 in place.
    engine.speaker.selected = 1;
    logic->EnableAudioPlay(false);
    DrainWorker();
    EXPECT_EQ(engine.speaker.selected, -2);
    // Both calls are drained together and each one causes an update, hence two switches and two
    // stop events.
    EXPECT_EQ(engine.Count("EnableSpeaker(0)"), 2);
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"stop \\audio\\player 0", "stop \\audio\\player 0"}));
    // A named device is selected by its id.
    logic->SetPlayDeviceID(xp::strutf16("12"), false);
    DrainWorker();
    EXPECT_EQ(engine.speaker.selected, 1);
}

// Covers three scales: the stream volume, the device's hardware volume, and the measured level of
// a member.
TEST_F(AudioLogicTest, VolumesAreStoredUntilTheStreamRunsAndReadBackInPercent) {
    InitEngine();
    logic->SetRecVolumn(50);
    DrainWorker();
    // 50 percent of 65535 is 32767.5, cut to 32767. It is not written yet because the send stream
    // is off; the value is kept and can be read back.
    EXPECT_EQ(engine.frontEnds.Count("mic.SetVolume(32767)"), 0);
    uint32_t volume = 0;
    ASSERT_TRUE(logic->GetRecVolumn(&volume));
    EXPECT_EQ(volume, 50u);
    EXPECT_FALSE(logic->GetRecVolumn(nullptr));

    logic->EnableAudioSend(true);
    DrainWorker();
    EXPECT_EQ(engine.Count("EnableMic(1)"), 1);
    // Starting the stream writes the volume stored earlier, with no further SetRecVolumn.
    EXPECT_EQ(engine.frontEnds.Count("mic.SetVolume(32767)"), 1);
    logic->SetRecVolumn(100);
    logic->SetRecVolumn(0);
    DrainWorker();
    EXPECT_EQ(engine.frontEnds.Count("mic.SetVolume(65535)"), 1);
    EXPECT_EQ(engine.frontEnds.Count("mic.SetVolume(0)"), 1);

    // Device volume: 0 while the device is off, percent of the hardware value while on.
    engine.mic.hardwareVolume = 32767;
    // 99 is planted so that the 0 read below shows the output is written even while the device is
    // off.
    volume = 99;
    EXPECT_EQ(logic->GetRecDeviceVolumn(&volume), 0);
    EXPECT_EQ(volume, 0u);
    logic->SetRecDeviceVolumn(100);  // device off: nothing written
    logic->EnableAudioCapture(true);
    DrainWorker();
    EXPECT_EQ(logic->GetRecDeviceVolumn(&volume), 1);
    // 32767 of 65535 is 49.999 percent and must read as 50, so a plain truncating division will
    // not do here.
    EXPECT_EQ(volume, 50u);
    engine.mic.hardwareVolume = 65535;
    logic->GetRecDeviceVolumn(&volume);
    EXPECT_EQ(volume, 100u);
    logic->SetRecDeviceVolumn(100);
    DrainWorker();
    // Exactly one write: the same request made while the device was off was dropped, not kept for
    // later.
    EXPECT_EQ(engine.frontEnds.Count("mic.SetHardwareVolume(65535)"), 1);
    EXPECT_EQ(logic->GetRecDeviceVolumn(nullptr), 0);
    // A null output pointer is answered with 0 and leaves an assertion line in the log.
    EXPECT_GE(log.Count("AV_ASSERT_NO_MESSAGE Failed"), 1);

    // Another member's raw level 36863 is full scale.
    EXPECT_EQ(logic->GetDynamicVolume(36863), 100u);
    engine.sendLevel = 18431;
    // Id 0 reads the own send level. 18431 * 100 / 36863 is 49.99 and gives 49, so unlike the
    // device volume this scale truncates.
    EXPECT_EQ(logic->GetDynamicVolume(0), 49u);
    // A member the engine decodes no stream from (a silent one) reads 0, not the scaled -1.
    engine.withoutStream.insert(1002);
    EXPECT_EQ(logic->GetDynamicVolume(1002), 0u);
    // The fake uses the id as the raw level: 1003 * 100 / 36863 is 2.7, which reads as 2. Id 1002
    // would read 2 as well if it were not listed as having no stream.
    EXPECT_EQ(logic->GetDynamicVolume(1003), 2u);
}

// Two sources of stream parameters are compared: those built from the role's codec settings, and
// those of a push, which take over once one has arrived.
TEST_F(AudioLogicTest, StreamsApplyTheRoleParameterUntilAPushArrivesAndThePushedOneAfter) {
    InitEngine();
    tagAudParam codec;
    codec.dwCodec = 4105;
    codec.dwFs = 48000;
    codec.dwCh = 2;
    codec.dwDuration = 20;
    codec.dwBitrate = 24000;
    codec.dwAecFlag = 1;
    codec.dwVadFlag = 0x101;  // the byte fields take the low 8 bits
    codec.dwFecFlag = 1;
    codec.dwAudJitterMinDelayMs = 40;
    codec.dwAudJitterMaxMaxDelayMs = 800;
    codec.dwAudJitterMinMaxDelayMs = 400;
    EXPECT_FALSE(logic->SetAudioCodecParam(nullptr));
    ASSERT_TRUE(logic->SetAudioCodecParam(&codec));
    const tagMEAudParam built = logic->BuildSpeciAudParam();
    // The unary plus hands EXPECT_EQ a value instead of a reference to the field, and turns byte
    // fields into int so that a failure prints a number.
    EXPECT_EQ(+built.sampleRate, 48000u);
    EXPECT_EQ(+built.codecType, 4105u);
    EXPECT_EQ(+built.channels, 2u);
    EXPECT_EQ(+built.bitRate, 24000u);
    EXPECT_EQ(+built.packetSpan, 20u);
    // The 6 here and the 100 of jitterMax3 match nothing set above; they are supplied while the
    // parameter is built.
    EXPECT_EQ(+built.rsFirst, 6u);
    EXPECT_EQ(+built.aec, 1);
    EXPECT_EQ(+built.vad, 1);
    EXPECT_EQ(+built.rrStatistics, 1);
    EXPECT_EQ(+built.fecMergeMode, 1);
    EXPECT_EQ(+built.dtx, 0);
    EXPECT_EQ(+built.arqOn, 0);
    // The order changes on the way: jitterMax1 takes the 400 of the MinMax setting and jitterMax2
    // the 800 of the MaxMax one.
    EXPECT_EQ(+built.jitterMax1, 400u);
    EXPECT_EQ(+built.jitterMax2, 800u);
    EXPECT_EQ(+built.jitterMax3, 100u);
    EXPECT_EQ(+built.jitterMinDelay, 40u);
    uint32_t arq[8];
    // Copying the bytes makes no demand on the alignment of arq inside the structure.
    std::memcpy(arq, reinterpret_cast<const uint8_t*>(&built) + offsetof(tagMEAudParam, arq), sizeof arq);
    for (uint32_t v : arq) EXPECT_EQ(v, 0u);

    tagMEAudParam pushed;
    // Building the role's parameter does not count as a push, so there is nothing to hand out yet.
    EXPECT_FALSE(logic->GetPushAudioParam(&pushed));
    logic->EnableAudioSend(true);
    DrainWorker();
    EXPECT_EQ(log.Count("<==Before Received Audio QOS Push, Set AudParam By SpeciAudParam==>"), 1);
    EXPECT_EQ(engine.Count("EnableDTX(0)"), 1);

    tagAudioControl control;
    control.dwRSParam2 = 11;  // field 7
    control.dwRSParam1 = 22;  // field 8
    // The same value goes to two widths: arqMode is a byte and keeps 0xFF, while dwMode arrives in
    // field27 as the full 0x1FF.
    control.dwArqMode = 0x1FF;
    control.dwMode = 0x1FF;
    control.bDTX = 1;
    control.dwKth = 30;
    control.dwVar = 1234;
    // No drain follows: the checks below, including the engine's EnableDTX(1), expect the push to
    // be applied within this call.
    logic->OnRecvQosPush(&control);
    ASSERT_TRUE(logic->GetPushAudioParam(&pushed));
    EXPECT_EQ(+pushed.rsFirst, 22u);
    EXPECT_EQ(+pushed.rsSecond, 11u);
    EXPECT_EQ(+pushed.arqMode, 0xFF);
    EXPECT_EQ(+pushed.field27, 0x1FFu);
    EXPECT_EQ(+pushed.kalmanThreshold, 30u);
    std::memcpy(arq, reinterpret_cast<const uint8_t*>(&pushed) + offsetof(tagMEAudParam, arq), sizeof arq);
    // dwVar ends up as the first of the eight arq words, which were all zero in the role's
    // parameter.
    EXPECT_EQ(arq[0], 1234u);
    EXPECT_EQ(engine.Count("EnableDTX(1)"), 1);
    EXPECT_EQ(logic->GetKalmanThreshold(), 30u);
    logic->OnRecvQosPush(nullptr);  // logged and ignored

    logic->EnableAudioSend(false);
    logic->EnableAudioRecv(true);
    DrainWorker();
    // Still one line after two more stream changes, so the pushed parameter was used for them and
    // not the role's.
    EXPECT_EQ(log.Count("<==Before Received Audio QOS Push"), 1);
}

// Time moves only when the test calls OnTimer, so the number of silent ticks is exact.
TEST_F(AudioLogicTest, SpeakingCheckReportsBeginAndEndAndSkipsTheBlackList) {
    // kA needs more than 32 bits: 0x100000001 is 4294967297, and cutting it down anywhere would
    // show up as 1.
    constexpr uint64_t kA = 0x100000001ull, kB = 42;
    logic->SetCheckTimer(400, 3);
    DrainWorker();
    EXPECT_EQ(logic->armedInterval, 400u);
    logic->CheckUserAudio(kA);
    logic->CheckUserAudio(kA);
    // Hearing the member twice gives one event. The first bracket lists who began to speak and the
    // second who stopped.
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"switch [4294967297] [] [] []"}));
    EXPECT_TRUE(logic->IsUinSpeaking(kA));
    // Silent ticks 1 to 3 keep the member, the fourth reports it stopped.
    for (int tick = 0; tick < 3; ++tick) logic->OnTimer(0);
    EXPECT_TRUE(sink->Take().empty());
    // With an allowance of 3, the silent count passes the limit on the fourth tick.
    logic->OnTimer(0);
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"switch [] [4294967297] [] []"}));
    EXPECT_FALSE(logic->IsUinSpeaking(kA));

    // A listed member is neither heard nor counted; listing a speaking member leaves it to the timer.
    logic->CheckUserAudio(kA);
    sink->Take();
    logic->Blacklist_Add(kB);
    logic->Blacklist_Add(kB);
    // kA is already speaking when it is listed; it stays in the speaking set until the timer or a
    // stop removes it.
    logic->Blacklist_Add(kA);
    logic->CheckUserAudio(kB);
    EXPECT_TRUE(sink->Take().empty());
    EXPECT_FALSE(logic->IsUinSpeaking(kB));
    EXPECT_TRUE(logic->IsUinSpeaking(kA));
    bi_array* list = nullptr;
    ASSERT_TRUE(logic->Blacklist_GetAll(&list));
    // Two entries although kB was added twice, and in the order of adding, so kB comes first.
    ASSERT_EQ(list->get_size(), 2);
    uint64_t first = 0;
    list->get_uint64(0, &first);
    EXPECT_EQ(first, kB);
    // The list is handed over with a reference that the caller must release.
    list->Release();
    logic->Blacklist_Remove(kA);
    EXPECT_FALSE(logic->Blacklist_Exist(kA));
    EXPECT_TRUE(logic->Blacklist_Exist(kB));
    ASSERT_TRUE(logic->GetAllSpeakingUin(&list));
    EXPECT_EQ(list->get_size(), 1);
    list->Release();
    EXPECT_FALSE(logic->GetAllSpeakingUin(nullptr));

    // Stopping the check reports everybody still speaking; afterwards events are ignored.
    logic->SetCheckTimer(400, 0);
    DrainWorker();
    EXPECT_EQ(logic->armedInterval, 0u);
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"switch [] [4294967297] [] []"}));
    logic->CheckUserAudio(kA);
    EXPECT_TRUE(sink->Take().empty());
    // A zero interval stops it as well; with nobody speaking nothing is reported.
    logic->SetCheckTimer(400, 3);
    // Both calls are drained together and the later one decides, so the timer ends unarmed.
    logic->SetCheckTimer(0, 3);
    DrainWorker();
    EXPECT_EQ(logic->armedInterval, 0u);
    EXPECT_TRUE(sink->Take().empty());
}

// Own and foreign ids go through the same getters; what differs is where the answer comes from and
// whether it can expire.
TEST_F(AudioLogicTest, OtherMembersAccompanimentAgesWithTheCheckAndTheOwnComesFromTheEngine) {
    SelfInfo self;
    AVContextInfo::SetInstance(&self);
    engine.accompany.totalMs = 90000;
    engine.accompany.playedMs = 1500;
    // An allowance of 2 lets another member's entry live through two ticks without a new report;
    // the third removes it.
    logic->SetCheckTimer(400, 2);
    DrainWorker();
    logic->SetOtherAccompanyTimeByMs("12", 3000, 100);
    EXPECT_EQ(logic->GetAccompanyFileTotalTimeByMs("12"), 3000u);
    EXPECT_EQ(logic->GetAccompanyFileCurrentPlayedTimeByMs("12"), 100u);
    EXPECT_EQ(logic->GetAccompanyFileTotalTimeByMs("13"), 0u);
    // 777 is the own id in SelfInfo, so the engine's 90000 is returned without any entry having
    // been reported for it.
    EXPECT_EQ(logic->GetAccompanyFileTotalTimeByMs("777"), 90000u);
    EXPECT_EQ(logic->GetAccompanyFileCurrentPlayedTimeByMs("777"), 1500u);
    logic->OnTimer(0);
    logic->OnTimer(0);
    EXPECT_EQ(logic->GetAccompanyFileTotalTimeByMs("12"), 3000u);
    logic->OnTimer(0);
    EXPECT_EQ(logic->GetAccompanyFileTotalTimeByMs("12"), 0u);

    uint64_t stamp = 0;
    // With true as the last argument an unknown member is a failure. With false the call succeeds
    // for unknown member 6 and overwrites the 99 left in stamp.
    EXPECT_FALSE(logic->GetUserAudioStamp(5, stamp, true));
    logic->AudioStampAccount(5, 99);
    ASSERT_TRUE(logic->GetUserAudioStamp(5, stamp, true));
    EXPECT_EQ(stamp, 99u);
    EXPECT_TRUE(logic->GetUserAudioStamp(6, stamp, false));
    EXPECT_NE(stamp, 99u);
}

TEST(AudioCapabilityTest, DecodesEntriesAndRefusesBadBlobs) {
    // Version 1, two entries: 30 bytes.
    Bytes two = Blob(1, {Entry1(4, 10, 20, 30, 0xA5), Entry1(5, 1, 2, 0, 0x5A)});
    // 6 bytes of begin mark and version, two entries of 10 and an end mark of 4 make 30.
    ASSERT_EQ(two.size(), 30u);
    TAudioLimit limit;
    ASSERT_TRUE(AudioCapabilityDec(two.data(), 30, &limit));
    EXPECT_EQ(limit.version, 1u);
    ASSERT_EQ(limit.count, 2);
    EXPECT_EQ(limit.entries[0].codecType, 4u);
    // Rates are carried divided by ten, so 10 and 20 come out as 100 and 200.
    EXPECT_EQ(limit.entries[0].minRate, 100u);
    EXPECT_EQ(limit.entries[0].maxRate, 200u);
    EXPECT_EQ(limit.entries[0].typicalRate, 200u);  // 300 lowered to the maximum
    EXPECT_EQ(limit.entries[1].typicalRate, 10u);   // 0 raised to the minimum
    // 0xA5 = DTX, codec FEC, bit 2, complexity.
    EXPECT_EQ(limit.entries[0].dtx, 1);
    EXPECT_EQ(limit.entries[0].rs, 0);
    EXPECT_EQ(limit.entries[0].codecFec, 1);
    EXPECT_EQ(limit.entries[0].flagBit2, 1);
    EXPECT_EQ(limit.entries[0].complexity, 1);
    // 0x5A is the bitwise complement of 0xA5, so the four flags that are clear in the first entry
    // are set in this one. Between them the two entries test each of the eight bits.
    EXPECT_EQ(limit.entries[1].rs, 1);
    EXPECT_EQ(limit.entries[1].fecMerge, 1);
    EXPECT_EQ(limit.entries[1].energyReport, 1);
    EXPECT_EQ(limit.entries[1].bandWidth, 1);

    // Version 2 entries carry a second flags byte.
    Bytes v2entry = Entry1(9, 1, 3, 2, 0);
    // Two more bytes make the entry 12 long, so the blob has 6 + 12 + 4 = 22 bytes, the length
    // passed below. 0xE0 sets the top three bits, one for each flag checked.
    v2entry.push_back(0);
    v2entry.push_back(0xE0);
    TAudioLimit limit2;
    // The temporary blob lives until the end of this statement, long enough for the decoder to
    // read it.
    ASSERT_TRUE(AudioCapabilityDec(Blob(2, {v2entry}).data(), 22, &limit2));
    ASSERT_EQ(limit2.count, 1);
    EXPECT_EQ(limit2.entries[0].fecDouble, 1);
    EXPECT_EQ(limit2.entries[0].bandWidthV2, 1);
    EXPECT_EQ(limit2.entries[0].autoRequest, 1);

    // Seventeen entries: the last is dropped, the blob still decodes.
    TAudioLimit many;
    Bytes seventeen = Blob(1, std::vector<Bytes>(17, Entry1(1, 1, 1, 1, 0)));
    ASSERT_TRUE(AudioCapabilityDec(seventeen.data(), static_cast<int>(seventeen.size()), &many));
    // The result has room for 16 entries. The 17 entries make 6 + 170 + 4 = 180 bytes, and the
    // dropped one must still be stepped over to find the end mark.
    EXPECT_EQ(many.count, 16);

    struct Bad {
        const char* name;
        Bytes blob;
    };
    Bytes badBegin = two;
    // One changed byte is enough to break the mark; the rest of the blob stays valid, so nothing
    // else can cause the refusal.
    badBegin[0] = 0x86;
    const std::vector<Bad> bad = {
        {"begin mark", badBegin},
        {"end mark", Blob(1, {Entry1(4, 1, 2, 1, 0)}, 0x12345679)},
        {"version 3", Blob(3, {Entry1(4, 1, 2, 1, 0)})},
        {"version 0", Blob(0, {})},
        {"too short for a version", Bytes{0x87, 0x65, 0x43, 0x21, 0x00}},
        {"three bytes", Bytes{0x87, 0x65, 0x43}},
        // 7 stray bytes before the end mark: an entry would run into the mark, so none is read and the
        // mark is not where it should be.
        {"entry cut short", Blob(1, {Bytes(7, 0x11)})},
        {"no end mark", Bytes(two.begin(), two.end() - 4)},
    };
    for (const Bad& b : bad) {
        TAudioLimit l;
        // A private copy, so reading past its end is caught.
        std::vector<uint8_t> copy(b.blob);
        EXPECT_FALSE(AudioCapabilityDec(copy.data(), static_cast<int>(copy.size()), &l)) << b.name;
        // A refused blob must not leave its version behind, so version 0 marks a result that was
        // never filled.
        EXPECT_EQ(l.version, 0u) << b.name;
    }
    // The last three refusals concern the arguments: no data, no length, and nowhere to write.
    EXPECT_FALSE(AudioCapabilityDec(nullptr, 30, &limit));
    EXPECT_FALSE(AudioCapabilityDec(two.data(), 0, &limit));
    EXPECT_FALSE(AudioCapabilityDec(two.data(), 30, nullptr));
    // An empty capability (marks and version only) decodes to no entries.
    TAudioLimit none;
    EXPECT_TRUE(AudioCapabilityDec(Blob(1, {}).data(), 10, &none));
    EXPECT_EQ(none.count, 0);
}

// Checks that the option carries the engine's ability bytes unchanged, next to sections whose
// content is fixed.
TEST_F(AudioLogicTest, FillAudioLimitAnnouncesTheBlobAndTheFixedSections) {
    tagAudParam codec;
    codec.dwCodec = 7;
    codec.dwAudJitterMinDelayMs = 60;
    logic->SetAudioCodecParam(&codec);
    stMediaEngineAbilityDef table;
    ASSERT_EQ(bridge->GetLocalAbilityTable(&table), 1u);
    tagAVGAbilityOption option;
    ASSERT_TRUE(logic->FillAudioLimit(&table, &option));
    EXPECT_EQ(option.limitAudio.dwVersion, 1u);
    EXPECT_EQ(option.limitAudio.dwCheckInfo, 0u);
    EXPECT_EQ(Bytes(option.limitAudio.bufEncode.data, option.limitAudio.bufEncode.data + 4),
              (Bytes{0x00, 0xB0, 0x00, 0xB0}));
    // The bytes the engine reports as its encoder ability are announced in the decode buffer.
    EXPECT_EQ(Bytes(option.limitAudio.bufDecode.data,
                    option.limitAudio.bufDecode.data + option.limitAudio.bufDecode.size),
              engine.encAbility);
    auto section = [&](int n) {
        // The array starts with section 2, so section 6 is found at index 4.
        const tag_bi_buf& b = option.bufSection[n - 2];
        return Bytes(b.data, b.data + b.size);
    };
    EXPECT_EQ(section(6), (Bytes{0xAA, 0x88}));
    EXPECT_EQ(section(8), (Bytes{0xAA, 0x88}));
    EXPECT_EQ(section(7), (Bytes{0x00, 0xB0}));
    EXPECT_EQ(section(9), (Bytes{0x00, 0xB0}));
    EXPECT_EQ(option.cSection10, 3);
    EXPECT_EQ(option.dwFlags, 0x3E0u);
    ASSERT_NE(option.limitSpeci.pAudParam, nullptr);
    EXPECT_EQ(option.limitSpeci.pAudParam->dwCodec, 7u);
    // The 60 set as the minimum jitter delay above returns here, while the 100 below was not set
    // by this test.
    EXPECT_EQ(option.limitSpeci.pAudParam->dwSpJitterMinDelayMs, 60u);
    EXPECT_EQ(option.limitSpeci.pAudParam->dwSpJitterDropScalefactor, 100u);

    // A blob that does not decode leaves the option's audio limit untouched and fails.
    stMediaEngineAbilityDef broken;
    broken.encoderAbility = Blob(3, {});
    // A fresh option, so that sizes and flags still at 0 show that the failed call wrote nothing.
    tagAVGAbilityOption untouched;
    EXPECT_FALSE(logic->FillAudioLimit(&broken, &untouched));
    EXPECT_EQ(untouched.limitAudio.bufEncode.size, 0u);
    EXPECT_EQ(untouched.dwFlags, 0u);
    EXPECT_FALSE(logic->FillAudioLimit(nullptr, &untouched));
}

// Each case plants a result in one of the fake's interfaces, makes one call through the logic and
// compares the public code.
TEST_F(AudioLogicTest, EngineCodesBecomePublicCodes) {
    struct Case {
        const char* name;
        // Points at the result field of the interface under test, since accompaniment, effects,
        // recording and the spatializer each have their own.
        int* engineResult;
        int code;
        std::function<int()> call;
        int expected;
    };
    const std::vector<Case> cases = {
        {"accompany -1", &engine.accompany.result, -1, [&] { return logic->StopAccompany(0); }, 4001},
        {"accompany -10", &engine.accompany.result, -10, [&] { return logic->PauseAccompany(); }, 7014},
        {"accompany 2", &engine.accompany.result, 2, [&] { return logic->ResumeAccompany(); }, 0},
        {"accompany key -1", &engine.accompany.result, -1, [&] { return logic->SetAccompanyKey(3); }, 4001},
        {"accompany key 0", &engine.accompany.result, 0, [&] { return logic->SetAccompanyKey(3); }, 0},
        {"chorus -2", &engine.accompany.result, -2, [&] { return logic->StartChorusVocalAccompaniment("5"); },
         4002},
        {"effect -3", &engine.effect.result, -3, [&] { return logic->PauseAllEffects(); }, 4053},
        {"effect 5", &engine.effect.result, 5, [&] { return logic->PlayEffect(1, "a.ogg", false, 1, 0, 50); },
         0},
        {"record -3", &engine.record.result, -3,
         [&] { return logic->StartRecord("r.ogg", 48000, 2, 1, 0, 0); }, 5003},
        {"record 0", &engine.record.result, 0, [&] { return logic->EnableRecordRemote(true); }, 0},
        {"spatializer -5", &engine.spatializer.result, -5, [&] { return logic->EnableSpatializer(true); },
         7003},
        {"spatializer 1", &engine.spatializer.result, 1, [&] { return logic->EnableSpatializer(true); },
         1003},
    };
    for (const Case& c : cases) {
        *c.engineResult = c.code;
        // The planted code stays in the fake after the case, so each case sets its own just before
        // its call.
        EXPECT_EQ(c.call(), c.expected) << c.name;
    }
    // The key reaches the engine; the bridge's own refusals stay as they are.
    EXPECT_EQ(engine.frontEnds.Count("SetAccompanyChangeKey(3)"), 2);
    // The text is no number, so the bridge refuses it; the result must stay 1004 and not be taken
    // for a success because it is positive.
    EXPECT_EQ(logic->StartChorusVocalAccompaniment("not a number"), 1004);
    engine.hasAccompany = false;
    EXPECT_EQ(logic->StartChorusVocalAccompaniment("5"), 65536);
    {
        // A stop with no accompaniment player (every room exit stops the accompaniment) is no fault.
        testing::SdkLogCapture log;
        // The inner log hides the fixture's, which already holds the table's error lines, so the
        // count of 0 covers this stop alone.
        EXPECT_EQ(logic->StopAccompany(0), 4007);  // -7 without the interface
        EXPECT_EQ(log.Count("|E|"), 0) << log.Text();
        EXPECT_EQ(log.Count("no accompaniment to stop"), 1) << log.Text();
    }
    EXPECT_EQ(logic->GetAccompanyVolume(), 0);
    engine.hasAccompany = true;
    // The chorus case left -2 planted, which would turn the volume call below into 4002.
    engine.accompany.result = 0;
    EXPECT_EQ(logic->SetAccompanyVolume(30), 0);
    EXPECT_EQ(logic->GetAccompanyVolume(), 30);
    EXPECT_EQ(engine.frontEnds.Count("StartAccompany(song.mp3,2,0,0)"), 0);
    logic->StartAccompany("song.mp3", true, 2, 500, 0);
    // The 500 passed as the ducker time arrives as 0, and the loop count 2 is kept.
    EXPECT_EQ(engine.frontEnds.Count("StartAccompany(song.mp3,2,0,0)"), 1);
    EXPECT_EQ(logic->PlayEffect(3, "e.ogg", false, 1, 0, 40), 0);
    // 40 percent goes down as 0.4 and is shown as 40 again by the fake.
    EXPECT_EQ(engine.frontEnds.Count("playEffect(3,40)"), 1);
    EXPECT_EQ(logic->SetAudioMixCount(3), 0);
}

// Looks at answers given while the bridge has not fetched an engine interface, or when the engine
// has none to give.
TEST_F(AudioLogicTest, InterfaceAnswersWithoutTheEngineFrontEnds) {
    // Before any fetching operation the effect volume is the bridge's 1.0.
    engine.effect.volume = 0.25;
    // Reading does not fetch the effect interface, so the planted 0.25 stays unseen.
    // SetEffectsVolume fetches it, and the next read returns the 40 just set.
    EXPECT_EQ(logic->GetEffectsVolume(), 100);
    EXPECT_EQ(logic->SetEffectsVolume(40), 0);
    EXPECT_EQ(logic->GetEffectsVolume(), 40);
    // A source type beyond the engine's data points is refused before the engine is asked; the
    // karaoke recorder's mix-to-play point (13) passes.
    CZOFTDataInterface::audio_param format{48000, 2, 16};
    EXPECT_EQ(logic->SetAudioDataFormat(21, &format), -1);
    EXPECT_EQ(logic->SetAudioDataFormat(-1, &format), -1);
    // The engine must not have been asked at all for the refused type.
    EXPECT_EQ(engine.frontEnds.Count("SetOutputFormat(21)"), 0);
    EXPECT_EQ(logic->SetAudioDataFormat(7, &format), 0);
    EXPECT_EQ(engine.frontEnds.Count("SetOutputFormat(7)"), 1);
    EXPECT_EQ(logic->SetAudioDataFormat(13, &format), 0);
    EXPECT_EQ(engine.frontEnds.Count("SetOutputFormat(13)"), 1);
    EXPECT_EQ(logic->RegAudioDataCb(2, nullptr, nullptr, 0), -1);
    // Karaoke with user values selects type 9 and passes 11 and 7 values.
    float eq[11] = {};
    float reverb[7] = {};
    // Only the last elements are set. The recorded 11,11,7,7 thus shows the two lengths together
    // with the values found at their far ends.
    eq[10] = 11;
    reverb[6] = 7;
    EXPECT_EQ(logic->SetKaraokeType(eq, reverb), 0);
    EXPECT_EQ(engine.frontEnds.Calls().back(), "SetKaraokeUserDefinedIF(11,11,7,7)");
    EXPECT_EQ(engine.frontEnds.Count("SetKaraokeType(9)"), 1);
    // Disabling the spatializer never fetches it.
    EXPECT_EQ(logic->EnableSpatializer(false), 65536);
    EXPECT_EQ(log.Count("m_pSpatializer == NULL."), 1);
    // Nothing has created a spatializer yet, so an update is refused with 65536 although the
    // bridge exists; after the enabling call below the same update gives 0.
    EXPECT_EQ(logic->UpdateSpatializer(0x200000001ull, 3, 0, 0), 65536);
    EXPECT_EQ(logic->EnableSpatializer(true), 0);
    EXPECT_EQ(logic->UpdateSpatializer(0x200000001ull, 3, 0, 0), 0);
    // The id 0x200000001 is split into its low half 1 and high half 2, followed by the x
    // coordinate 3.
    EXPECT_EQ(engine.frontEnds.Count("UpdateSpatializer(1,2,3)"), 1);
    // Statistics without the engine's statistics interface.
    engine.hasStat = false;
    EXPECT_EQ(logic->GetCapPlayDelay(), 0);
    // The 0 above is a fallback and not a measured delay; the log line is what tells them apart.
    EXPECT_EQ(log.Count("get pEngieStatInterface failed."), 1);
}

// Breaks are added up while statistics are refreshed, whereas the error summary only reads what
// has been gathered.
TEST_F(AudioLogicTest, ErrorInfoIsTheBridgesSummaryOfBreaksAndGroupFailures) {
    InitEngine();
    // Two refreshes off the main thread each add half of the member's 4 large and 6 small breaks.
    engine.breakEntries = {{4u << 16 | 6u << 8, 1, 2, 0, 24000, 48000}};
    std::thread refresh([&] {
        tagMEAudioStatDef stat;
        for (int i = 0; i < 2; ++i) EXPECT_TRUE(logic->GetStat(&stat, true));
    });
    // Joined before the fake's fields are changed, so the refresh thread cannot read them at the
    // same time.
    refresh.join();
    engine.fecEntries = 3;
    engine.fecGroupFail = 17;
    tagMEAudioErrorInfoDef info;
    ASSERT_TRUE(logic->GetErrorInfo(&info));
    EXPECT_EQ(info.errorCode, 0u);
    EXPECT_EQ(info.rsGroupFail, 17u);
    // Each of the two refreshes adds half: 2 + 2 large breaks and 3 + 3 small ones.
    EXPECT_EQ(info.largeBreaks, 4u);
    EXPECT_EQ(info.smallBreaks, 6u);
    EXPECT_FALSE(logic->GetErrorInfo(nullptr));
    // Without the bridge nothing is written.
    DropBridge();
    // Filled with 9 so that a field written by the failed call would stand out.
    tagMEAudioErrorInfoDef untouched{9, 9, 9, 9};
    EXPECT_FALSE(logic->GetErrorInfo(&untouched));
    EXPECT_EQ(untouched.rsGroupFail, 9u);
    EXPECT_EQ(untouched.largeBreaks, 9u);
}

TEST_F(AudioLogicTest, UninitialisingTheEngineForgetsTheBorrowedInterfaces) {
    InitEngine();
    // This call and the next two each make the bridge fetch an engine interface, which it must
    // forget when the engine is uninitialised.
    EXPECT_EQ(logic->SetEffectsVolume(40), 0);
    EXPECT_EQ(logic->StartRecord("r.ogg", 16000, 1, true, false, false), 0);
    EXPECT_EQ(logic->EnableExternalCap(true), 0);
    logic->UnInitAudEngine();
    DrainWorker();
    EXPECT_EQ(log.Count("Stop Record"), 1);
    EXPECT_EQ(log.Count("Stop Play"), 1);
    EXPECT_FALSE(logic->IsRecStreamEnabled());
    // The released instance's interfaces are not used again: the non-fetching calls find none.
    engine.ClearCalls();
    engine.frontEnds.Clear();
    // 100 is the bridge's own default; 40 would mean that the old effect interface had been used
    // once more.
    EXPECT_EQ(logic->GetEffectsVolume(), 100);
    // No recorder is held any more, which the bridge answers with -1 and the record parser turns
    // into 5001.
    EXPECT_EQ(logic->StopRecord(), 5001);
    // Null arguments do no harm here, since without an interface there is nothing to pass them to.
    EXPECT_EQ(logic->GetAudioDataDBVolume(0, nullptr, nullptr), 0);
    EXPECT_TRUE(engine.frontEnds.Calls().empty());
}

TEST_F(AudioLogicTest, WithTheBridgeGoneEveryOperationAnswersForAMissingBridge) {
    DropBridge();
    // Most entries use arguments that would be valid or refused for other reasons with a bridge;
    // without one they must not matter.
    const std::vector<std::pair<const char*, std::function<int()>>> gone = {
        {"SetAccompanyKey", [&] { return logic->SetAccompanyKey(1); }},
        {"StartAccompany", [&] { return logic->StartAccompany("a", false, 1, 0, 0); }},
        {"StopAccompany", [&] { return logic->StopAccompany(0); }},
        {"EnableAccompanyPlay", [&] { return logic->EnableAccompanyPlay(true); }},
        {"SetAccompanyVolume", [&] { return logic->SetAccompanyVolume(1); }},
        {"StartChorusVocalAccompaniment", [&] { return logic->StartChorusVocalAccompaniment("1"); }},
        {"SetEffectsVolume", [&] { return logic->SetEffectsVolume(1); }},
        {"PlayEffect", [&] { return logic->PlayEffect(1, "a", false, 0, 0, 1); }},
        {"StopAllEffects", [&] { return logic->StopAllEffects(); }},
        {"StartRecord", [&] { return logic->StartRecord("a", 1, 1, 0, 0, 0); }},
        {"StopRecord", [&] { return logic->StopRecord(); }},
        {"RegAudioDataCb", [&] { return logic->RegAudioDataCb(0, nullptr, nullptr, 0); }},
        {"SetAudioDataFormat", [&] { return logic->SetAudioDataFormat(21, nullptr); }},
        {"SetVoiceChangeType", [&] { return logic->SetVoiceChangeType(1); }},
        {"EnableExternalCap", [&] { return logic->EnableExternalCap(true); }},
        {"StartPreviewDelayTest", [&] { return logic->StartPreviewDelayTest(); }},
    };
    // SetAudioDataFormat with type 21 gives 65536 here and not the -1 it gets from a bridge,
    // because the missing bridge is noticed first.
    for (const auto& [name, call] : gone) EXPECT_EQ(call(), 65536) << name;
    // The remaining answers differ by method: full volume, true for the polled ends, -1 for the
    // engine, scene, spatializer and mix count operations, and 0 for levels.
    EXPECT_EQ(logic->GetAccompanyVolume(), 100);
    EXPECT_TRUE(logic->IsAccompanyPlayEnd());
    EXPECT_TRUE(logic->IsHardWareDelayRecordOverFlow());
    EXPECT_TRUE(logic->IsPreviewDelayTestEnd());
    EXPECT_EQ(logic->PauseEngine(), -1);
    EXPECT_EQ(logic->GetScene(), -1);
    EXPECT_EQ(logic->EnableSpatializer(true), -1);
    EXPECT_EQ(logic->SetAudioMixCount(2), -1);
    EXPECT_EQ(logic->GetDynamicVolume(5), 0u);
    uint32_t volume = 7;
    EXPECT_EQ(logic->GetRecDynamicVolumn(&volume), 0);
    // Worker operations do nothing.
    logic->EnableAudioCapture(true);
    logic->EnableAudioSend(true);
    DrainWorker();
    // Neither operation may report a start to the sink when there is no bridge to carry it out.
    EXPECT_TRUE(sink->Take().empty());
}

// Destroy is called here and once more by TearDown, so it must stand being repeated.
TEST_F(AudioLogicTest, DestroyReleasesTheSinkAndStopsTheCheckSilently) {
    logic->SetCheckTimer(400, 3);
    logic->CheckUserAudio(9);
    logic->OnDetectAudioDataIssue(7);
    EXPECT_EQ(sink->Take(), (std::vector<std::string>{"switch [9] [] [] []", "issue 7"}));
    logic->Blacklist_Add(3);
    // Member 9 is still speaking at this point. Unlike stopping the check with SetCheckTimer,
    // Destroy clears the speaking set without a stop event.
    logic->Destroy();
    DrainWorker();
    EXPECT_EQ(logic->stops, 1);
    EXPECT_FALSE(logic->IsUinSpeaking(9));
    EXPECT_FALSE(logic->Blacklist_Exist(3));
    // Events and operations arriving after Destroy must not reach the sink; the test still holds
    // its own reference, so it can look at it.
    logic->OnDetectAudioDataIssue(8);
    logic->EnableAudioCapture(true);
    DrainWorker();
    EXPECT_TRUE(sink->Take().empty());
}

}  // namespace
}  // namespace korvane::av
