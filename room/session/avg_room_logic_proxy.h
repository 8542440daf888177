#pragma once
// CAVGRoomLogicProxy: stands between the AV session and its room logics. It holds the origin room
// logic and, during an address redirect or a room switch, a second one entering beside it; it picks
// the logic that serves each operation, decides which room-logic events reach the session, runs the
// redirect and switch flows, and turns the other members' positions into spatial-audio parameters.
#include <cstdint>
#include <memory>
#include <mutex>

#include "room/protocol/ability_option.h"
#include "room/session/avg_room_logic.h"
#include "room/session/core_session.h"
#include "room/session/ref_object_proxy.h"
#include "room/session/room_sink_adapters.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/asyn_call.h"

namespace korvane::av {

class IAVGAudioLogic;

class IRoomLogicProxy : public AVObject {
public:
    virtual bool Create(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count, const uint8_t* sig,
                        uint32_t sigLen, CRefObjectProxy<ICoreSession>* session, IAVGRoomSink* sink) = 0;
    virtual void Destroy() = 0;
    virtual bool Close(uint32_t reason, IAVGRoomQuitCallback* callback) = 0;
    virtual void removeRoomSink() = 0;
    virtual bool GetRoomLogic(CAVGRoomLogic** out) = 0;
    virtual bool IsRoomRedirecting() = 0;
    virtual bool RoomRedirect(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                              tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) = 0;
    virtual bool QuitRoomBeforeRoomSwitch() = 0;
    virtual bool SwitchRoom(const tagRoomSvrInfo* servers, uint32_t count, tagAVGAbilityOption* option,
                            const uint8_t* sig, uint32_t sigLen) = 0;
    virtual int SendCustomData(const uint8_t* data, int len, int repeatCount) = 0;
    virtual void resetCustomSeqCache(uint64_t member) = 0;
    virtual int StopSendCustomData() = 0;
    virtual bool SaveAVGAbilityOption(tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback) = 0;
    virtual void StartHello() = 0;
    virtual bool SendStream(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len, uint32_t stamp,
                            uint8_t mediaType) = 0;
    virtual EAVGROOM_STATE GetRoomState() = 0;
    virtual EAVGROOM_STATE SetRoomState(EAVGROOM_STATE state) = 0;
    virtual void SetSpecialInfo(int type, void* info) = 0;
    // Acknowledges a binary server push through the entered room logic; false when none is entered.
    virtual bool ReplyScPush(tagScPushPacketRecv* /*push*/, tagScPushDataReply* /*reply*/) { return false; }
};

class CAVGRoomLogicProxy : public IRoomLogicProxy, public CAsynCall {
public:
    // Timer ids of the redirect and switch flows.
    enum : unsigned {
        kTimerRedirectSwap = 1,
        kTimerRedirectError = 2,
        kTimerRedirectQuitOrigin = 3,
        kTimerSwitchStart = 4,
        kTimerSwitchStatus = 5,
    };
    // Presence bit of the ability option's section-12 text.
    static constexpr uint32_t kSection12Bit = 1u << 10;

    CAVGRoomLogicProxy();
    ~CAVGRoomLogicProxy() override;

    bool Create(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count, const uint8_t* sig,
                uint32_t sigLen, CRefObjectProxy<ICoreSession>* session, IAVGRoomSink* sink) override;
    // Empties the three slots and destroys each logic that was there.
    void Destroy() override;
    // Quits the redirect logic, the origin (with callback) and the switch logic; an origin that never
    // entered completes callback on the main thread with reason as the result. True.
    bool Close(uint32_t reason, IAVGRoomQuitCallback* callback) override;
    void removeRoomSink() override;
    // The entered redirect logic, else the entered switch logic, else the origin.
    bool GetRoomLogic(CAVGRoomLogic** out) override;
    bool IsRoomRedirecting() override;
    bool IsRoomSwitching();
    bool RoomRedirect(uint32_t roomId, const tagRoomSvrInfo* servers, uint32_t count,
                      tagAVGAbilityOption* option, const uint8_t* sig, uint32_t sigLen) override;
    bool QuitRoomBeforeRoomSwitch() override;
    bool SwitchRoom(const tagRoomSvrInfo* servers, uint32_t count, tagAVGAbilityOption* option,
                    const uint8_t* sig, uint32_t sigLen) override;
    // 1202 without an origin; with an entered redirect logic its result.
    int SendCustomData(const uint8_t* data, int len, int repeatCount) override;
    void resetCustomSeqCache(uint64_t member) override;
    int StopSendCustomData() override;
    bool SaveAVGAbilityOption(tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback) override;
    // Adds the saved section-12 text to option; false for null or before any save.
    bool GetAVGAbilityOption(tagAVGAbilityOption* option);
    void StartHello() override;
    // Sends through the origin and, once it is entered, the redirect logic. True.
    bool SendStream(uint8_t* head, uint32_t headLen, uint8_t* data, uint32_t len, uint32_t stamp,
                    uint8_t mediaType) override;
    // 0 while a redirect or switch logic exists, else the origin's.
    EAVGROOM_STATE GetRoomState() override;
    EAVGROOM_STATE SetRoomState(EAVGROOM_STATE state) override;
    void SetSpecialInfo(int type, void* info) override;
    // Given to the first of origin, redirect and switch logic that is in the room.
    bool ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* reply) override;

