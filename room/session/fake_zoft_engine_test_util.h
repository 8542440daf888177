/*
 * Stands in for the speech engine in tests: GetInterface hands out views of one object, many of
 * the calls made through them land as text lines in a locked log, and reads are answered from
 * public fields the test fills in. Install puts the factory pair into ZoftSingletonHelper, after
 * which creations return the test's own engine and releases are merely counted. Statistics reads
 * copy from the entry vectors, trimmed to the caller's room. Only the log takes a lock; the other
 * fields are plain values, so set them before other threads use the engine.
 */
#pragma once
// Test double of the engine: one instance answering "zoft_qt", "zoft_methods" and the statistics
// interface, recording each call by name (with its arguments where the tests look at them), and a
// factory pair that counts creations and releases.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine/arq/arq_notify.h"
#include "engine/device/i_device_notification.h"
#include "engine/facade/engine_records.h"
#include "engine/facade/interface_families.h"
#include "engine/facade/speech_engine.h"
#include "engine/jitter/jitter.h"
#include "engine/nodes/aecm_aec.h"
#include "engine/stat/engine_stat_interface.h"
#include "engine/voice/rr_stat_details.h"
#include "room/session/speech_engine_stub_test_util.h"
#include "room/session/zoft_singleton_helper.h"

namespace korvane::av::testing {

// A log of calls, each a text line, safe to add to from any thread (the fake engine and its front ends).
class CallLog {
public:
    // Hands result straight back, so a faked method can log itself and answer in one return
    // statement.
    int Add(const std::string& call, int result) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.push_back(call);
        return result;
    }
    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_calls;
    }
    void Clear() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_calls.clear();
    }
    // Must not hold m_lock itself: Calls() takes it, and std::mutex cannot be locked twice by one
    // thread. The whole line has to match, so "EnableMic(1)" is not counted for "EnableMic".
    int Count(const std::string& call) {
        int n = 0;
        for (const std::string& c : Calls()) n += c == call;
        return n;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_calls;
};

// A speaker control with two devices (ids "7" and "12") recording selections and member volumes.
class FakeSpeakerControl : public TE::CSpeakerControl {
public:
    // Starts at -2, so a control that was never touched differs from one given SelectDevice(-1);
    // DescribeDevice refuses both values.
    int selected = -2;
    // One entry per call in call order, repeated ids included, so a test can check the sequence as
    // well as the final values.
    std::vector<std::pair<uint64_t, int>> volumes;

    int GetDeviceCount(int* count) override {
        *count = 2;
        return 0;
    }
    int DescribeDevice(int index, TE::DEV_INFO_t* info) override {
        if (index < 0 || index > 1) return -1;
        std::snprintf(info->szName, sizeof info->szName, "%s", index == 0 ? "Speakers" : "USB");
        std::snprintf(info->szId, sizeof info->szId, "%s", index == 0 ? "7" : "12");
        return 0;
    }
    // Takes any index without a range check and reports success; after SelectDevice(5),
    // GetCurrentDeviceInfo answers -1 because DescribeDevice knows only 0 and 1.
    int SelectDevice(int index) override {
        selected = index;
        return 0;
    }
    int GetSelectedDevice(int* index) override {
        *index = selected;
        return 0;
    }
    uint32_t volume = 0, hardwareVolume = 0, level = 0;
    int GetVolume(uint32_t* out) override {
        *out = volume;
        return 0;
    }
    int SetVolume(uint32_t v) override {
        volume = v;
        return 0;
    }
    int GetHardwareVolume(uint32_t* out) override {
        *out = hardwareVolume;
        return 0;
    }
    int SetHardwareVolume(uint32_t v) override {
        hardwareVolume = v;
        return 0;
    }
    int GetLevel(uint32_t* out) override {
        *out = level;
        return 0;
    }
    // The parameter volume hides the field of the same name, so the speaker's own volume stays as
    // it was.
    int SetSpeakerVolumeByOpenID(uint64_t openId, int volume) override {
        volumes.emplace_back(openId, volume);
        return 0;
    }
    // Searches from the newest entry back, so the latest setting wins: after (5, 30) and (5, 80)
    // id 5 gives 80. An id never set gives 100.
    int GetSpeakerVolumeByOpenID(uint64_t openId) override {
        for (auto it = volumes.rbegin(); it != volumes.rend(); ++it)
            if (it->first == openId) return it->second;
        return 100;
    }
    int GetMuteState(bool*) override { return 0; }
    int IsDeviceUseable() override { return 1; }
    // The selected device's record; -1 while none is selected.
    int GetCurrentDeviceInfo(TE::DEV_INFO_t* info) override { return DescribeDevice(selected, info); }
    int GetRenderSessionVolume(float*) override { return 0; }
    int GetRenderSessionMute(bool*) override { return 0; }
    int SetRenderSessionVolume(float) override { return 0; }
    int SetRenderSessionMute(bool) override { return 0; }
};

