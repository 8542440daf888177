/*
 * Adds the front ends to the fake engine: GetInterface is asked first here and passes ids it does
 * not know on to the base. The front-end fakes write to one shared log, frontEnds, while calls on
 * the engine itself stay in the base's log, so the order between the two logs is not recorded.
 * Where a fake has a result field, a test sets it to make that front end's logged operations fail;
 * stored volumes and switches change all the same. Arguments appear in a line only in part.
 */
#pragma once
// Test double of the engine with its front ends: the fake engine that also answers the
// accompaniment, effect, recording, audio-data and spatializer interfaces and hands out a microphone
// control. Every front-end call is recorded as a text line and answers the configured code.

#include <cstdint>
#include <string>
#include <vector>

#include "engine/facade/interface_families.h"
#include "engine/observer/front_end_interfaces.h"
#include "engine/observer/zoft_data_interface.h"
#include "room/session/fake_zoft_engine_test_util.h"

namespace korvane::av::testing {

// A microphone control recording selections and volumes.
class FakeMicControl : public TE::CMicControl {
public:
    // Keeps a reference, so the log must outlive the control; the other fakes here follow the same
    // rule.
    explicit FakeMicControl(CallLog& log) : m_log(log) {}
    int GetDeviceCount(int* count) override {
        *count = 1;
        return 0;
    }
    int DescribeDevice(int index, TE::DEV_INFO_t* info) override {
        if (index != 0) return -1;
        std::snprintf(info->szName, sizeof info->szName, "%s", "Mic");
        std::snprintf(info->szId, sizeof info->szId, "%s", "3");
        return 0;
    }
    int SelectDevice(int index) override {
        // Logged as unsigned, so SelectDevice(-1) reads "mic.SelectDevice(4294967295)".
        return m_log.Add("mic.SelectDevice(" + std::to_string(static_cast<uint32_t>(index)) + ")", 0);
    }
    // Stays at 0 whatever SelectDevice was given; only the log shows a selection.
    int GetSelectedDevice(int* index) override {
        *index = 0;
        return 0;
    }
    uint32_t volume = 0, hardwareVolume = 0, level = 0;
    int GetVolume(uint32_t* out) override {
        *out = volume;
        return 0;
    }
    int SetVolume(uint32_t v) override {
        // Stored as well as logged, so a following GetVolume gives the new value back. The "mic."
        // prefix sets the line apart from the data interface's SetVolume in the same log.
        volume = v;
        return m_log.Add("mic.SetVolume(" + std::to_string(v) + ")", 0);
    }
    int GetHardwareVolume(uint32_t* out) override {
        *out = hardwareVolume;
        return 0;
    }
    int SetHardwareVolume(uint32_t v) override {
        hardwareVolume = v;
        return m_log.Add("mic.SetHardwareVolume(" + std::to_string(v) + ")", 0);
    }
    int GetMicBoost(bool*) override { return 0; }
    int SetMicBoost(bool) override { return 0; }
    int GetLevel(uint32_t* out) override {
        *out = level;
        return 0;
    }
    int GetMuteState(bool*) override { return 0; }
    int IsDeviceUseable() override { return 1; }
    int GetCurrentDeviceInfo(TE::DEV_INFO_t* info) override { return DescribeDevice(0, info); }

private:
    CallLog& m_log;
};

// An accompaniment player that plays nothing: total and played time change only when the test
// writes totalMs and playedMs, and IsPlayEnd answers false throughout.
class FakeAccompany : public CZOFTFileAccompyInterface {
public:
    explicit FakeAccompany(CallLog& log) : m_log(log) {}
    int result = 0;  // the answer of every operation with an int result
    double volume = 0.5;
    int totalMs = 0, playedMs = 0;

