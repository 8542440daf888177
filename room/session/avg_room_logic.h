#pragma once
// CAVGRoomLogic: the logic of one connection to one room. It is given the room id, the ordered room
// server list and the room signature, connects to the servers in list order, enters with the enter
// job, follows the connection's state, and quits with the quit job. Every event goes to one room sink
// (the room-logic proxy); jobs reach the room logic only through its handle.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "room/protocol/ability_option.h"
#include "room/session/avg_room_sink.h"
#include "room/session/avg_user_info_mgr.h"
#include "room/session/core_room_logic.h"
#include "room/session/core_session.h"
#include "room/session/ref_object_proxy.h"
#include "room/session/room_info.h"
#include "room/session/room_state_handler.h"
#include "room/transport/core_cs_processor.h"
#include "runtime/task/asyn_call.h"

namespace korvane::av {

class CAVGRoomLogic;

// The connection's sink: forwards every event to the room logic while it lives (holding it for the
// call), drops it afterwards.
template <class Host>
class AVGCsSinkDelegate : public IAVGCsSink {
public:
    void SetAdapterHost(Host* host) {
        if (host) m_pHost = host->template GetWeakPtr<Host>();
    }
    void OnCsStateChanged(uint32_t oldState, uint32_t newState) override {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) host->CsSink_OnCsStateChanged(oldState, newState);
    }
    void OnRecvScPush(tagScPushPacketRecv* push) override {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) host->CsSink_OnRecvScPush(push);
    }
    void OnRecvScPBPush(tagPBCmdPacket* push) override {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) host->CsSink_OnRecvScPBPush(push);
    }
    void OnRecvStream(tagStreamPacket* packet, bool /*udt*/, int* result, uint32_t value) override {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) host->CsSink_OnRecvStream(packet, false, result, value);
    }
    void OnRoomEvent(int event, int value, void* data) override {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) host->CsSink_OnRoomEvent(event, value, data);
    }

private:
    AVWeakPtr<Host> m_pHost;
};

// The member list's sink: forwards to the room logic's UserInfo_* operations while it lives.
template <class Host>
class CAVGUserInfoSink : public IAVGUserInfoSink {
public:
    void SetAdapterHost(Host* host) {
        if (host) m_pHost = host->template GetWeakPtr<Host>();
    }
    bool OnNeedFetchAll(Cs0x0B_0x0C::CCsCmdJob** out) override {
        AVScopePtr<Host> host;
        return m_pHost.GetScopePtr(host) && host->UserInfo_OnNeedFetchAll(out);
    }
    void OnServerRefused(uint16_t cmd, int code) override {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) host->UserInfo_OnServerRefused(cmd, code);
    }
    void OnUserDelete(bi_array* users) override { Forward(&IAVGRoomSink::OnUserDelete, users); }
    void OnUserInfoUpdate(bi_array* users) override { Forward(&IAVGRoomSink::OnUserInfoUpdate, users); }
    void OnUserJoin(bi_array* users) override { Forward(&IAVGRoomSink::OnUserJoin, users); }
    void OnUserPosChanged(bi_array* users) override { Forward(&IAVGRoomSink::OnUserPosChanged, users); }

private:
    void Forward(void (IAVGRoomSink::*event)(IAVGRoomLogic*, bi_array*), bi_array* users) {
        AVScopePtr<Host> host;
        if (m_pHost.GetScopePtr(host)) host->UserInfo_OnEvent(event, users);
    }
    AVWeakPtr<Host> m_pHost;
};

class CAVGRoomLogic : public ICoreRoomLogic, public CAsynCall {
public:
    CAVGRoomLogic();
    ~CAVGRoomLogic() override;

    // Keeps room id, a copy of the signature (len bytes) and the servers in list order; false (nothing
    // kept) without servers or without a signature.
    bool Create(uint32_t roomId, const tagRoomSvrInfo* list, uint32_t count, const uint8_t* sig, uint32_t len,
                CRefObjectProxy<ICoreSession>* session, IAVGRoomSink* sink);
    // Connects to the first server and starts the enter job; the room state must already be 1.
    bool Request(tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback, int scene, int roomType);
    // Leaves the room: reasons 2 and 3 complete callback at once (-2 / -1) without a quit command;
    // otherwise the quit job sends 0x11. False outside room state 3.
    bool Quit(QUIT_REASON reason, IAVGRoomQuitCallback* callback);
    // Drops the sink, the handle (jobs can no longer reach the room logic) and the connection.
    void Destroy();

    // IAVGRoomLogic / ICoreRoomLogic
    uint32_t GetRoomID() override;
    bool GetServerInfo(tagRoomSvrInfo* out) override;
    EAVGROOM_STATE GetRoomState() override { return m_eRoomState.load(); }
    EAVGROOM_STATE SetRoomState(EAVGROOM_STATE state) override;
    void SetStateHandler(CRoomStateHandler* handler) override;
    bool CreateCsProcessor(bool trace, ICoreCsProcessor** out) override;
    void Quit_AsynCallback(AVObject* logic, IAVGRoomQuitCallback* callback, EAVGCALLBACK_RESULT result,
                           tagCsCmdDataReply* reply) override;
    void Request_AsynCallback(AVObject* logic, IAVGRoomRequestCallback* callback, EAVGCALLBACK_RESULT result,
                              tagCsCmdDataReply* reply, uint32_t roomId, bool newRoom, uint32_t roomIdHigh,
                              int roomType) override;

