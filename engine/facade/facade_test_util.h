/*
 * Replaces what lies below the engine facade so that it can be tested without real audio.
 * TestEngine is the engine template compiled against FakeTopo, so calls to its non-virtual methods
 * bind at compile time and their names and parameters must fit what the engine calls. A test sets
 * result fields on the fake, calls the engine, then reads the fake's call list or state.
 * VirtualDevices keeps simulated hardware under the shared device unit meanwhile, and
 * RecordingNotify stands at the other end as the user's sink. Neither the call list nor the event
 * list is locked.
 */
#pragma once

// Test double of the voice graph and a recording notify sink, shared by the facade's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/device/device_test_util.h"
#include "engine/facade/engine.h"
#include "engine/graph/topo.h"

namespace TE::testing {

// A voice graph without nodes: records the calls the facade makes and answers with set results.
class FakeTopo : public CTopo {
public:
    // The two counters cover the whole process and are never reset here, so a test has to compare
    // values from before and after, not absolute numbers.
    FakeTopo() { ++Created(); }
    ~FakeTopo() override { ++Deleted(); }
    // A static inside an inline member function is one object for the whole program, so test files
    // that include this header share the count.
    static int& Created() {
        static int n = 0;
        return n;
    }
    static int& Deleted() {
        static int n = 0;
        return n;
    }

    int Init() override { return Record("Init", initResult); }
    int Uninit() override { return Record("Uninit", 0); }
    int Start() override {
        // Only a successful start changes state: the graph counts as started and its devices
        // become those currently selected. With a non-zero startResult both stay as they were, but
        // the call is still recorded.
        if (startResult == 0) {
            started = true;
            running = selected;
        }
        return Record("Start", startResult);
    }
    int Stop() override {
        // Cleared even when stopResult reports a failure, so a graph whose stop failed no longer
        // counts as started.
        started = false;
        return Record("Stop", stopResult);
    }
    // Leaves no record, so event threads can ask this while another thread records a call; the
    // list of calls has no lock, but the flag is atomic.
    bool IsStarted() const { return started; }

    // From here on a method without state of its own ignores its arguments and answers a fixed
    // value. A test can prove that the call arrived, but not which values came with it.
    int SetNetworkSink(CNetworkSink*) { return Record("SetNetworkSink", 0); }
    int SetUserID(uint32_t, uint32_t) { return Record("SetUserID", 0); }
    // The span is kept as given, without a range check, and read back by GetPacketSpan.
    int SetPacketSpan(int ms) {
        packetSpan = ms;
        return Record("SetPacketSpan", 0);
    }
    int GetPacketSpan() const { return packetSpan; }
    int packetSpan = 20;  // ms
    int SetAudioFormat(int, int) { return Record("SetAudioFormat", 0); }
    int SetCodec(int, bool) { return Record("SetCodec", 0); }
    int SetBitRate(int, bool) { return Record("SetBitRate", 0); }
    int SetPacketSizeInband(int, bool) { return Record("SetPacketSizeInband", 0); }
    int SetPacketRedundance(int, bool) { return Record("SetPacketRedundance", 0); }
    int SetRSPacketRedundance(int, int, bool) { return Record("SetRSPacketRedundance", 0); }
    int SetSpeechMixCount(int) { return Record("SetSpeechMixCount", 0); }
    // The switch is remembered so that a test can see what the engine last applied; the record
    // alone would show only that a call was made.
    int EnableMic(bool on) {
        mic = on;
        return Record("EnableMic", 0);
    }
    bool IsMicEnabled() { return mic; }
    int EnableSpeaker(bool on) {
        spk = on;
        return Record("EnableSpeaker", 0);
    }
    bool IsSpeakerEnabled() const { return spk; }
    // Set by the tests, not by Start, so a started graph with a stopped device can be played out.
    bool IsInDevStarted() { return inDev; }
    bool IsOutDevStarted() { return outDev; }
    // Overloads share one name, so the recorded name ends in the number of parameters; this one
    // and the one below both answer packetResult.
    int ReceiveNetPacket(const uint8_t*, int) { return Record("ReceiveNetPacket2", packetResult); }
    int ReceiveNetPacket(const uint8_t*, int, uint32_t, uint32_t, int*, uint32_t) {
        return Record("ReceiveNetPacket6", packetResult);
    }
    int ReceiveEOS(uint32_t) { return Record("ReceiveEOS1", 0); }
    int ReceiveEOS(uint32_t, uint32_t) { return Record("ReceiveEOS2", 0); }
    int EnableVAD(bool on) {
        vad = on;
        return Record("EnableVAD", 0);
    }
    bool IsVADEnabled() { return vad; }
    int EnableAEC(bool) { return Record("EnableAEC", 0); }
    // Fixed at true whatever EnableAEC was given, so this query cannot be used to check the
    // switch; count the EnableAEC calls instead.
    bool IsAECEnabled() { return true; }
    int EnableNS(bool) { return Record("EnableNS", 0); }
    bool IsNSEnabled() { return true; }
    int EnableAGC(bool) { return Record("EnableAGC", 0); }
    bool IsAGCEnabled() { return true; }
    int EnableRRStatistics(bool) { return Record("EnableRRStatistics", 0); }
    bool IsRRStatisticsEnabled() const { return true; }
    int EnableEnergyReport(bool) { return Record("EnableEnergyReport", 0); }
    int GetFrameEnergy() { return 42; }
    // The answer is a non-zero mark: a test that sees 7 knows the graph's own result came through.
    int SetMergePacketMode(bool) { return Record("SetMergePacketMode", 7); }
    // Returns nothing, so the result of Record is dropped and the call list is the only evidence.
    void UpdatePlayDelayRTS(int) { Record("UpdatePlayDelayRTS", 0); }
    int _PauseEngine() { return Record("_PauseEngine", 0); }

