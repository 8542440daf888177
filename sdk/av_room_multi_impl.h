#pragma once
// AVRoomMultiImpl: the room the user is in. It configures and opens the session the context made,
// asks it to enter with the server list, abilities and room key of the enter command, turns the
// answer into the enter completion, exits, keeps the connection on a listed server, and takes every
// session event through its session-sink adapter (room-level events here; member, redirect, switch,
// data and route events go to their handlers).

#include <json/value.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/av_multi_app_logic.h"
#include "room/protocol/cs_0x199_0x200.h"
#include "room/protocol/cs_0x1b9_0x1ba.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/protocol/sc_pb_push_dispatch.h"
#include "room/session/avg_session.h"
#include "room/session/core_room_logic.h"
#include "room/session/room_sink_adapters.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_timer.h"
#include "runtime/sdk/av_timer_callback.h"
#include "runtime/sdk/ga_cpu_monitor.h"
#include "runtime/sdk/sdk_util.h"
#include "sdk/av_core_room_multi.h"
#include "sdk/av_room_event_data.h"
#include "sdk/av_room_members.h"
#include "cloud/av_room_multi_info.h"
#include "sdk/avg_session_sink_adapter.h"
#include "sdk/i_av_core_room_multi_delegate.h"
#include "sdk/room_stat_param.h"

namespace korvane::av {
struct tagMEAudioStatDef;

class AVRoomMultiImpl : public AVCoreRoomMulti {
public:
    // Connection-keeping check and quality-tips intervals (ms).
    static constexpr uint32_t kEnsureDCIntervalMs = 5000;
    static constexpr uint32_t kQualityTipsIntervalMs = 15000;
    // Speaking check (ms, silent ticks) and full member fetch (ms, tries) started by a good answer.
    static constexpr uint32_t kCheckTimerMs = 400;
    static constexpr uint32_t kCheckTimerCount = 3;
    static constexpr uint32_t kFetchAllUserMs = 20000;
    static constexpr uint32_t kFetchAllUserCount = 3;
    // A connection that stays broken this long (ms, from the first breakup) without a redirect bringing
    // it back ends the room with OnRoomDisconnect(1005); until then a failed redirect is tried again
    // after kRedirectRetryMs.
    static constexpr uint64_t kBrokenGiveUpMs = 30000;
    static constexpr uint32_t kRedirectRetryMs = 2000;

    AVRoomMultiImpl(AVRoomMultiInfo* info, AVMultiAppLogic* appLogic, IAVGSession* session,
                    IAVCoreRoomMultiDelegate* delegate);
    ~AVRoomMultiImpl() override;

    // AVCoreRoomMulti
    void Destroy() override;
    bool IsInited() override { return m_inited.load(); }
    void EnterRoom() override;
    int ExitRoom(int reason) override;
    void EnsureDC(bool on) override;
    uint32_t GetRoomId() override;
    int GetEndpointCount() override;
    std::string GetQualityTips() override;
    int GetRoomType() override;
    int GetNumberofAudioStreams() override;
    int GetAllUserNum() override;
    int GetAccUserNum() override;
    int GetProxyUserNum() override;

    // Starts the change to roomType's role; callback gets 1201 when not connected, 1001 while another
    // change runs, 65536 when the change cannot be sent, otherwise the change's answer.
    void ChangeRoleByRoomType(int roomType, AVCallback* callback);

    // The enter request's answer (main thread).
    void RoomRequest_OnCallback(IAVGRoomRequestCallback* callback, EAVGCALLBACK_RESULT result,
                                tagCsCmdDataReply* reply, uint32_t roomId, bool newRoom, uint32_t roomIdHigh,
                                int roomType);
    // The change-ability answer of a role change.
    void ChangeAbility_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply);
    // The role change started by the enter answer: completes a deferred enter with 0.
    void RoleChange_OnComplete(int code, const std::string& text);
    // Answers of the enter command sent again in redirect mode.
    void RedirectRoom_OnSuccess(int result, tag_bi_buf* key, multi::app::RoomServerInfo* servers,
                                unsigned count);
    void RedirectRoom_OnError(int code, const std::string& text);
    // The two timers (main thread).
    void AVTimer_OnTimer(AVTimerCallBack* callback);