    int SetAccompanyChangeKey(int key) override {
        return Add("SetAccompanyChangeKey(" + std::to_string(key) + ")");
    }
    // path must not be null, as it is joined into the line; the bool and the final unsigned are
    // left out. Path "a.mp3" with 2, 0 and 100 gives "StartAccompany(a.mp3,2,0,100)".
    int StartAccompany(const char* path, bool, int loopCount, int a, int b, unsigned) override {
        return Add(std::string("StartAccompany(") + path + "," + std::to_string(loopCount) + "," +
                   std::to_string(a) + "," + std::to_string(b) + ")");
    }
    int StopAccompany(int n) override { return Add("StopAccompany(" + std::to_string(n) + ")"); }
    int EnableSrc(int which, int enable) override {
        return Add("EnableSrc(" + std::to_string(which) + "," + std::to_string(enable) + ")");
    }
    int PauseAccompany() override { return Add("PauseAccompany"); }
    int ResumeAccompany() override { return Add("ResumeAccompany"); }
    int SetAccompanyVolumeDB(int) override { return Add("SetAccompanyVolumeDB"); }
    int GetAccompanyVolumeDB(int*) override { return Add("GetAccompanyVolumeDB"); }
    int SetAccompanyVolume(double v) override {
        // Stored whatever result says, so GetAccompanyVolume shows the new value even when the
        // call reports failure. The value is missing from the log line; read volume to check it.
        volume = v;
        return Add("SetAccompanyVolume");
    }
    double GetAccompanyVolume() override { return volume; }
    int GetFileTotalTimeByMs() override { return totalMs; }
    int GetCurrentPlayedTimeByMs() override { return playedMs; }
    bool IsPlayEnd() override { return false; }
    int SeekTo(int ms) override { return Add("SeekTo(" + std::to_string(ms) + ")"); }
    int StartChorusVocalAccompaniment(uint64_t id) override {
        return Add("StartChorusVocalAccompaniment(" + std::to_string(id) + ")");
    }
    int StopChorusVocalAccompaniment() override { return Add("StopChorusVocalAccompaniment"); }
    int ChorusVocalBufferNeedReset() override { return Add("ChorusVocalBufferNeedReset"); }
    int StartRecordForHardwareDelayTest() override { return Add("StartRecordForHardwareDelayTest"); }
    int StopRecordForHardwareDelayTest() override { return Add("StopRecordForHardwareDelayTest"); }
    int SetHardWareDelay(int ms) override { return Add("SetHardWareDelay(" + std::to_string(ms) + ")"); }
    int StartPreviewDelayTest() override { return Add("StartPreviewDelayTest"); }
    int StopPreviewDelayTest() override { return Add("StopPreviewDelayTest"); }
    bool IsPreviewDelayTestEnd() override { return false; }
    bool IsHardWareDelayRecordOverFlow() override { return false; }

private:
    int Add(const std::string& call) { return m_log.Add(call, result); }
    CallLog& m_log;
};

// One volume serves the overall level and each single effect: getVolumeOfEffect ignores its id,
// and setVolumeOfEffect logs without storing.
class FakeEffect : public CZOFTEffectInterface {
public:
    explicit FakeEffect(CallLog& log) : m_log(log) {}
    int result = 0;
    double volume = 0.25;
    double getEffectsVolume() override { return volume; }
    int setEffectsVolume(double v) override {
        volume = v;
        return m_log.Add("setEffectsVolume", result);
    }
    // gain is logged in whole hundredths, cut rather than rounded: 0.5 gives 50, but 0.29 gives 28
    // because the product falls just below 29. Gains that binary fractions hold exactly avoid
    // this. The path and the other numbers are not logged.
    int playEffect(int id, const char*, bool, double, double, double gain) override {
        return m_log.Add(
            "playEffect(" + std::to_string(id) + "," + std::to_string(static_cast<int>(gain * 100)) + ")",
            result);
    }
    int pauseEffect(int) override { return m_log.Add("pauseEffect", result); }
    int pauseAllEffects() override { return m_log.Add("pauseAllEffects", result); }
    int resumeEffect(int) override { return m_log.Add("resumeEffect", result); }
    int resumeAllEffects() override { return m_log.Add("resumeAllEffects", result); }
    int stopEffect(int) override { return m_log.Add("stopEffect", result); }
    int stopAllEffects() override { return m_log.Add("stopAllEffects", result); }
    int preloadEffect(int, const char*) override { return 0; }
    int unloadEffect(int) override { return 0; }
    int setVolumeOfEffect(int, double) override { return m_log.Add("setVolumeOfEffect", result); }
    double getVolumeOfEffect(int) override { return volume; }

private:
    CallLog& m_log;
};

class FakeFileRecord : public CZOFTFileRecordInterface {
public:
    explicit FakeFileRecord(CallLog& log) : m_log(log) {}
    int result = 0;
    // Rate 48000 with two channels gives "StartRecord(48000,2)"; the path and the three switches
    // are not in the line.
    int StartRecord(const char*, int rate, int channels, bool, bool, bool) override {
        return m_log.Add("StartRecord(" + std::to_string(rate) + "," + std::to_string(channels) + ")",
                         result);
    }
    int StopRecord() override { return m_log.Add("StopRecord", result); }
    int PauseRecord() override { return m_log.Add("PauseRecord", result); }
    int ResumeRecord() override { return m_log.Add("ResumeRecord", result); }
    int EnableRecordLocalMic(bool) override { return m_log.Add("EnableRecordLocalMic", result); }
    int EnableRecordAccompany(bool) override { return m_log.Add("EnableRecordAccompany", result); }
    int EnableRecordRemote(bool) override { return m_log.Add("EnableRecordRemote", result); }

private:
    CallLog& m_log;
};

// Has no result field: its int operations answer 0, so a test cannot make them fail through a
// setting.
class FakeDataInterface : public CZOFTDataInterface {
public:
    explicit FakeDataInterface(CallLog& log) : m_log(log) {}
    // The callback and its context are dropped, so this fake never delivers audio to them; only
    // the source number is visible.
    int reg(int src, fcb, void*, int) override { return m_log.Add("reg(" + std::to_string(src) + ")", 0); }
    int unreg(int src, fcb, int) override { return m_log.Add("unreg(" + std::to_string(src) + ")", 0); }
    int unreg_all(int src) override { return m_log.Add("unreg_all(" + std::to_string(src) + ")", 0); }
    int enable(int, bool) override { return 0; }
    bool isenable(int) override { return false; }
    int filter_uin(int, uint32_t, uint32_t) override { return 0; }
    int remove_filter_uin(int, uint32_t, uint32_t) override { return 0; }
    int clear_uinlist(int) override { return 0; }
    int SetOutputFormat(int src, audio_param*) override {
        return m_log.Add("SetOutputFormat(" + std::to_string(src) + ")", 0);
    }
    int GetOutputFormat(int src, audio_param*) override {
        return m_log.Add("GetOutputFormat(" + std::to_string(src) + ")", 0);
    }
    int SetVolume(int, fcb, float) override { return m_log.Add("SetVolume", 0); }
    int GetVolume(int, fcb, float*) override { return m_log.Add("GetVolume", 0); }
    int SetDB(int, fcb, int) override { return m_log.Add("SetDB", 0); }
    int GetDB(int, fcb, int*) override { return m_log.Add("GetDB", 0); }
    int SetVoiceChangeType(int t) override {
        return m_log.Add("SetVoiceChangeType(" + std::to_string(t) + ")", 0);
    }
    int SetKaraokeType(int t) override { return m_log.Add("SetKaraokeType(" + std::to_string(t) + ")", 0); }
    // Logs the last value of each array next to its length, which shows that array and count
    // arrived together. With eq {1, 2, 3} and reverb {4, 5} the line is
    // "SetKaraokeUserDefinedIF(3,3,5,2)". Both counts must be at least 1, because the last element
    // is read at count - 1.
    int SetKaraokeUserDefinedIF(float* eq, int eqCount, float* reverb, int reverbCount) override {
        return m_log.Add("SetKaraokeUserDefinedIF(" + std::to_string(static_cast<int>(eq[eqCount - 1])) +
                             "," + std::to_string(eqCount) + "," +
                             std::to_string(static_cast<int>(reverb[reverbCount - 1])) + "," +
                             std::to_string(reverbCount) + ")",
                         0);
    }
    int ExternalFillCapBuffer(char*, int, int, int, int) override {
        return m_log.Add("ExternalFillCapBuffer", 0);
    }
    int GetRingbufSize(int) override { return 0; }
    int GetRingbufBuffedSize(int) override { return 0; }
    int EnableExternalCap(bool) override { return m_log.Add("EnableExternalCap", 0); }
    // Fixed at true, as is its render counterpart, so EnableExternalCap(false) does not change the
    // answer.
    bool IsEnableExternalCap() override { return true; }
    int EnableExternalRnd(bool) override { return m_log.Add("EnableExternalRnd", 0); }
    bool IsEnableExternalRnd() override { return true; }
    int ExternalPullRndBuffer(char*, int, int, int, int) override {
        return m_log.Add("ExternalPullRndBuffer", 0);
    }
    int muteRealTimeCommnicationSend(bool) override { return 0; }
    bool GetMuteStateOfRealTimeCommnicationSend() override { return false; }
    int muteRealTimeCommnicationPlay(bool) override { return 0; }
    bool GetMuteStateOfRealTimeCommnicationPlay() override { return false; }
    int SetBluetoothUseMediaType(bool) override { return 0; }

private:
    CallLog& m_log;
};

class FakeSpatializer : public TE::CZOFTSpatializer {
public:
    explicit FakeSpatializer(CallLog& log) : m_log(log) {}
    int result = 0;
    bool on = false;
    int SetSpatializerResourcePath(const char*, int length) override {
        return m_log.Add("SetSpatializerResourcePath(" + std::to_string(length) + ")", result);
    }
    int EnableSpatializer(bool value) override {
        // Follows value even when result is a failure code, so IsEnableSpatializer tells what was
        // asked for, not what succeeded.
        on = value;
        return m_log.Add(value ? "EnableSpatializer(1)" : "EnableSpatializer(0)", result);
    }
    bool IsEnableSpatializer() override { return on; }
    // Only x is logged of the three coordinates, cut towards zero: ids 7 and 1 with x 2.9 give
    // "UpdateSpatializer(7,1,2)".
    int UpdateSpatializer(uint32_t lo, uint32_t hi, float x, float, float) override {
        return m_log.Add("UpdateSpatializer(" + std::to_string(lo) + "," + std::to_string(hi) + "," +
                             std::to_string(static_cast<int>(x)) + ")",
                         result);
    }
    int UpdateSpatializer_xyz(uint32_t, uint32_t, float, float, float) override { return 0; }

private:
    CallLog& m_log;
};

// The fake engine with every front end; a test clears a has* flag to make that interface missing.
class FakeZoftEngineWithFrontEnds : public FakeZoftEngine {
public:
    bool hasAccompany = true, hasEffect = true, hasRecord = true, hasData = true, hasSpatializer = true,
         hasMic = true;
    // Declared ahead of the front ends, so it is built before them and destroyed after them; they
    // hold references to it. It is separate from the base's log: Calls() and Count() on the engine
    // do not see these lines, frontEnds.Calls() does.
    CallLog frontEnds;
    FakeMicControl mic{frontEnds};
    FakeAccompany accompany{frontEnds};
    FakeEffect effect{frontEnds};
    // Hides the base's bool record: on this type, write FakeZoftEngine::record to switch packet
    // logging off.
    FakeFileRecord record{frontEnds};
    FakeDataInterface data{frontEnds};
    FakeSpatializer spatializer{frontEnds};

