#pragma once
// The entry point of the SDK: one context per process, owner of the room, audio, room-manager and
// voice-message objects. Call it from one thread, the one that calls Poll; every result and
// notification reaches the delegate as IZRPDelegate::OnEvent on that thread.
#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "vyx/i_zrp_delegate.h"

class IZRPRoom;
class IZRPRoomManager;
class IZRPAudioCtrl;
class IZRPAudioEffectCtrl;
class IZRPPTT;

namespace korvane::av {
class RoomDelegateImp;
}

class IZRPContext {
public:
    // The context, created on the first call (that thread becomes the SDK's main thread).
    static IZRPContext* GetInstance();

    // Runs what is due on this thread: queued results, events and timers.
    void Poll();
    // Pauses and resumes the audio (and stops voice-message recording and playback); 0 or an error.
    long Pause();
    long Resume();
    // Log levels for the file and the console.
    int SetLogLevel(int levelWrite, int levelPrint);
    // The folder of the SDK's log files.
    int SetLogPath(const std::string& path);
    // Starts the SDK for the application id and the player's open id (a non-zero decimal number);
    // the immediate result (there is no event for the start).
    int InitEngine(const std::string& appId, const std::string& openId);
    // Stops the SDK.
    int Uninit();
    int CheckMicPermission();
    std::string GetSDKVersion();
    int SetRangeAudioMode(int mode);
    int SetRangeAudioTeamID(int teamId);
    void SetAppVersion(const std::string& version);
    void SetRegion(const std::string& region);
    // Whether the SDK is started and in a room.
    bool IsRoomEntered();
    // Enters roomId with the ticket built by KEVAuthBuffer; always 0, the outcome is event 1.
    int EnterRoom(const std::string& roomId, int roomType, const std::vector<uint8_t>& authBuffer);
    // Leaves the room; the outcome is event 2.
    int ExitRoom();
    // Real-time speech recognition of the microphone in a language tag ("cmn-Hans-CN" without one);
    // results are event 1093.
    long StartRealTimeASR(const std::string& language);
    long StartRealTimeASR();
    long StopRealTimeASR();
    int StartAudioEngine(bool speakerOn);
    int StopAudioEngine();
    // Platform commands: "overrideOutputAudioPort" with "AVAudioSessionPortOverrideSpeaker" or another
    // port. Always 0.
    int execute(const std::string& command, const std::string& param);
    long SetRecvMixStreamCount(int count);
    // Uses the services' test environment.
    int SetTestEnv(bool on);
    long SetAdvanceParams(const std::string& key, const std::string& value);
    std::string GetAdvanceParams(const std::string& key);
    long SetDefaultAudienceAudioCategory(unsigned long category);

    // The companion objects (the room is created on the first call).
    IZRPRoom* GetRoom();
    IZRPAudioCtrl* GetAudioCtrl();
    IZRPAudioEffectCtrl* GetAudioEffectCtrl();
    IZRPRoomManager* GetRoomManager();
    IZRPPTT* GetPTT();

    // Delivers event with {"result": code, "error_info": text} to the delegate.
    void eventNotifyResult(int event, int code, const std::string& text);
    // Delivers event with data unchanged to the delegate.
    void eventNotifyMsg(int event, const Json::Value& data);

    // The application's delegate (not owned: the application keeps it alive).
    IZRPDelegate* ZRPDelegate() const { return m_delegate; }
    void setZRPDelegate(IZRPDelegate* delegate) { m_delegate = delegate; }

    IZRPContext(const IZRPContext&) = delete;
    IZRPContext& operator=(const IZRPContext&) = delete;

private:
    IZRPContext();
    ~IZRPContext() = default;

    IZRPDelegate* m_delegate = nullptr;
    korvane::av::RoomDelegateImp* m_roomDelegate = nullptr;  // lives as long as the context
    IZRPRoom* m_room = nullptr;
    IZRPAudioCtrl* m_audioCtrl = nullptr;
    IZRPAudioEffectCtrl* m_audioEffectCtrl = nullptr;
    IZRPRoomManager* m_roomManager = nullptr;
    IZRPPTT* m_ptt = nullptr;
};