    // Room-level session events (main thread unless noted).
    void RoomLogic_OnStateChanged(uint32_t oldState, uint32_t newState);
    // On the room logic's thread: fills the hello's time and CPU figures and raises room event 500.
    void RoomLogic_OnHelloBegin(uint32_t* timeMs, uint16_t* processCpu, uint16_t* systemCpu);
    void RoomLogic_OnServerRefused(uint16_t subCmd, int code);
    void RoomLogic_OnServerKickOut(uint8_t clientType);
    void RoomLogic_OnConnectBreakup();
    void RoomLogic_OnConnectResume();
    void RoomLogic_OnRoomUserUpdate(uint32_t all, uint32_t acc, uint32_t proxy);
    void RoomLogic_OnAudioStreamsNumUpdate();
    void RoomLogic_OnRoomTypeChanged(int32_t oldType, int32_t newType);
    void RoomLogic_OnSelfAudioBeSelected(bool selected);
    // Members joined / left (logged; the member table comes with the member handling).
    void RoomLogic_OnUserJoin(bi_array* users);
    void RoomLogic_OnUserDelete(bi_array* users);
    void RoomLogic_OnUserInfoUpdate(bi_array* users);
    void AudioLogic_OnUserSwitch(const std::vector<uint64_t>& started, const std::vector<uint64_t>& stopped,
                                 const std::vector<uint64_t>& videoStarted,
                                 const std::vector<uint64_t>& videoStopped);
    // The member table (endpoints, member events, conversions).
    AVRoomMembers& Members() { return *m_members; }

