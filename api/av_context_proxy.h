#pragma once
// The context facade: the one object between the public classes and the SDK core. It logs every
// public call with an "[API]" line, answers the cheap checks at once, hands the work to the core
// context, the voice-message facade and the speech channel, and turns every room result into a call
// of the application's room delegate on the main thread. It owns the room, audio-control and
// room-manager facades.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/av_audio_ctrl_proxy.h"
#include "api/av_room_manager_proxy.h"
#include "api/av_room_proxy.h"
#include "ptt/av_asr_channel.h"
#include "runtime/sdk/av_thread_object.h"
#include "sdk/i_av_core_room_multi_delegate.h"

namespace korvane::av {

class AVCoreContext;
class AVContextProxyHook;

class AVContextProxy : public AVMainThreadObject {
public:
    // The facade, created by the first call (logs "context create.").
    static AVContextProxy* CreateInstance();
    // Logs "context destroy." and deletes the facade.
    static void DestroyInstance();
    // The core context; null before the facade exists.
    static AVCoreContext* GetContext();
    // The SDK version text.
    static std::string GetVersion();

    // The core context's state (0 stopped, 1 starting, 2 started).
    int GetState();
    // Starts the core for an application id and open id text; null texts give 1004.
    int Start(const char* appId, const char* openId);
    int Stop();
    // Enters roomId with ticket (length bytes); always 0, every outcome reaches delegate (replacing the
    // previous one) at a later Poll.
    virtual int EnterRoom(const char* roomId, int roomType, const uint8_t* ticket, int length,
                          IAVCoreRoomMultiDelegate* delegate);
    virtual int ExitRoom();
    virtual AVRoomProxy* GetRoom() { return &m_room; }
    virtual AVAudioCtrlProxy* GetAudioCtrl() { return &m_audioCtrl; }
    virtual AVRoomManagerProxy* GetRoomManager() { return &m_roomManager; }
    // Runs the SDK's main-thread queue; logs "[API]VYXPoll:[n]" on calls 1, 301, 601, ...
    int Poll();
    int Pause();
    int Resume();
    virtual int SetLogLevel(int levelWrite, int levelPrint);
    virtual int SetLogDir(const char* dir);
    // Valid until the next call.
    virtual const char* GetLogDir();
    virtual int SetParameter(const char* key, const char* value);
    // Valid until the next call; empty for a null key.
    virtual const char* GetParameter(const char* key);
    void SetRegion(const char* region);
    void SetAppVersion(const char* version);
    virtual int SetRangeAudioMode(int mode);
    virtual int SetRangeAudioTeamID(int teamId);
    int StartAudioEngine(bool speakerOn);
    int StopAudioEngine();
    virtual int CheckMicPermission();
    int StartRealTimeASR(const char* language);
    int StopRealTimeASR();
    void SetASRRoomID(const char* roomId);
    void SetASRAuthBuff(const uint8_t* ticket, int length);

    // Room results from the core (any thread; they move to the main thread).
    void OnEnterRoomComplete(int32_t code, const std::string& info);
    void OnExitRoomComplete();
    void OnRoomDisconnect(int32_t code, const std::string& info);
    void OnEndpointsUpdateInfo(int32_t eventId, std::vector<std::string> ids);
    void OnDeviceStateChangedEvent(int32_t kind, std::string device, bool started);
    void OnRoomEvent(int32_t event, int32_t sub, void* data);
    void OnDisableAudioIssue();
    // The room moved to relationId with ticket: the speech channel stops and takes both.
    void OnRoomSwitched(const std::string& relationId, const std::string& ticket);

    // Whether the custom signalling host is one of the overseas deployment's hosts.
    static bool IsOverseasHost();
    // The speech channel (for the room switch and tests).
    AVASRChannel& SpeechChannel() { return *m_asr; }
    IAVCoreRoomMultiDelegate* ApplicationDelegate() const { return m_appDelegate.get(); }

private:
    AVContextProxy();
    ~AVContextProxy() override;

    AVScopePtr<IAVCoreRoomMultiDelegate> m_appDelegate;
    std::unique_ptr<AVASRChannel> m_asr;
    AVScopePtr<AVContextProxyHook> m_hook;
    AVRoomProxy m_room;
    AVAudioCtrlProxy m_audioCtrl;
    AVRoomManagerProxy m_roomManager;
    AVCoreContext* m_core = nullptr;
    uint64_t m_pollCount = 0;
    std::string m_logDirText;
    std::string m_parameterText;
};

}  // namespace korvane::av