    int GetAuxLevel(uint32_t*) { return Record("GetAuxLevel", 0); }
    int SetAccompanySystemVolume(uint32_t) { return Record("SetAccompanySystemVolume", 0); }
    int GetAccompanySystemVolume(uint32_t&) { return Record("GetAccompanySystemVolume", 0); }
    int SetInternalSampleRate(int, bool) { return Record("SetInternalSampleRate", 0); }
    int SetComplexity(int, bool) { return Record("SetComplexity", 0); }
    // Hands out the fake's own array, not a copy: the pointer lives as long as the fake, and later
    // changes to moduleReport show through it. The result is -1 although the pointer is set, so a
    // caller's handling of both can be checked.
    int GetModuleReportInfo(uint32_t** out) {
        *out = moduleReport;
        return Record("GetModuleReportInfo", -1);
    }
    // Leaves the size untouched, as do the other queries here that only record; the caller's
    // variable keeps whatever it held before.
    int GetJitterInfoSize(int*) { return Record("GetJitterInfoSize", 0); }
    int GetJitterInfoStatistic(JITTERInfo_t*, int*) { return Record("GetJitterInfoStatistic", 0); }
    int SetJitterMinDelay(int) { return Record("SetJitterMinDelay", 0); }
    int SetJitterMaxDelayThreshold(int, int, int) { return Record("SetJitterMaxDelayThreshold", 0); }
    int SetDSPOption(const char*, void*, int) { return Record("SetDSPOption", 0); }
    int SetDSPParameter(const char*, const char*, float, int) { return Record("SetDSPParameter", 0); }
    int GetDSPParameter(const char*, void*, int) { return Record("GetDSPParameter", 0); }
    int GetPESVinfo(char*, char*, int, float*) { return Record("GetPESVinfo", 0); }
    int EnableSpeakerByUid(bool, uint32_t, uint32_t) { return Record("EnableSpeakerByUid", 0); }
    int WhiteListClearAudioRecvState(uint32_t*, uint32_t*, uint32_t) {
        return Record("WhiteListClearAudioRecvState", 0);
    }
    int GetAecInfoStatistic(tagAECInfo_t*) { return Record("GetAecInfoStatistic", 0); }
    int SetAecOption(const char*, void*, int) { return Record("SetAecOption", 0); }
    int GetAecOption(const char*, void*, int) { return Record("GetAecOption", 0); }
    int SetSpatializerResourcePath(const char*, int) { return Record("SetSpatializerResourcePath", 0); }
    int EnableSpatializer(bool) { return Record("EnableSpatializer", 0); }
    bool IsEnableSpatializer() { return true; }
    int UpdateSpatializer(uint32_t, uint32_t, float, float, float) { return Record("UpdateSpatializer", 0); }
    int UpdateSpatializer_xyz(uint32_t, uint32_t, float, float, float) {
        return Record("UpdateSpatializer_xyz", 0);
    }
    int InfoRecv(EInfoType, void*, int) { return Record("InfoRecv", 0); }
    int SetRttValue(uint32_t) { return Record("SetRttValue", 0); }
    int EnableZoftArq(bool) { return Record("EnableZoftArq", 0); }
    int SetZoftArqParam(stArqParam*) { return Record("SetZoftArqParam", 0); }
    // The size query answers 3 and the statistics query 5, two different non-zero values, so a
    // test can tell which of the two results a caller passed on.
    int GetZoftArqInfoSize(int*) { return Record("GetZoftArqInfoSize", 3); }
    int RegisterARQFunc(ArqRequestFunc, void*) { return Record("RegisterARQFunc", 0); }
    int GetZoftArqStat(ArqReport_t*, int*) { return Record("GetZoftArqStat", 5); }
    int GetFECStatisticsSize(int*) { return Record("GetFECStatisticsSize", 0); }
    int GetFECStatistics(RSFECReport_t*, int*, uint32_t*) { return Record("GetFECStatistics", 0); }
    int GetFECStatisticsUID(uint32_t, uint32_t, RSFECReport_t*, int*) {
        return Record("GetFECStatisticsUID", 0);
    }
    // Both route calls fail with -1, in keeping with a platform that has no audio routes.
    int SetAudioRoute(int) { return Record("SetAudioRoute", -1); }
    int GetAudioRoute(char*, int) { return Record("GetAudioRoute", -1); }
    // Copies up to *n of the set speech-break results.
    int GetSpeechBreakInfo_Multi(SpeechBreakResult_t* out, int* n) {
        *n = std::min(*n, static_cast<int>(breaks.size()));
        // *n goes in as the room and comes out as the number copied: with three results set, room
        // for 2 gives the first 2, and room for 20 gives 3 with *n lowered to 3. An empty list
        // gives 0 and writes nothing.
        std::copy_n(breaks.begin(), *n, out);
        return Record("GetSpeechBreakInfo_Multi", 0);
    }
    int SetCodecRateControlType(int) { return Record("SetCodecRateControlType", 0); }
    int GetRRStatistics(SERReport_t*, int*) { return Record("GetRRStatistics", 0); }
    // Fills the record with the set 32-bit words.
    int GetJitterStat(uint64_t* record) {
        // Writes all 26 words, 104 bytes, with no size check, so the caller's record must hold at
        // least 13 values of 64 bits. The copy is bytewise because the words are 32 bits wide and
        // the record 64.
        std::memcpy(record, jitterWords.data(), sizeof(jitterWords));
        return Record("GetJitterStat", 0);
    }
    int GenReport(void*) { return Record("GenReport", 0); }
    int GenFinalReport(void*) { return Record("GenFinalReport", 0); }