    // ---- Server audio route, black list, room sharing, range audio (av_room_multi_impl_route.cpp) ----
    // Route sub-events: the application's requests, the chorus start and the chorus end.
    static constexpr int kRouteSubApp = 0;
    static constexpr int kRouteSubChorusStart = 2;
    static constexpr int kRouteSubChorusEnd = 3;
    // Asks the server to route this member's audio (types 1..4, lists of open ids for 3 and 4); 0 when
    // sent (the outcome comes as room event 403), 1002 during a chorus, 10003 on an OC connection,
    // 1003 while a request is in flight.
    int SetServerAudioRoute(int sendType, std::vector<std::string> sendList, int recvType,
                            std::vector<std::string> recvList, int subEvent = kRouteSubApp);
    // The route the server confirmed last; 0.
    int GetServerAudioRoute(int& sendType, std::vector<std::string>& sendList, int& recvType,
                            std::vector<std::string>& recvList);
    // Route reply of command 0x187 (any thread).
    void CAVGChangeAudioBlackListCallback_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply);
    // The room logic lost the route: re-sent at every hello until a request succeeds.
    void RoomLogic_OnNeedSyncAudioBanRequest();
    // Whether a route request is in flight / a resync is pending.
    bool IsRouteRequesting();
    bool IsRouteResyncing();
    // Local list of members whose audio is not played: 0, 1201 without a room or audio logic, 0x10000
    // without the open-id manager.
    int AddAudioBlackList(const std::string& openId);
    int RemoveAudioBlackList(const std::string& openId);
    // Links this room with another one (0x209) / ends it (0x20B): 0 sent, 10001 refused, 1201 no room,
    // 1007 off the main thread, 0x10000 without the open-id manager. Replies raise 401 / 402.
    int StartRoomSharing(const char* roomId, const char* openId, const char* ticket, int ticketLen);
    int StopRoomSharing();
    void CGAVGRoomSharingStartCallback_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply);
    void CGAVGRoomSharingStopCallback_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply);
    // Range audio, forwarded to the room logic (1201 without one).
    void EnableTeam3DVoice(bool on);
    int UpdateAudioRecvRange(int range);
    int UpdateSelfPosition(int position[3], float forward[3], float right[3], float up[3]);
    int AddSameTeamSpatializer(const std::string& openId);
    int RemoveSameTeamSpatializer(const std::string& openId);
    // The audio logic found a problem with the captured data (type 0: audio disabled).
    void AudioLogic_OnDetectAudioDataIssue(uint32_t issueType);

    // ---- Redirect, switch and room type (av_room_multi_impl_switch.cpp) ----
    // Moves to another room id with its ticket (1..511 bytes); 0 when started, 1002 otherwise. The
    // end comes as room event 1002 (and 400 sub 1 on success).
    int SwitchRoom(const char* roomId, const char* ticket, int ticketLen, bool audioSend);
    // Asks the server for another room type; the callback gets the outcome.
    void ChangeRoomType(unsigned roomType, AVCallback* callback);
    // The session's role type (0 without a session).
    int GetRoleType();
    // The room id of the switch under way ("" when none).
    std::string PendingSwitchRoomId();
    void RoomLogic_OnIpRedirect(const xp::strutf8& ticket, uint32_t type, uint32_t value);
    void RoomLogic_OnIpRedirectStatus(int error, int status);
    void RoomLogic_OnRoomSwitchStart();
    void RoomLogic_OnRoomSwitchStatus(int error, uint32_t roomId, int roomType);
    void SwitchRoomRedirect_OnSuccess(int result, tag_bi_buf* key, multi::app::RoomServerInfo* servers,
                                      unsigned count);
    void SwitchRoomRedirect_OnError(int code, const std::string& text);
    void ChangeRoomTypeCallback_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply);

    // ---- Custom data, member-to-member data and chorus (av_room_multi_impl_chorus.cpp) ----
    int SendCustomData(const char* data, int len, int repeat);
    int StopSendCustomData();
    // Member-to-member data with event id (flag 1: to the listed members, 2: to all); 0, 1001 refused,
    // 1201 without a room logic.
    int SendC2CData(int eventId, int flag, const std::list<uint64_t>& receivers, const std::string& text);
    void CAVGC2CDATACallback_OnCallback(int eventId, EAVGCALLBACK_RESULT result, int retCode,
                                        const std::string& text);
    // Session room events: member-to-member data (405 sub 1) is read here, the rest is passed on.
    void RoomLogic_OnRoomEvent(int event, int sub, void* data);
    int StartChorus(const std::string& openId);
    int StopChorus();
    int CheckAcceptChorus(const std::string& openId);
    int StartChorusVocalAccompaniment(const std::string& openId);
    int StopChorusVocalAccompaniment();
    // One chorus timer firing (main thread).
    void OnChorusTimerOnMainThread();
    // Chorus state for the owner and tests.
    struct ChorusInfo {
        std::string accompanierOpenId;
        uint64_t accompanierId = 0;
        int selfStatus = 0;
        int peerStatus = 0;
        uint64_t uuid = 0;
        uint64_t timestamp = 0;
        int32_t repeat = 0;
        uint64_t lastRecvTick = 0;
    };
    ChorusInfo GetChorusInfo();
    bool IsChorusTimerOn();

    // ---- Quality figures (av_room_multi_impl_quality.cpp) ----
    bool GetQualityParam(RoomStatParam* out);
    bool GetStatisticsParam(StatisticsParam& out);
    void updateStatisticParam();

    // The hello's CPU clamp: process and system figures in hundredths of a percent.
    static void ClampHelloCpu(uint16_t& process, uint16_t& system);
    // The member's receive loss of the last period in percent: what its connection missed, over the
    // reliable-UDP transport the engine's loss before retransmission, and at least what the engine
    // measured end to end on the senders' voice packets.
    static float ReceivedLossPercent(const tagMEAudioStatDef& stat, bool udt);

    // Whether connection keeping runs (its timer exists).
    bool IsEnsureDCOn();
    // Whether the quality-tips timer exists.
    bool HasQualityTipsTimer();
    bool IsRedirectNeeded() const { return m_needRedirect.load(); }
    bool IsSelfSelected() const { return m_selfSelected.load(); }