    // Slot access (getters add a reference; false for an empty slot).
    bool GetOrginRoomLogic(CAVGRoomLogic** out);
    bool GetRedirectRoomLogic(CAVGRoomLogic** out);
    bool GetSwitchRoomLogic(CAVGRoomLogic** out);
    void SetOrginRoomLogic(CAVGRoomLogic* logic);
    void SetRedirectRoomLogic(CAVGRoomLogic* logic);
    void SetSwitchRoomLogic(CAVGRoomLogic* logic);
    bool GetSession(ICoreSession** out);
    bool GetAudioLogic(IAVGAudioLogic** out);
    void OnTimer(unsigned id);

    // Events of the room logics (through the own room sink).
    void RoomLogic_OnStateChanged(IAVGRoomLogic* logic, uint32_t oldState, uint32_t newState);
    void RoomLogic_OnUserDelete(IAVGRoomLogic* logic, bi_array* users);
    void RoomLogic_OnUserInfoUpdate(IAVGRoomLogic* logic, bi_array* users);
    void RoomLogic_OnUserJoin(IAVGRoomLogic* logic, bi_array* users);
    void RoomLogic_OnUserPosChanged(IAVGRoomLogic* logic, bi_array* users);
    void RoomLogic_OnChangeAbilityOption(IAVGRoomLogic* logic, tagAVGAbilityOption* option);
    void RoomLogic_OnHelloBegin(IAVGRoomLogic* logic, Cs0x115_0x116::tagDataSend* hello);
    void RoomLogic_OnHelloEnd(IAVGRoomLogic* logic, uint32_t rtt, uint16_t loss);
    void RoomLogic_OnRecvQosPush(IAVGRoomLogic* logic, tagAudioControl* a, tagVideoControl* v,
                                 tagNetControl* n);
    void RoomLogic_OnUserNetStateNotify(IAVGRoomLogic* logic, bi_array* states);
    void RoomLogic_OnSelfAudioBeSelected(IAVGRoomLogic* logic, bool selected);
    void RoomLogic_OnRecvOtherScPush(IAVGRoomLogic* logic, tagScPushPacketRecv* push);
    void RoomLogic_OnRecvStream(IAVGRoomLogic* logic, tagStreamPacket* packet, int* result, uint32_t counter);
    void RoomLogic_OnServerRefused(IAVGRoomLogic* logic, uint16_t cmd, int code);
    void RoomLogic_OnConnectBreakup(IAVGRoomLogic* logic);
    void RoomLogic_OnConnectResume(IAVGRoomLogic* logic);
    void RoomLogic_OnServerKickOut(IAVGRoomLogic* logic, uint8_t type);
    void RoomLogic_OnRecvIpRedirectScPush(IAVGRoomLogic* logic, const xp::strutf8& address, uint32_t type,
                                          uint32_t value);
    void RoomLogic_OnIpRedirectStatus(IAVGRoomLogic*, int, int) {}
    void RoomLogic_OnRoomSwitchStart(IAVGRoomLogic*) {}
    void RoomLogic_OnRoomSwitchStatus(IAVGRoomLogic*, int, uint32_t, int) {}
    void RoomLogic_OnNeedSyncAudioBanRequest(IAVGRoomLogic*) {}
    void RoomLogic_OnRoomEvent(IAVGRoomLogic* logic, int id, int value, void* data);
    void RoomLogic_OnRoomTypeChanged(IAVGRoomLogic* logic, int oldType, int newType);
    void RoomLogic_OnRoomUserUpdate(IAVGRoomLogic* logic, uint32_t all, uint32_t access, uint32_t proxy);
    void RoomLogic_OnAudioStreamsNumUpdate(IAVGRoomLogic* logic);
    void RoomLogic_OnUinPositionChanged(IAVGRoomLogic* logic, uint64_t member, int x, int y, int z);
    void RoomLogic_OnSelfPositionChanged(IAVGRoomLogic* logic, int* position, float* forward,
                                         float* rightward, float* upward, int range);
    void RoomLogic_OnPrivilegeDiffNotify() {}

