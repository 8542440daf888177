/*
 * Gives tests a concrete engine whose calls have no effect. Nothing passed in is kept, so a getter
 * answers 0 or false whatever its setter was given before. Output parameters keep the caller's
 * values, with the count of GetRRStatistics as the one exception. A test derives from the stub,
 * overrides the calls it watches and can then pass the object wherever a CSpeechEngine is wanted.
 */
#pragma once
// Test base: every operation of the engine's main interface answering 0 (false for the queries), so a
// double overrides only what a test looks at.

#include <cstdint>

#include "engine/facade/speech_engine.h"

namespace korvane::av::testing {
namespace speech_engine_stub {

using namespace TE;

class SpeechEngineStub : public CSpeechEngine {
public:
    // ZoftSingletonHelper keeps this result as m_initResult, and with 0 its MediaServiceReset
    // returns at once. A double for the retry path has to return non-zero here.
    int InitEngine() override { return 0; }
    int UninitEngine() override { return 0; }
    // The notify object is dropped, so no engine notification comes back through it. A test that
    // needs one calls SpeechNotify itself, for example with type 6 for the ready event.
    int SetNotify(CSpeechNotify*) override { return 0; }
    int SetNetworkSink(CNetworkSink*) override { return 0; }
    int SetUserID(uint32_t, uint32_t) override { return 0; }
    int SetPacketSpan(int) override { return 0; }
    int GetPacketSpan() override { return 0; }
    // Reports success without starting anything: IsInDevStarted and IsOutDevStarted still answer
    // false afterwards.
    int StartEngine() override { return 0; }
    int StopEngine() override { return 0; }
    int SetAudioFormat(int, int) override { return 0; }
    int SetCodec(int, bool) override { return 0; }
    int SetBitRate(int, bool) override { return 0; }
    int SetPacketSizeInband(int, bool) override { return 0; }
    int SetPacketRedundance(int, bool) override { return 0; }
    int RequestFEC(int, int, int, int) override { return 0; }
    int SetRSPacketRedundance(int, int, bool) override { return 0; }
    // The out pointer is not written although 0 is returned, so a caller has to set it to null
    // first and test the pointer, not the result.
    int GetSpeakerControl(CSpeakerControl**) override { return 0; }
    int GetMicControl(CMicControl**) override { return 0; }
    int EnableMic(bool) override { return 0; }
    // Stays false after EnableMic(true). A double that follows the microphone has to override both
    // calls and keep the state itself.
    bool IsMicEnabled() override { return false; }
    int EnableSpeaker(bool) override { return 0; }
    bool IsSpeakerEnabled() override { return false; }
    bool IsInDevStarted() override { return false; }
    bool IsOutDevStarted() override { return false; }
    int GetInDevState() override { return 0; }
    int GetOutDevState() override { return 0; }
    int RegisterDeviceEvent(IDeviceNotification*) override { return 0; }
    int UnregisterDeviceEvent() override { return 0; }
    // ReceiveNetPacket has three overloads, and each is a virtual of its own. A subclass that
    // overrides one hides the other two for calls made through the subclass type; calls through
    // CSpeechEngine still reach them all.
    int ReceiveNetPacket(uint8_t*, int, uint32_t, uint32_t, int*, uint32_t, uint32_t) override { return 0; }
    int ReceiveNetPacket(uint8_t*, int, uint32_t, uint32_t, int*, uint32_t) override { return 0; }
    int ReceiveEOS(uint32_t, uint32_t) override { return 0; }
    int ReceiveNetPacket(uint8_t*, int) override { return 0; }
    int ReceiveEOS(uint32_t) override { return 0; }
    int EnableDTX(bool) override { return 0; }
    bool IsDTXEnabled() override { return false; }
    int EnableVAD(bool) override { return 0; }
    bool IsVADEnabled() override { return false; }
    int EnableVADreport(bool) override { return 0; }
    bool IsVADreported() override { return false; }
    int EnableAEC(bool) override { return 0; }
    bool IsAECEnabled() override { return false; }
    int EnableNS(bool) override { return 0; }
    bool IsNSEnabled() override { return false; }
    int EnableAGC(bool) override { return 0; }
    bool IsAGCEnabled() override { return false; }
    int ResetAGC() override { return 0; }
    int EnableStereoMix(bool) override { return 0; }
    int GetCurSteMixState() override { return 0; }
    int SetSoftwareStereoMix(bool) override { return 0; }
    int IsStereoMixExist() override { return 0; }
    int IsSoftMixEnable() override { return 0; }
    // The referenced id keeps the value the caller gave it.
    int GetCommunicateID(uint32_t&) override { return 0; }
    int GetChildProcRunningState(unsigned long) override { return 0; }
    int ForceSetStereoMixByHook(bool) override { return 0; }
    int GetSEAbilityProperty(void*, int) override { return 0; }
    // The size is left unwritten here and in the two other size queries below, so a caller that
    // allocates by it must initialise it.
    int GetSEAbilityPropertySize(int*) override { return 0; }
    int GetSEAbilityPropertyDec(void*, int) override { return 0; }
    int GetSEAbilityPropertySizeDec(int*) override { return 0; }
    int GetRRStatisticsSize(int*) override { return 0; }
    // The count is the one output written: a caller looping up to it then reads no record from the
    // array, which stays untouched. A null count is accepted.
    int GetRRStatistics(SERReport_t*, int* count) override {
        if (count) *count = 0;
        return 0;
    }
    int SetCodecRateControlType(int) override { return 0; }
    int GetJitterStat(SEJitterStat_t*) override { return 0; }
    // The report record is not filled or cleared; a test that reads its fields sees what it put
    // there.
    int GenFinalReport(SpeechEngineStatReport_t*) override { return 0; }
    int GenReport(SpeechEngineStatReport_t*) override { return 0; }
    int EnableRRStatistics(bool) override { return 0; }
    // Also false after initZoft has switched the statistics on through EnableRRStatistics.
    bool IsRRStatisticsEnabled() override { return false; }
    int SetSEAudioMTU(int) override { return 0; }
    int SetJitterDropRate(int, float, int, float) override { return 0; }
    int SetJitterDelay(int, int, int) override { return 0; }
    int SetJitterAdjustRate(float) override { return 0; }
    int SetJitterStatWindow(int) override { return 0; }
    int SetJitterDuplicateCheck(int) override { return 0; }
    int SetJitterAdjustThreshold(int) override { return 0; }
    int SetProperty(void*) override { return 0; }
    int EnableDumpInputWave(bool) override { return 0; }
    int EnableDumpOutputWave(bool) override { return 0; }
    int EnableDumpVADData(bool) override { return 0; }
    int SetDebugOutputPath(const char*) override { return 0; }
    // The paths are ignored and no file is made.
    int SetupOutputDump(const char*, const char*, const char*) override { return 0; }
    int SetSpeechMixCount(int) override { return 0; }
};

}  // namespace speech_engine_stub

using speech_engine_stub::SpeechEngineStub;

}  // namespace korvane::av::testing
