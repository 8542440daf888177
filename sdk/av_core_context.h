#pragma once
// AVCoreContext: the one SDK context of the process as the facades see it: start, stop and polling,
// the state, the ways to audio control, the device manager and the room, entering and leaving rooms,
// the text parameters, the role-derived audio parameters, logging and range audio, and the two
// engine speaker hops. The first GetInstance creates it and makes the calling thread the SDK's main
// thread; it lives until the process ends.

#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "runtime/sdk/av_ref_count.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/sdk/av_context.h"
#include "sdk/av_core_room_multi.h"

namespace korvane::av {

class AVAudioDeviceMgr;
class AVCoreAudioCtrl;
class AVRoomMultiInfo;
class IAVCoreRoomMultiDelegate;
class IAVGAudioLogic;
class IAVGRoomLogic;
class IAVGSessionSink;
class IAVGSession;

class AVCoreContext : public AVMainThreadObjectRefCount {
public:
    // The process-wide context, created by the first call (no reference added, never destroyed).
    static AVCoreContext* GetInstance();

    // Audio control while started, else null (no reference added).
    virtual AVCoreAudioCtrl* GetAVCoreAudioCtrl() = 0;
    // The device manager in any state (null when none; no reference added).
    virtual AVAudioDeviceMgr* GetAVAudioDeviceMgr() = 0;
    // The room while started, else null (no reference, no lock).
    virtual AVCoreRoomMulti* GetAVCoreRoomMulti() = 0;
    // The room with an added reference under the room lock; false (null) when there is none.
    virtual bool GetAVCoreRoomMulti(AVCoreRoomMulti** out) = 0;
    // The room information while started, else null.
    virtual AVRoomMultiInfo* GetAVRoomMultiInfo() = 0;
    // Keeps the spatializer path for sessions; the session's result, or 1201 without a session.
    virtual int InitSpatializer(const std::string& path) = 0;
    // Starts the context; 0 when launched (completion later through callback), else the failure.
    virtual int Start(const AVContext::StartParam& param, AVCallback* callback) = 0;
    // Leaves a room first, then stops; 0, 1007 off the main thread, 1003 when stopped.
    virtual int Stop() = 0;
    // Runs the SDK's main-thread queue once.
    virtual void Poll() = 0;
    virtual AVContext::State GetState() = 0;
    // The current room's id text; 0, 1007 off the main thread, 1201 outside a room.
    virtual int GetRoomID(std::string& roomId) = 0;
    virtual void SetState(AVContext::State state) = 0;
    // Enters a room; every outcome reaches delegate->OnEnterRoomComplete.
    virtual void EnterRoom(IAVCoreRoomMultiDelegate* delegate, AVCoreRoomMulti::EnterParam param) = 0;
    // Sets a text parameter; 0 or a failure code.
    virtual int SetParameter(const std::string& key, const std::string& value) = 0;
    // The current text of a parameter (empty for keys without one).
    virtual std::string GetParameter(std::string key) = 0;
    // The stored text of a parameter (empty for keys without one).
    virtual std::string GetParameterStorage(const std::string& key) = 0;
    // Starts leaving the room; the end reaches the room delegate.
    virtual int ExitRoom() = 0;
    // Keeps the application's version text for the start log and the node report.
    virtual void SetAppVersion(std::string version) = 0;
    virtual AVRoomMulti::State GetRoomState() = 0;
    virtual void SetRoomState(AVRoomMulti::State state) = 0;
    // The current session, room logic and audio logic with a reference added; false when absent.
    virtual bool GetSession(IAVGSession** out) = 0;
    virtual bool GetRoomLogic(IAVGRoomLogic** out) = 0;
    virtual bool GetAudioLogic(IAVGAudioLogic** out) = 0;
    // Adds or removes a listener of the session's events (two places).
    virtual void AddSessionSink(IAVGSessionSink* sink) = 0;
    virtual void RemoveSessionSink(IAVGSessionSink* sink) = 0;
    virtual void SetRelationType(unsigned short type) = 0;
    virtual void SetBussType(unsigned int type) = 0;
    virtual void SetExtraData(const std::string& data) = 0;
    // The last enter failure's code and message.
    virtual int GetEnterErrorCode() = 0;
    virtual std::string GetEnterRetMessesage() = 0;
    // The role's figures from the cloud role configuration: "au_scheme", "fps", "scheme", "type",
    // "udt_flag", "width" (empty without a role-configuration controller).
    virtual std::map<std::string, int> GetRoleInfoByAVControlRole(std::string roleName) = 0;
    virtual std::string GetRoleNameByRoomType(int roomType) = 0;
    virtual std::map<std::string, int> GetRoleInfoByRoomType(int roomType) = 0;
    // Stores roomType (unless -1), hands the role's audio and transport parameters to the session
    // and switches the room's connection keeping by the capture stream.
    virtual void FillAVAbility(int roomType) = 0;
    // Log levels of the file and the console (-1..4); 0, 1004, or 65536 when the local log
    // configuration fixes the level.
    virtual int SetLogLevel(int fileLevel, int consoleLevel) = 0;
    virtual int SetLogDir(std::string dir) = 0;
    virtual std::string GetLogDir() = 0;
    // Range audio: the mode and the team id; 0 or a failure code.
    virtual int SetRangeAudioMode(int mode) = 0;
    virtual int SetRangeAudioTeamID(int teamId) = 0;
    // Switches the engine's speaker state on the worker task; 1101 before a start or while stopped.
    virtual int AsynStartAudioEngine(bool speakerOn) = 0;
    virtual int AsynStopAudioEngine() = 0;
    virtual void AsynStartAudioEngineinternal(bool speakerOn) = 0;
    virtual void AsynStopAudioEngineinternal() = 0;

    // Told on the main thread once the room moved to another room id with its ticket (a secret: never
    // logged). Null clears it; the setter keeps whatever the listener refers to alive while it is set.
    using RoomSwitchListener = std::function<void(const std::string& relationId, const std::string& ticket)>;
    virtual void SetRoomSwitchListener(RoomSwitchListener listener) { (void)listener; }
};

}  // namespace korvane::av