    // Completions of the enter requests and quits the proxy started.
    void RoomRequest_OnCallback(IAVGRoomRequestCallback* callback, EAVGCALLBACK_RESULT result,
                                tagCsCmdDataReply* reply, uint32_t roomId, bool newRoom, uint32_t roomIdHigh,
                                int roomType);
    void RoomQuit_OnCallback(IAVGRoomQuitCallback* callback, EAVGCALLBACK_RESULT result,
                             tagCsCmdDataReply* reply);

    // Spatial parameters for a member at (x, y, z) relative to the own position, on the given axes:
    // azimuth and elevation in degrees and the distance (10000 for out of range, no range or far).
    struct Spatial {
        float azimuth = 0, elevation = 0, distance = 0;
    };
    static Spatial SpatialFor(int x, int y, int z, const float forward[3], const float rightward[3],
                              const float upward[3], int range);

protected:
    // Makes a room logic (tests give theirs).
    virtual AVScopePtr<CAVGRoomLogic> NewRoomLogic();
    // Sets one-shot timer id after ms on the proxy's task.
    virtual void AsynSetTimer(uint32_t ms, unsigned id);

private:
    class Timer;
    AVScopePtr<IAVGRoomSink> RoomSink();
    bool IsSlot(IAVGRoomLogic* logic, const AVScopePtr<CAVGRoomLogic>& slot);
    AVScopePtr<CAVGRoomLogic> Origin();
    AVScopePtr<CAVGRoomLogic> Redirect();
    AVScopePtr<CAVGRoomLogic> Switch();
    // Calls fn on the room sink under the sink lock, when one is set.
    template <class F>
    void Forward(F&& fn) {
        std::lock_guard<std::recursive_mutex> guard(m_sinkLock);
        if (m_pRoomSink) fn(m_pRoomSink.get());
    }

    // Redirect and switch flows.
    bool RedirectRequest(tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback);
    void Request_AsyncFire(bool redirect, CScopePtr<tagAVGAbilityOption> option,
                           AVScopePtr<IAVGRoomRequestCallback> callback);
    void RequestTimeout_SafeCallback(IAVGRoomRequestCallback* callback);
    bool SwitchRoomRequest(tagAVGAbilityOption* option, IAVGRoomRequestCallback* callback);
    void OnRoomRedirectRequestCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply, uint32_t roomId,
                                       bool newRoom);
    void OnSwitchRoomRequestCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply, uint32_t roomId,
                                     bool newRoom, int roomType);
    void RoomRedirectSuccess(uint32_t waitMs);
    void RoomRedirectError(uint32_t code);
    void OnQuitRoomCallback(EAVGCALLBACK_RESULT result);
    void OnOrginRoomQuitCallback();
    void RoomSwitchSuccess(uint32_t roomId, int roomType);
    void RoomSwitchError(int code);

    CXPTaskShared m_task{XPTaskManager::kDefaultTask};
    std::mutex m_logicLock;
    AVScopePtr<CAVGRoomLogic> m_pOrigin, m_pRedirect, m_pSwitch;
    std::recursive_mutex m_sinkLock;
    AVScopePtr<IAVGRoomSink> m_pRoomSink;
    AVScopePtr<CRefObjectProxy<ICoreSession>> m_pSession;
    AVScopePtr<AVGRoomSinkDelegate<CAVGRoomLogicProxy>> m_pOwnSink;
    AVScopePtr<CAVGRoomRequestCallback<CAVGRoomLogicProxy>> m_pRequestCb1, m_pRequestCb2;
    AVScopePtr<CAVGRoomQuitCallback<CAVGRoomLogicProxy>> m_pQuitCb1, m_pQuitCb2, m_pQuitCb3;
    std::mutex m_optionLock;  // the saved option and request callback
    CScopePtr<tagAVGAbilityOption> m_pSavedOption;
    AVScopePtr<IAVGRoomRequestCallback> m_pSavedCallback;
    std::atomic<uint32_t> m_dwRedirectStatus{0};
    std::atomic<uint32_t> m_dwRedirectError{0};
    std::atomic<bool> m_bRedirectHelloEndSeen{false};
    std::mutex m_stateLock;  // the switch result and the spatial frame
    int32_t m_nSwitchCode = -1;
    uint32_t m_dwSwitchRoomId = 0;
    int32_t m_nSwitchRoomType = -1;
    int32_t m_position[3] = {};
    float m_forward[3] = {}, m_rightward[3] = {}, m_upward[3] = {};
    int32_t m_nRange = 0;
    std::unique_ptr<Timer> m_pTimer;
};

}  // namespace korvane::av