// A loopback point that remembers its switch.
class FakeLoopback : public TE::CZOFTLoopback {
public:
    bool on = false;
    bool EnableLoopback(bool value) override {
        on = value;
        return true;
    }
    bool IsEnableLoopback() override { return on; }
    int GetLoopbackBufCapacity() override { return 0; }
    int GetLoopbackBuffedSize() override { return 0; }
    int GetSystemIobufTimeByMs() override { return 0; }
};

// One object implements the interfaces by multiple inheritance, each base at its own place inside
// it. The loopback and speaker controls are members instead, so pointers to them stay valid
// exactly as long as this object.
class FakeZoftEngine : public TE::CZOFTInstance,
                       public SpeechEngineStub,
                       public TE::CZOFTMethods,
                       public TE::CZOFTDSPCtrl,
                       public TE::CZOFTArq,
                       public TE::CZOFTJitterCtrl,
                       public TE::CZOFTRsFEC,
                       public TE::CZOFTSpeechBreakDetect,
                       public TE::CZOFTAecCtrl,
                       public CZOFTEngieStatInterface {
public:
    // Interfaces the instance answers; a test clears one to make it missing.
    bool hasSpeechEngine = true;
    bool hasMethods = true;
    int methodResult = 0;  // result of the methods calls with an argument
    bool hasStat = true;
    bool hasDsp = true;
    bool hasArq = true;
    bool hasLoopback = true;
    // The statistics views; each answers from the entries below.
    bool hasJitter = true;
    bool hasRsFec = true;
    bool hasBreaks = true;
    bool hasAec = true;
    std::vector<TE::SERReport_t> rrEntries;
    // Lets the announced size and the real entries disagree: with rrSize 50 and two entries,
    // GetRRStatisticsSize says 50 while GetRRStatistics still copies at most two.
    int rrSize = -1;  // the size reported, -1: the number of entries
    std::vector<TE::JITTERInfo_t> jitterEntries;
    std::vector<TE::ArqReport_t> arqEntries;
    std::vector<TE::QTSTSpeechBreakStat> breakEntries;
    int fecEntries = 0;
    uint32_t fecGroupFail = 0;
    TE::tagAudioEngineStat_t engineInfo{};
    int engineInfoResult = 0;
    // Snapshot reads of the statistics: DSP parameter names, echo and device reads.
    std::vector<std::string> dspReads;
    // Counted apart from the call log, so polling for statistics does not disturb tests that
    // compare Calls().
    int aecReads = 0;
    int devStateReads = 0;
    // The most receive-report, jitter or retransmission entries a caller asked for at once.
    int largestRequest = 0;
    FakeLoopback loopback;
    int pauseResult = 0;
    // Off: packets are only counted (no allocation per packet, for benchmarks and fuzzing).
    bool record = true;
    // Raised by the two overloads that take a stamp; the two-argument ReceiveNetPacket only logs
    // its name.
    int receivedPackets = 0;
    // Set only by the overload with a seq argument; the other one leaves the previous value
    // standing.
    uint32_t lastPacketSeq = 0;
    int initResult = 0;
    // The last packet handed to the engine.
    int lastPacketLength = -1;
    uint32_t lastPacketStamp = 0;
    uint32_t synchroCapture = 0;
    uint32_t synchroPlay = 0;

    // Each static_cast must name the exact interface before the pointer becomes void*. The bases
    // sit at different places in this object and a void* carries no type to correct that, so the
    // caller has to cast back to the same interface the id stands for. out must not be null.
    int GetInterface(const char* id, void** out) override {
        if (std::strcmp(id, "zoft_qt") == 0 && hasSpeechEngine) {
            *out = static_cast<TE::CSpeechEngine*>(this);
        } else if (std::strcmp(id, "zoft_methods") == 0 && hasMethods) {
            *out = static_cast<TE::CZOFTMethods*>(this);
        } else if (std::strcmp(id, "zoft_DSPctrl") == 0 && hasDsp) {
            *out = static_cast<TE::CZOFTDSPCtrl*>(this);
        } else if (std::strcmp(id, "zoft_arq") == 0 && hasArq) {
            *out = static_cast<TE::CZOFTArq*>(this);
        } else if (std::strcmp(id, "zoft_loopback") == 0 && hasLoopback) {
            *out = static_cast<TE::CZOFTLoopback*>(&loopback);
        } else if (std::strcmp(id, "zoft_JitterInfo") == 0 && hasJitter) {
            *out = static_cast<TE::CZOFTJitterCtrl*>(this);
        } else if (std::strcmp(id, "zoft_rsfec") == 0 && hasRsFec) {
            *out = static_cast<TE::CZOFTRsFEC*>(this);
        } else if (std::strcmp(id, "zoft_SpeechBreakDetect") == 0 && hasBreaks) {
            *out = static_cast<TE::CZOFTSpeechBreakDetect*>(this);
        } else if (std::strcmp(id, "zoft_AecInfo") == 0 && hasAec) {
            *out = static_cast<TE::CZOFTAecCtrl*>(this);
        } else if (std::strcmp(id, "zoft_engine_stat_interface_id") == 0 && hasStat) {
            *out = static_cast<CZOFTEngieStatInterface*>(this);
        } else {
            // An unknown id and a cleared flag look the same to the caller; *out is left
            // untouched. The value has its top bit set, so it is negative as an int.
            return static_cast<int>(0x80000006);
        }
        return 0;
    }

    std::vector<std::string> Calls() { return m_log.Calls(); }
    void ClearCalls() { m_log.Clear(); }
    int Count(const std::string& call) { return m_log.Count(call); }

    // CSpeechEngine
    int InitEngine() override { return Record("InitEngine", initResult); }
    int UninitEngine() override { return Record("UninitEngine"); }
    // The sink is borrowed and kept in notify, so a test can fire engine callbacks through it; a
    // null call clears it. The log tells the two cases apart by text, without printing an address.
    int SetNotify(TE::CSpeechNotify* sink) override {
        notify = sink;
        return Record(sink ? "SetNotify(sink)" : "SetNotify(null)");
    }
    int SetNetworkSink(TE::CNetworkSink* sink) override {
        network = sink;
        return Record(sink ? "SetNetworkSink(sink)" : "SetNetworkSink(null)");
    }
    int RegisterDeviceEvent(TE::IDeviceNotification* sink) override {
        device = sink;
        return Record(sink ? "RegisterDeviceEvent(sink)" : "RegisterDeviceEvent(null)");
    }
    // Logs the low half first: an id of 4294967298, split into lo 2 and hi 1, reads
    // "SetUserID(2,1)".
    int SetUserID(uint32_t lo, uint32_t hi) override {
        return Record("SetUserID(" + std::to_string(lo) + "," + std::to_string(hi) + ")");
    }
    int SetPacketSpan(int ms) override { return Record("SetPacketSpan(" + std::to_string(ms) + ")"); }
    int GetPacketSpan() override { return 0; }
    int SetCodecRateControlType(int type) override {
        return Record("SetCodecRateControlType(" + std::to_string(type) + ")");
    }
    int StartEngine() override { return Record("StartEngine"); }
    int StopEngine() override { return Record("StopEngine"); }
    int SetAudioFormat(int, int) override { return Record("SetAudioFormat"); }
    int SetCodec(int, bool) override { return Record("SetCodec"); }
    int SetBitRate(int rate, bool) override { return Record("SetBitRate(" + std::to_string(rate) + ")"); }
    int SetPacketSizeInband(int, bool) override { return Record("SetPacketSizeInband"); }
    int SetPacketRedundance(int, bool) override { return Record("SetPacketRedundance"); }
    int SetRSPacketRedundance(int, int, bool) override { return Record("SetRSPacketRedundance"); }
    int GetSpeakerControl(TE::CSpeakerControl** out) override {
        *out = &speaker;
        return Record("GetSpeakerControl");
    }
    // Succeeds with a null control, so callers have to check the pointer and not just the result.
    // FakeZoftEngineWithFrontEnds builds on this and replaces the pointer.
    int GetMicControl(TE::CMicControl** out) override {
        *out = nullptr;
        return Record("GetMicControl");
    }
    int EnableMic(bool on) override { return Record(on ? "EnableMic(1)" : "EnableMic(0)"); }
    bool IsMicEnabled() override { return false; }
    int EnableSpeaker(bool on) override { return Record(on ? "EnableSpeaker(1)" : "EnableSpeaker(0)"); }
    bool IsSpeakerEnabled() override { return false; }
    bool IsInDevStarted() override { return false; }
    bool IsOutDevStarted() override { return false; }
    int GetInDevState() override { return 3; }
    int GetOutDevState() override { return 3; }
    // Notes length and stamp even when record is off; only the log line is skipped, which avoids
    // the string and the growing vector. The packet bytes are never read.
    int ReceiveNetPacket(uint8_t*, int length, uint32_t, uint32_t, int*, uint32_t stamp) override {
        lastPacketLength = length;
        lastPacketStamp = stamp;
        ++receivedPackets;
        return record ? Record("ReceiveNetPacket") : 0;
    }
    // The 7 in the logged name marks the overload with seven arguments, so a test can tell which
    // form the caller chose.
    int ReceiveNetPacket(uint8_t*, int length, uint32_t, uint32_t, int*, uint32_t stamp,
                         uint32_t seq) override {
        lastPacketLength = length;
        lastPacketStamp = stamp;
        lastPacketSeq = seq;
        ++receivedPackets;
        return record ? Record("ReceiveNetPacket7") : 0;
    }
    int ReceiveEOS(uint32_t, uint32_t) override { return Record("ReceiveEOS"); }
    int ReceiveNetPacket(uint8_t*, int) override { return Record("ReceiveNetPacket2"); }
    int ReceiveEOS(uint32_t) override { return Record("ReceiveEOS1"); }
    int EnableVAD(bool on) override { return Record(on ? "EnableVAD(1)" : "EnableVAD(0)"); }
    bool IsVADEnabled() override { return false; }
    int EnableAEC(bool on) override { return Record(on ? "EnableAEC(1)" : "EnableAEC(0)"); }
    bool IsAECEnabled() override { return false; }
    int EnableNS(bool on) override { return Record(on ? "EnableNS(1)" : "EnableNS(0)"); }
    bool IsNSEnabled() override { return false; }
    int EnableAGC(bool on) override { return Record(on ? "EnableAGC(1)" : "EnableAGC(0)"); }
    bool IsAGCEnabled() override { return false; }
    int EnableRRStatistics(bool on) override {
        return Record(on ? "EnableRRStatistics(1)" : "EnableRRStatistics(0)");
    }
    bool IsRRStatisticsEnabled() override { return false; }
    int SetProperty(void*) override { return Record("SetProperty"); }
    int SetDebugOutputPath(const char*) override { return Record("SetDebugOutputPath"); }
    // Answers n itself rather than 0, as if the engine granted the full count: asking for 6
    // returns 6.
    int SetSpeechMixCount(int n) override {
        return Record("SetSpeechMixCount(" + std::to_string(n) + ")", n);
    }

    int SetSEAudioMTU(int bytes) override { return Record("SetSEAudioMTU(" + std::to_string(bytes) + ")"); }
    int EnableDTX(bool on) override { return Record(on ? "EnableDTX(1)" : "EnableDTX(0)"); }

    // CZOFTDSPCtrl
    int SetDSPOption(const char*, void*, int) override { return 0; }
    // A fixed three decimals make the line predictable: 0.5 with flag 1 ends in "=0.500/1".
    // snprintf cuts the line at 127 characters plus the terminator, and module and key must be
    // non-null strings.
    int SetDSPParameter(const char* module, const char* key, float value, int flag) override {
        char text[128];
        std::snprintf(text, sizeof text, "%s.%s=%.3f/%d", module, key, static_cast<double>(value), flag);
        return Record(text);
    }
    // Goes to dspReads as name/size instead of the call log, and leaves the caller's buffer
    // untouched although it reports success.
    int GetDSPParameter(const char* name, void*, int size) override {
        if (record) dspReads.push_back(std::string(name) + "/" + std::to_string(size));
        return 0;
    }
    int GetPESVinfo(char*, char*, int, float*) override { return 0; }

    // CZOFTArq
    int SetRttValue(uint32_t ms) override { return Record("SetRttValue(" + std::to_string(ms) + ")"); }
    int EnableZoftArq(bool on) override { return Record(on ? "EnableZoftArq(1)" : "EnableZoftArq(0)"); }
    // Copies the whole record, so a test can inspect arqParam after the caller's own one is gone;
    // param must not be null.
    int SetZoftArqParam(stArqParam* param) override {
        arqParam = *param;
        return Record("SetZoftArqParam");
    }
    int SetZoftArqMode(int mode) override { return Record("SetZoftArqMode(" + std::to_string(mode) + ")"); }
    int GetZoftArqInfoSize(int* size) override {
        *size = static_cast<int>(arqEntries.size());
        return 0;
    }
    int GetZoftArqStat(TE::ArqReport_t* out, int* count) override { return CopyOut(arqEntries, out, count); }

    // CSpeechEngine receive reports
    int GetRRStatisticsSize(int* size) override {
        *size = rrSize >= 0 ? rrSize : static_cast<int>(rrEntries.size());
        return 0;
    }
    int GetRRStatistics(TE::SERReport_t* out, int* count) override { return CopyOut(rrEntries, out, count); }

    // CZOFTJitterCtrl
    int GetJitterInfoSize(int* size) override {
        *size = static_cast<int>(jitterEntries.size());
        return 0;
    }
    int GetJitterInfoStatistic(TE::JITTERInfo_t* out, int* count) override {
        return CopyOut(jitterEntries, out, count);
    }
    int SetJitterMinDelay(int) override { return 0; }
    int SetJitterMaxDelayThreshold(int, int, int) override { return 0; }

    // CZOFTRsFEC
    int GetFECStatisticsSize(int* size) override {
        *size = fecEntries;
        return 0;
    }
    int GetFECStatistics(TE::RSFECReport_t* out, int* count, uint32_t* groupFailures) override {
        if (!out || !count || !groupFailures) return -1;
        *count = std::min(*count, fecEntries);
        // Every entry handed out is written, so a caller with too little room is caught.
        for (int i = 0; i < *count; ++i) std::memset(&out[i], 0, 36);
        *groupFailures = fecGroupFail;
        return 0;
    }
    int GetFECStatisticsUID(uint32_t, uint32_t, TE::RSFECReport_t*, int* count) override {
        *count = 0;
        return 0;
    }

    // CZOFTSpeechBreakDetect
    int GetSpeechBreakInfo_Multi(TE::QTSTSpeechBreakStat* out, int* count) override {
        if (!out || !count) return static_cast<int>(0x80000001);
        *count = std::min(*count, static_cast<int>(breakEntries.size()));
        std::copy_n(breakEntries.begin(), std::max(*count, 0), out);
        return 0;
    }

    // CZOFTAecCtrl
    int GetAecInfoStatistic(TE::tagAECInfo_t*) override {
        ++aecReads;
        return 0;
    }
    int SetAecOption(const char*, void*, int) override { return 0; }
    int GetAecOption(const char*, void*, int) override { return 0; }
    int RegisterARQFunc(ArqRequestFunc fn, void*) override {
        return Record(fn ? "RegisterARQFunc(fn)" : "RegisterARQFunc(null)");
    }
    stArqParam arqParam{};

    // The ability blobs the speech engine reports (encoder, decoder).
    std::vector<uint8_t> encAbility, decAbility;
    int GetSEAbilityPropertySize(int* size) override {
        *size = static_cast<int>(encAbility.size());
        return 0;
    }
    int GetSEAbilityProperty(void* out, int size) override {
        // Copies the smaller of blob and room: an 8-byte blob into 4 bytes gives the first 4 and
        // still returns 0. GetSEAbilityPropertySize tells a caller the full length beforehand.
        std::memcpy(out, encAbility.data(), std::min<size_t>(encAbility.size(), static_cast<size_t>(size)));
        return 0;
    }
    int GetSEAbilityPropertySizeDec(int* size) override {
        *size = static_cast<int>(decAbility.size());
        return 0;
    }
    int GetSEAbilityPropertyDec(void* out, int size) override {
        std::memcpy(out, decAbility.data(), std::min<size_t>(decAbility.size(), static_cast<size_t>(size)));
        return 0;
    }

    // CZOFTMethods
    int call_method_name(const char* name, void* arg, int size) override {
        // Reads arg as a 32-bit integer only when size says it is four bytes long; anything else,
        // null included, logs 0. So "X" with 5 gives "X(5)" and "X" with an 8-byte argument gives
        // "X(0)".
        const int value = arg && size == 4 ? *static_cast<int32_t*>(arg) : 0;
        return Record(std::string(name) + "(" + std::to_string(value) + ")", methodResult);
    }
    int call_method_name_noarg(const char* name) override {
        // Logged as the bare name without brackets, unlike the calls with an argument. PauseEngine
        // alone takes its answer from pauseResult, so a test can make pausing fail while the other
        // names succeed.
        return Record(name, std::string(name) == "PauseEngine" ? pauseResult : 0);
    }
    int call_method_id(uint32_t, void*, int) override { return Record("call_method_id"); }
    int call_method_id_noarg(uint32_t) override { return Record("call_method_id_noarg"); }

    // CZOFTEngieStatInterface
    int getAudioEngineStat(char* text, int size) override {
        if (text && size > 0) std::snprintf(text, static_cast<size_t>(size), "%s", "engine ok");
        return 0;
    }
    int getAudioEngineInfo(TE::tagAudioEngineStat_t* out) override {
        if (engineInfoResult == 0) *out = engineInfo;
        return engineInfoResult;
    }
    int getAudioSynChroInfoReport(uint32_t, uint32_t, uint32_t* capture, uint32_t* play) override {
        *capture = synchroCapture;
        *play = synchroPlay;
        return 0;
    }
    // A member's level: its id halves summed, so a test sees both halves arrive; -1 (as the engine
    // answers) for the members in withoutStream.
    int GetDynamicVolume(uint32_t lo, uint32_t hi) override {
        // hi is widened to 64 bits before the shift, because shifting a 32-bit value by 32 is
        // undefined. With lo 7 and hi 1 the key is 4294967303, and if it is not in the set the
        // level is 8.
        if (withoutStream.count((uint64_t{hi} << 32) | lo)) return -1;
        return static_cast<int>(lo + hi);
    }
    std::set<uint64_t> withoutStream;
    int sendLevel = 0;
    int GetSendDynamicVolume() override { return sendLevel; }
    uint32_t getMicOpenTotalTime() override { return 0; }
    int getDevState(DevStat_t*) override {
        ++devStateReads;
        return 0;
    }
    int setRecvMixStrmCnt(int n) override { return Record("setRecvMixStrmCnt(" + std::to_string(n) + ")"); }
    int getRecvMixStrmCnt() override { return 0; }
    int getCapPlayDelay() override { return 0; }
    int setInterruptOwner(TE::EAudioInterruptOwner) override { return 0; }
    int setSpeakerStreamType(int t) override {
        return Record("setSpeakerStreamType(" + std::to_string(t) + ")");
    }
    int EnableRnn(bool on) override { return Record(on ? "EnableRnn(1)" : "EnableRnn(0)"); }
    int EnableNetStream(bool on) override { return Record(on ? "EnableNetStream(1)" : "EnableNetStream(0)"); }
    int SetRecvNetStream(bool) override { return 0; }
    bool IsNeedRecvNetStream() override { return false; }

    FakeSpeakerControl speaker;
    // The sinks registered last, null after a clearing call. They are borrowed, so their owners
    // must keep them alive while a test calls through them.
    TE::CSpeechNotify* notify = nullptr;
    TE::IDeviceNotification* device = nullptr;
    TE::CNetworkSink* network = nullptr;

private:
    // Copies up to *count entries (the caller's room) and sets *count to the number copied.
    template <class T>
    int CopyOut(const std::vector<T>& entries, T* out, int* count) {
        if (!out || !count) return -1;
        // Has to run before the clamp below, which overwrites the room the caller asked for. With
        // three entries and room for two, largestRequest sees 2 and two entries are copied; with
        // room for ten it sees 10 and *count becomes 3.
        largestRequest = std::max(largestRequest, *count);
        *count = std::min(*count, static_cast<int>(entries.size()));
        std::copy_n(entries.begin(), std::max(*count, 0), out);
        return 0;
    }
    int Record(const std::string& call, int result = 0) { return m_log.Add(call, result); }

    CallLog m_log;
};