    int RequestFEC(int, int, int, int) { return Record("RequestFEC", 0); }
    int RegisterAudioDeviceNotification(IDeviceNotification*) {
        return Record("RegisterAudioDeviceNotification", 0);
    }
    int UnregisterAudioDeviceNotification() { return Record("UnregisterAudioDeviceNotification", 0); }
    // The overload with the extra last argument is recorded under its own name, so a test can tell
    // that the engine did not fall back to the six-argument one.
    int ReceiveNetPacket(const uint8_t*, int, uint32_t, uint32_t, int*, uint32_t, uint32_t) {
        return Record("ReceiveNetPacket7", packetResult);
    }
    int EnableDTX(bool) { return Record("EnableDTX", 0); }
    bool IsDTXEnabled() { return true; }
    int EnableVADreport(bool) { return Record("EnableVADreport", 0); }
    // False on purpose: an engine without a graph answers true here, so false shows that the graph
    // was asked.
    bool IsVADreported() { return false; }
    int ResetAGC() { return Record("ResetAGC", 0); }
    int EnableStereoMix(bool) { return Record("EnableStereoMix", 0); }
    int GetCurrentStereoMixState() { return Record("GetCurrentStereoMixState", 0); }
    int SetSoftwareStereoMix(bool) { return Record("SetSoftwareStereoMix", 0); }
    int IsStereoMixExist() { return Record("IsStereoMixExist", 0); }
    int IsSoftwareMixEnable() { return Record("IsSoftwareMixEnable", 0); }
    int GetCommunicateID(uint32_t&) { return Record("GetCommunicateID", 0); }
    int GetChildProcRunningState(unsigned long) { return Record("GetChildProcRunningState", 0); }
    int ForceSetStereoMixByHook(bool) { return Record("ForceSetStereoMixByHook", 0); }
    int GetSEAbilityProperty(void*, int) { return Record("GetSEAbilityProperty", 0); }
    int GetSEAbilityPropertySize(int*) { return Record("GetSEAbilityPropertySize", 0); }
    int GetSEAbilityPropertyDec(void*, int) { return Record("GetSEAbilityPropertyDec", 0); }
    int GetSEAbilityPropertySizeDec(int*) { return Record("GetSEAbilityPropertySizeDec", 0); }
    int GetRRStatisticsSize(int*) { return Record("GetRRStatisticsSize", 0); }
    int SetSEAudioMTU(int) { return Record("SetSEAudioMTU", 0); }
    int SetJitterDropRate(int, float, int, float) { return Record("SetJitterDropRate", 0); }
    int SetJitterDelay(int, int, int) { return Record("SetJitterDelay", 0); }
    int SetJitterAdjustRate(float) { return Record("SetJitterAdjustRate", 0); }
    int SetJitterStatWindow(int) { return Record("SetJitterStatWindow", 0); }
    int SetJitterDuplicateCheck(int) { return Record("SetJitterDuplicateCheck", 0); }
    int SetJitterAdjustThreshold(int) { return Record("SetJitterAdjustThreshold", 0); }