    void SetRoomID(uint32_t roomId);
    uint32_t GetLocation();
    void SetLocation(uint32_t location);
    // (high room word << 32) | room id, cached once non-zero; 0 without a room record.
    uint64_t GetExSDKRoomId();
    // The enter answer's access type.
    uint8_t GetAccType();
    // The session with an added reference; false when there is none.
    bool GetSession(ICoreSession** out);
    // The room record shared with the connection and the jobs.
    tagRoomInfo* GetRoomInfo() { return m_pRoomInfo.get(); }
    // The current connection (null before the first connection).
    ICoreCsProcessor* GetCsProcessor();
    // The team id and game audio mode the enter carries.
    int64_t GetTeamId() const { return m_llTeamID.load(); }
    void SetTeamId(int64_t teamId) { m_llTeamID.store(teamId); }
    int GetGameAudioMode() const { return m_nGameAudioMode.load(); }
    void SetGameAudioMode(int mode) { m_nGameAudioMode.store(mode); }

    // Member-list pass-throughs (0 / false with the assertion line once the list is gone).
    bool SetFetchAllUserInfoTimer(uint32_t intervalMs, uint32_t maxTimeOut);
    bool FetchAllUserInfo();
    bool ResetAllUserInfo(const std::vector<tagUserInfo>& list);
    bool ClearAllUserInfo();
    uint32_t GetUserCount();
    uint32_t GetActiveUserCount();
    bool GetAllUserInfo(bi_array** out);
    bool GetAllActiveUserInfo(bi_array** out);
    bool QueryUserInfo(uint64_t uin, tagAVGUserInfo** out);
    // The member list (null after Destroy).
    CAVGUserInfoMgr* GetUserInfoMgr() { return m_pUserInfoMgr.get(); }

    // Member-list events: a fetch job on the current connection only while entered; refusals and
    // member changes go to the room sink.
    bool UserInfo_OnNeedFetchAll(Cs0x0B_0x0C::CCsCmdJob** out);
    void UserInfo_OnServerRefused(uint16_t cmd, int code);
    void UserInfo_OnEvent(void (IAVGRoomSink::*event)(IAVGRoomLogic*, bi_array*), bi_array* users);

    // Connection events (on the connection's task).
    void CsSink_OnCsStateChanged(uint32_t oldState, uint32_t newState);
    virtual void CsSink_OnRecvScPush(tagScPushPacketRecv* push);
    virtual void CsSink_OnRecvScPBPush(tagPBCmdPacket* push);
    virtual void CsSink_OnRecvStream(tagStreamPacket* packet, bool udt, int* result, uint32_t value);
    void CsSink_OnRoomEvent(int event, int value, void* data);

protected:
    // Makes the member list (tests give it a manual clock).
    virtual AVScopePtr<CAVGUserInfoMgr> NewUserInfoMgr();
    // Makes the connection to server; the connection factory, replaced by tests.
    virtual bool NewCsProcessor(tagRoomInfo* room, const tagRoomSvrInfo* server, IAVGCsSink* sink,
                                ICoreCsProcessor** out);
    // The sink, with a reference (null after Destroy).
    AVScopePtr<IAVGRoomSink> Sink();

private:
    AVScopePtr<CRoomStateHandler> StateHandler();

    std::mutex m_lock;  // guards the sink, the connection, the state handler and the server choice
    AVScopePtr<IAVGRoomSink> m_pSink;
    AVScopePtr<CRefObjectProxy<ICoreSession>> m_pSession;
    AVScopePtr<CRefObjectProxy<ICoreRoomLogic>> m_pSelf;
    AVScopePtr<AVGCsSinkDelegate<CAVGRoomLogic>> m_pCsSink;
    AVScopePtr<CAVGUserInfoMgr> m_pUserInfoMgr;
    AVScopePtr<CAVGUserInfoSink<CAVGRoomLogic>> m_pUserInfoSink;
    CScopePtr<tagRoomInfo> m_pRoomInfo;
    std::atomic<EAVGROOM_STATE> m_eRoomState{EAVGROOM_STATE_NONE};
    std::vector<tagRoomSvrInfo> m_vecSvrInfo;
    int32_t m_nSvrIndex = -1;
    AVScopePtr<ICoreCsProcessor> m_pCsProcessor;
    AVScopePtr<CRoomStateHandler> m_pStateHandler;
    CScopePtr<tagAVGAbilityOption> m_pAbilityOption;
    std::atomic<int64_t> m_llTeamID{0};
    std::atomic<int> m_nGameAudioMode{0};
    std::atomic<uint64_t> m_u64ExRoomId{0};
    uint32_t m_dwUDTVersion = 2;
    uint32_t m_dwReconnectCount = 240;
};

}  // namespace korvane::av