    int GetInterface(const char* id, void** out) override {
        const std::string name = id;
        if (name == "zoft_fileAccompany" && hasAccompany) {
            *out = static_cast<CZOFTFileAccompyInterface*>(&accompany);
        } else if (name == "zoft_EFFECT" && hasEffect) {
            *out = static_cast<CZOFTEffectInterface*>(&effect);
        } else if (name == "zoft_fileRecord" && hasRecord) {
            *out = static_cast<CZOFTFileRecordInterface*>(&record);
        } else if (name == "zoft_do" && hasData) {
            *out = static_cast<CZOFTDataInterface*>(&data);
        } else if (name == "zoft_spatializer" && hasSpatializer) {
            *out = static_cast<TE::CZOFTSpatializer*>(&spatializer);
        } else {
            // A cleared flag also ends up here. The base does not know these front-end names, so
            // it answers its unknown-id code and leaves *out alone.
            return FakeZoftEngine::GetInterface(id, out);
        }
        return 0;
    }
    int GetMicControl(TE::CMicControl** out) override {
        // The base call logs "GetMicControl" in the engine's own log and sets *out to null, so it
        // has to come before the assignment below. With hasMic off the result is still 0 and only
        // the null pointer tells.
        FakeZoftEngine::GetMicControl(out);
        *out = hasMic ? &mic : nullptr;
        return 0;
    }
};

}  // namespace korvane::av::testing