    int SetVADKind(int) { return Record("SetVADKind", 0); }
    int EnableHLS(bool) { return Record("EnableHLS", 0); }
    bool IsHLSEnabled() { return true; }
    int SetVirtual_Mic_Kind(int) { return Record("SetVirtual_Mic_Kind", 0); }
    int EnableAGCW(bool) { return Record("EnableAGCW", 0); }
    bool IsAGCWEnabled() { return true; }
    int GetCodec(int* c) {
        *c = 4;
        // The codec is always 4, whatever SetCodec was given.
        return Record("GetCodec", 0);
    }
    int GetAudioFormat(int*, int*) { return Record("GetAudioFormat", 0); }
    int GetBitRate(int*) { return Record("GetBitRate", 0); }
    int GetPacketRedundance(int*) { return Record("GetPacketRedundance", 0); }
    int GetRSPacketRedundance(int*, int*) { return Record("GetRSPacketRedundance", 0); }

    // Device operations of the controls.
    int GetOutDevCnt(int* n) {
        *n = 3;
        // Three playback devices against two recording ones, so a control that asks for the wrong
        // kind gives a visibly wrong count.
        return Record("GetOutDevCnt", 0);
    }
    int GetCapDevCnt(int* n) {
        *n = 2;
        return Record("GetCapDevCnt", 0);
    }
    // Fails unless a test changes nameResult, and never writes the buffers; after setting it to 0,
    // a caller still sees only what it put in them itself.
    int GetOutDevName(int, char*, int, char*, int) { return Record("GetOutDevName", nameResult); }
    int GetCapDevName(int, char*, int, char*, int) { return Record("GetCapDevName", nameResult); }
    // A successful selection names a device other than the one in use (unless selSameDevice); a
    // start opens the devices selected.
    int SelOutDev(int) {
        // The number stands for the chosen device and grows by one for each effective choice. From
        // {1, 2}, one playback selection gives {2, 2} while running is still {1, 2}, so the
        // selection is not kept until a successful start copies it over. A failed selection
        // changes nothing.
        if (selResult == 0 && !selSameDevice) ++selected.first;
        return Record("SelOutDev", selResult);
    }
    int SelCapDev(int) {
        // Works like the playback side on the second number, so the two selections can be told
        // apart.
        if (selResult == 0 && !selSameDevice) ++selected.second;
        return Record("SelCapDev", selResult);
    }
    // True when the running devices are the selected ones in both directions; a change on either
    // side is enough to make it false. Stop does not alter the pair, so the answer holds across a
    // stop.
    bool KeepsSelectedDevices() const { return running == selected; }
    int GetDigtalOutDevVol(uint32_t*) { return Record("GetDigtalOutDevVol", 0); }
    int SetDigtalOutDevVol(uint32_t) { return Record("SetDigtalOutDevVol", 0); }
    int GetDigtalCapDevVol(uint32_t*) { return Record("GetDigtalCapDevVol", 0); }
    int SetDigtalCapDevVol(uint32_t) { return Record("SetDigtalCapDevVol", 0); }
    int GetOutDevLvl(uint32_t*) { return Record("GetOutDevLvl", 0); }
    int GetCapDevLvl(uint32_t*) { return Record("GetCapDevLvl", 0); }
    int SetSpeakerVolumeByOpenID(uint64_t, int) { return Record("SetSpeakerVolumeByOpenID", 0); }
    // This query and the two useable checks below answer without a record, so Count stays 0 for
    // them and only the returned value can be checked.
    int GetSpeakerVolumeByOpenID(uint64_t) { return 100; }
    int GetRndMuteState(bool*) { return Record("GetRndMuteState", 0); }
    int GetCapMuteState(bool*) { return Record("GetCapMuteState", 0); }
    int IsRndDeviceUseable() { return 1; }
    int IsCapDeviceUseable() { return 1; }
    int GetCurrentRndDeviceInfo(char*, int, char*, int) {
        return Record("GetCurrentRndDeviceInfo", nameResult);
    }
    int GetCurrentCapDeviceInfo(char*, int, char*, int) {
        return Record("GetCurrentCapDeviceInfo", nameResult);
    }
    int GetRenderSessionVolume(float*) { return Record("GetRenderSessionVolume", 0); }
    int GetRenderSessionMute(bool*) { return Record("GetRenderSessionMute", 0); }
    int SetRenderSessionVolume(float) { return Record("SetRenderSessionVolume", 0); }
    int SetRenderSessionMute(bool) { return Record("SetRenderSessionMute", 0); }
    int GetCapMicBoost(bool*) { return Record("GetCapMicBoost", 0); }
    int SetCapMicBoost(bool) { return Record("SetCapMicBoost", 0); }