// The factory over one fake engine: creations (with their scenes) and releases are counted.
struct FakeZoftFactory {
    // Borrowed from the test, which must keep it alive for as long as the factory may hand it out.
    // Create and Destroy are static and take no context, so the state they share has to be static
    // too, and it carries over between tests until Install resets it.
    static inline FakeZoftEngine* engine = nullptr;
    static inline bool refuse = false;
    // One scene per creation that succeeded, so its size is the creation count; a refused creation
    // returns before adding to it.
    static inline std::vector<unsigned> scenes;
    static inline int destroyed = 0;

    static TE::CZOFTInstance* Create(const char*, unsigned scene) {
        if (refuse || !engine) return nullptr;
        scenes.push_back(scene);
        // The same object each time: state and log lines carry over from one creation to the next.
        return engine;
    }
    static int Destroy(TE::CZOFTInstance*) {
        // Only counts: the engine belongs to the test, so deleting it here would free an object
        // the test still uses.
        ++destroyed;
        return 0;
    }
    // Installs the pair over e with fresh counts.
    static void Install(FakeZoftEngine* e) {
        engine = e;
        refuse = false;
        scenes.clear();
        destroyed = 0;
        // Comes last, so the pair is in place only once engine and the counters are ready.
        ZoftSingletonHelper::SetFactory({&Create, &Destroy});
    }
};

}  // namespace korvane::av::testing