protected:
    // The chorus state itself (main thread).
    ChorusInfo& ChorusState() { return m_chorus; }
    // The cached quality statistics figures.
    StatisticsParam& StatisticsCache() { return m_statistics; }
    // Whether the current server is on the room's list; starts a redirect over the whole list when
    // it is not. False when the room is not connected.
    bool EnsureConnectionInternal();
    // One connection-keeping check: a redirect when the server is off the list, and the enter
    // command again when a redirect is needed.
    void EnsureDCTick();
    // Sends the enter command again in redirect mode when connected with access type 1.
    void EnsureDCInternal();
    // Drops OC entries from the server list (sets the redirect-needed flag when any went).
    void RemoveOCInterfaceFromList();
    // Redirects the session to the server list: the whole list, or the entries of the last
    // connection's transport when sameTransport.
    void AVRoomIPRedirectInternal(bool sameTransport);
    // Reports the end: OnExitRoomComplete for exit reason 0, else OnRoomDisconnect(code, text).
    void ExitRoomInternal(int code, const std::string& text);
    // Monotonic milliseconds (the broken-connection clock).
    virtual uint64_t NowMs();
    // Arms the one-shot retry of a failed redirect on a broken connection; its tick runs
    // RedirectRetryTick on the main thread.
    virtual void ArmRedirectRetry(uint32_t delayMs);
    // The retry tick: redirects again while the connection is still broken, or gives the room up
    // once it has been broken for kBrokenGiveUpMs.
    void RedirectRetryTick();
    // Whether the connection is reported broken and not back yet.
    bool IsConnectionBroken() const { return m_brokenSinceMs != 0; }
    // Speaking state of member id (the own one when the server selects its audio).
    virtual void UpdateSpeakingEndpointList(uint64_t id, bool speaking);
    // Raises room event (event, sub, data) to the delegate.
    void RaiseRoomEvent(int event, int sub, void* data);
    void ReportEnterComplete(int code, const std::string& text);