    // Calls named n so far.
    int Count(const std::string& n) const {
        int c = 0;
        // The whole name has to match: counting ReceiveNetPacket finds nothing, because the
        // overloads are recorded with their number.
        for (const auto& s : calls) c += s == n ? 1 : 0;
        return c;
    }

    // In order of arrival and never cleared by the fake, so counts run over its whole life,
    // including calls made while the graph was being built.
    std::vector<std::string> calls;
    std::atomic<bool> started{false};  // read by event threads
    bool mic = false;
    bool spk = false;
    bool vad = false;
    bool inDev = false;
    bool outDev = false;
    int initResult = 0;
    int startResult = 0;
    int stopResult = 0;
    int packetResult = 0;
    // Starts as a failure, unlike the other results, because the name queries fill no buffers.
    int nameResult = static_cast<int>(0x80000001u);
    int selResult = 0;
    bool selSameDevice = false;  // a selection names the device in use
    // Equal to running at first, so a new fake reports its selection as kept before any start.
    std::pair<uint32_t, uint32_t> selected{1, 2};  // playback and recording devices selected
    std::pair<uint32_t, uint32_t> running{1, 2};   // and those the started devices run on
    uint32_t moduleReport[4] = {};
    std::vector<SpeechBreakResult_t> breaks;
    // Zero until a test sets them; giving each word a different value makes visible which word the
    // facade copied where.
    std::array<uint32_t, 26> jitterWords{};

private:
    // Every recorded call passes through here and hands its result straight back, so recording and
    // answering fit in one expression. The name is copied into the list.
    int Record(const char* name, int result) {
        calls.emplace_back(name);
        return result;
    }
};

using TestEngine = CEngineT<FakeTopo>;

// Virtual audio devices under the shared device unit for the whole test program, so the facade's
// device-unit calls never reach a real sound server.
class VirtualDevices : public ::testing::Environment {
public:
    void SetUp() override {
        // Built here and not in the constructor, because the environment object is already made
        // during static initialisation, before main. The world then stays in place for all tests.
        m_world = std::make_unique<device_test::DeviceWorld>(
            vyx::platform::audio::VirtualBackend::CreateWithDefaults());
    }
    // Takes the virtual devices down while the program is still running normally, not when
    // googletest deletes the environment.
    void TearDown() override { m_world.reset(); }

private:
    std::unique_ptr<device_test::DeviceWorld> m_world;
};

// Records every public event it receives.
class RecordingNotify : public CSpeechNotify {
public:
    struct Event {
        uint32_t code, a, b;
    };
    int SpeechNotify(uint32_t code, uint32_t a, uint32_t b) override {
        events.push_back({code, a, b});
        // Always reports success, so a zero from the engine's event call also fits an event that
        // was never delivered; a test has to look at the list as well.
        return 0;
    }
    int Count(uint32_t code) const {
        int n = 0;
        for (const auto& e : events) n += e.code == code ? 1 : 0;
        return n;
    }
    // Public so that a test can look into single events or clear the list between steps; clearing
    // also sets Count back to 0.
    std::vector<Event> events;
};

}  // namespace TE::testing