private:
    // Ends a room whose connection stayed broken for brokenMs: OnRoomDisconnect(1005).
    void GiveUpBrokenRoom(uint64_t brokenMs);
    // Off the main thread: queues fn for the main thread (holding the room) and returns true; on it:
    // false, and the caller goes on.
    template <class F>
    bool PostToMain(const char* name, F fn) {
        if (util::IsOnMainThreadNow()) return false;
        AVScopePtr<AVMainThreadTaskSchedule> schedule;
        if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return true;
        AVScopePtr<AVRoomMultiImpl> self(this);
        schedule->PostTask(static_cast<AVMultiThreadObjectBase*>(this),
                           BindClosure(MakeClosure(name, [self, fn = std::move(fn)]() mutable { fn(); })));
        return true;
    }
    // The ability option of an enter and of a switch: defaults, client version, peer type of the
    // network in use.
    static AVScopePtr<tagAVGAbilityOption> EnterAbilityOption();
    bool GetSession(AVScopePtr<IAVGSession>& out);
    // The session's room logic / audio logic with a reference, or null.
    static AVScopePtr<IAVGRoomLogic> RoomLogicOf(IAVGSession* session);
    static AVScopePtr<IAVGAudioLogic> AudioLogicOf(IAVGSession* session);
    // The same of this room's session (null once the session is gone).
    AVScopePtr<IAVGRoomLogic> RoomLogic();
    AVScopePtr<IAVGAudioLogic> AudioLogic();
    AVScopePtr<IAVCoreRoomMultiDelegate> Delegate();
    bool IsConnected();

    // Route, chorus and switch state.
    struct RouteState {
        bool requesting = false;
        bool resync = false;
        int lastSub = 0;
        int pendingSend = 2, pendingRecv = 2;
        std::vector<std::string> pendingSendList, pendingRecvList;
        int committedSend = 2, committedRecv = 2;
        std::vector<std::string> committedSendList, committedRecvList;
    };
    void SetServerAudioRouteInner(int subEvent);
    void OnAudioRouteEvent(int subEvent, int code, const std::string& text);
    void RoomSharingReply(int event, EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply);
    void ResendRouteOnHello();
    void ResetCommittedRoute();
    void SwitchRoomInternal();
    void ClearPendingSwitch(const char* why);
    void ApplyRoomType(bool needRoomLogic);
    void ChangeAuthority_By_RoomTypeChanged_OnCompelete(int result, const std::string& text);
    void HandleChorusC2CData(const VYX_C2CDATA& record, const Json::Value& json);
    void HandleRoomManagerData(const VYX_C2CDATA& record, const Json::Value& json);
    void OnChorusEvent(int event, int code, const std::string& text, const std::string& accompanier);
    void SendChorusC2Cdata();
    void RestChorusStatus();
    void SetChorusTimer(bool on);
    void RestoreChorusRoute();
    void OnChorusRouteAnswer(int subEvent, int code);
    void MarkSwitchFailed(int code, const std::string& text);

    std::mutex m_routeLock;  // the route state: replies and hellos come on the room logic's thread
    RouteState m_route;
    AVScopePtr<IAVGChangeAudioBlackListCallback> m_routeAdapter;
    AVScopePtr<IAVGRoomSharingCallback> m_sharingStartAdapter;
    AVScopePtr<IAVGRoomSharingCallback> m_sharingStopAdapter;
    std::string m_switchRoomId;
    std::string m_switchTicket;
    bool m_switchAudio = false;
    AVScopePtr<multi::app::EnterRoomCallback> m_switchAdapter;
    AVScopePtr<IAVGChangeRoomTypeCallback> m_roomTypeAdapter;
    AVScopePtr<AVCallback> m_roomTypeCallback;
    std::map<int, AVScopePtr<IAVGC2CDATACallback>> m_c2cAdapters;
    ChorusInfo m_chorus;
    AVScopePtr<CAVTimerCallBack<AVRoomMultiImpl>> m_chorusTimerCallback;
    AVScopePtr<AVTimer> m_chorusTimer;
    bool m_chorusTimerOn = false;  // started and not stopped since (the timer's own flag lags)
    StatisticsParam m_statistics;  // the quality statistics figures last taken

    std::mutex m_lock;  // the delegate, the callbacks and the timers
    AVScopePtr<IAVCoreRoomMultiDelegate> m_delegate;
    AVScopePtr<AVCallback> m_roleChangeCallback;
    std::atomic<int> m_exitReason{0};
    std::atomic<bool> m_deferredEnter{false};
    AVScopePtr<CAVGRoomRequestCallback<AVRoomMultiImpl>> m_requestAdapter;
    AVScopePtr<CAVTimerCallBack<AVRoomMultiImpl>> m_dcTimerCallback;
    AVScopePtr<AVTimer> m_dcTimer;
    AVScopePtr<CAVTimerCallBack<AVRoomMultiImpl>> m_tipsTimerCallback;
    AVScopePtr<AVTimer> m_tipsTimer;
    AVScopePtr<CAVTimerCallBack<AVRoomMultiImpl>> m_retryTimerCallback;
    AVScopePtr<AVTimer> m_retryTimer;
    // Main thread: when the connection was first reported broken (NowMs), 0 while it is healthy.
    uint64_t m_brokenSinceMs = 0;
    AVWeakPtr<IAVGSession> m_session;
    AVScopePtr<CAVGSessionSinkAdapter<AVRoomMultiImpl>> m_sinkAdapter;
    AVScopePtr<IAVGChangeAVAbilityCallback> m_abilityAdapter;
    AVScopePtr<AVCallback> m_roleChangeAdapter;
    AVScopePtr<multi::app::EnterRoomCallback> m_redirectAdapter;
    std::atomic<bool> m_inited{false};
    std::atomic<bool> m_selfSelected{false};
    std::atomic<bool> m_needRedirect{false};
    AVRoomQualityRecord m_quality;
    AVRoomUserCountRecord m_userCount;
    uint32_t m_audioStreams = 0;
    int32_t m_newRoomType = 0;
    AVScopePtr<AVRoomMultiInfo> m_info;
    class MembersHost;
    std::unique_ptr<MembersHost> m_membersHost;
    AVOpenIdIdentity m_identity;
    std::unique_ptr<AVRoomMembers> m_members;
    AVWeakPtr<AVMultiAppLogic> m_appLogic;
    ga_cpu_monitor m_cpu;
};

}  // namespace korvane::av
