#pragma once
// CAVGRoomLogic: the logic of one connection to one room. It is given the room id, the ordered room
// server list and the room signature, connects to the servers in list order, enters with the enter
// job, follows the connection's state, and quits with the quit job. Every event goes to one room sink
// (the room-logic proxy); jobs reach the room logic only through its handle.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "room/protocol/ability_option.h"
#include "room/protocol/cs_0x115_0x116.h"
#include "room/protocol/cs_0x199_0x200.h"
#include "room/protocol/cs_0x1b9_0x1ba.h"
#include "room/protocol/hello_info.h"
#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/pb_room_cmds.h"
#include "room/protocol/sc_0x23_0x24.h"
#include "room/protocol/sc_binary_pushes.h"
#include "room/protocol/sc_pb_push_dispatch.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/session/avg_room_report_stats.h"
#include "room/session/avg_room_sink.h"
#include "room/session/avg_sync_stat.h"
#include "room/session/avg_user_info_mgr.h"
#include "room/session/core_room_logic.h"
#include "room/session/core_session.h"
#include "room/session/ref_object_proxy.h"
#include "room/session/room_info.h"
#include "room/session/room_stat_param.h"
#include "room/session/room_state_handler.h"
#include "room/transport/core_cs_processor.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/xp_task_manager.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_timer.h"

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

// The room statistics record: 22 words (rates, losses, round-trip time, transport figures, the current
// server in words 18 and 19, the client's address in 20, flags in 21).
struct tagAVGRoomStat {
    uint32_t dwValue[22] = {};
};

// Special information of type 0: a member's two synchronisation values.
struct tagAVSpecialInfo {
    uint64_t u64Uin = 0;
    uint32_t dwFirst = 0;
    uint32_t dwSecond = 0;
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
    uint64_t GetExSDKRoomId() override;
    // The enter answer's access type.
    uint8_t GetAccType() override;
    // The session with an added reference; false when there is none.
    bool GetSession(ICoreSession** out);
    // The room record shared with the connection and the jobs.
    tagRoomInfo* GetRoomInfo() { return m_pRoomInfo.get(); }
    // The current connection (null before the first connection).
    ICoreCsProcessor* GetCsProcessor();
    // The team id and game audio mode the enter carries.
    int64_t GetTeamId() const { return m_llTeamID.load(); }
    void SetTeamId(int64_t teamId) override { m_llTeamID.store(teamId); }
    int GetGameAudioMode() const { return m_nGameAudioMode.load(); }
    void StoreGameAudioMode(int mode) { m_nGameAudioMode.store(mode); }

    // Member-list pass-throughs (0 / false with the assertion line once the list is gone).
    bool SetFetchAllUserInfoTimer(uint32_t intervalMs, uint32_t maxTimeOut) override;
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

    // Room commands; each job is made on first use and kept. False when the job refuses (busy, no
    // connection).
    bool ChangeAVAbility(tagAVGAbilityOption* option, int roomType, IAVGChangeAVAbilityCallback* callback) override;
    bool ChangeBlackList(tagBlackListAction* action, IAVGChangeAudioBlackListCallback* callback) override;
    bool ChangeRoomType(int roomType, int value, IAVGChangeRoomTypeCallback* callback) override;
    bool GameReport(int x, int y, int z, unsigned range, IAVGGameReportCallback* callback);
    bool SetGameAudioMode(int mode) override;
    bool ChangeTeamID(int64_t teamId, IAVGChangeTeamIDCallBack* callback) override;
    bool StartRoomSharing(const char* roomId, uint64_t value, const uint8_t* sig, uint32_t len,
                          IAVGRoomSharingCallback* callback) override;
    bool StopRoomSharing(IAVGRoomSharingCallback* callback) override;
    // Commands built elsewhere: a binary frame with the generic codec, a withdrawal, a transport head.
    bool SendCsCmd(tagCsCmdDataSend* send, IAVGCsCmdCallback* callback);
    bool SendCsCmd_RemoveCallback(IAVGCsCmdCallback* callback);
    bool SendUdtCmd(tagCsCmdDataSend* send, IAVGCsCmdCallback* callback);

    // Copies the statistics record with the current server refreshed; false for a null stat.
    bool GetStat(tagAVGRoomStat* stat) override;
    // Copies the statistics kept at the last hello sent, with copies of its member reports; false (and
    // the assertion line) for a null param.
    bool GetParas(RoomStatParam* param) override;
    // Special information from the engine; only type 0 (tagAVSpecialInfo) is kept.
    void SetSpecialInfo(int type, void* info);
    // The audio-video synchronisation samples.
    CAVGSyncStat& SyncStat() { return m_syncStat; }
    // The traffic distributions of the room's end report.
    CAVGRoomReportStats& ReportStats() { return m_reportStats; }
    // Writes the round-trip average, the loss and gap averages and the non-empty distributions into
    // the room's report content (the session calls it when it closes).
    void GetAVQulityInfo(AVGReportContent::tagAVGAllReportContent* content);

    // Pushed transport parameters: builds the sender's and receiver's parameters and switches the
    // transport on (UDTParam 9 non-zero) or off on the current connection.
    void OnReceiveUDTParamPb(tagNetControl* net);
    // Keeps a copy of the configured transport parameters and switches the transport by their flag
    // (applied again to every new connection); null changes nothing. True.
    bool SetUDTParam(const tagSpeciUDTParam* params);
    // Copies the kept parameters into option (validity word 1); false without either.
    bool FillUDTLimit(tagAVGAbilityOption* option);
    void SetUDTVersion(uint32_t version);
    uint32_t GetUDTVersion() const { return m_dwUDTVersion.load(); }
    bool IsEnableUDT() override;
    void ClearUDTRecvChnParam(uint64_t member, uint32_t channel) override;
    bool ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* reply) override;
    // Whether the server selected this member's audio (push 0x7F) since the flag was last taken.
    bool TakeSelfAudioSelected() { return m_bSelfAudioSelected.exchange(false); }

    // Custom data repeated in the member's audio packets: 0, 1004 (no data, a repeat count of 0 or
    // below -1, more than 256 bytes), 1002 (a message is still pending).
    int SendCustomData(const uint8_t* data, uint32_t len, int repeatCount);
    // 0, or 1003 when nothing is pending.
    int StopSendCustomData();
    // The pending message (u32 sequence, u16 length, bytes) for the next audio packet, counting a
    // positive repeat count down; false when nothing is pending.
    bool TakeCustomDataForPacket(CBIBuffer& out);
    // The same into out (capacity bytes, len the bytes written); false when nothing is pending or
    // the message does not fit (it is then left pending).
    bool TakeCustomDataForPacket(uint8_t* out, uint32_t capacity, uint32_t& len);
    // Takes over the pending message and the receive cache of other (a redirect or switch).
    void UpdateCustomData(CAVGRoomLogic* other);
    // Custom-data items (type 2 payloads) of one audio packet from sender with the packet's transport
    // counter: new messages raise room event 404; a sender that stopped repeating raises one with
    // empty content.
    void RecvCustomData(uint64_t sender, uint32_t counter,
                        const std::vector<std::pair<const uint8_t*, uint32_t>>& items);
    // Forgets sender's last message (event 404 with empty content when it had one).
    void resetCustomSeqCache(uint64_t member);
    // Sends C2C data for eventId to members (empty: everybody); a text that is not JSON goes as
    // {"message": text}; "eventID" is set to eventId.
    bool SendC2Cdata(int eventId, int flag, std::list<uint64_t>& members, const std::string& text,
                     IAVGC2CDATACallback* callback) override;
    // Room events 404 (custom data) and 405 (C2C data), always raised on the main thread.
    void OnAudioCustomEvent(AVObject* origin, int value, const std::string& text);
    void OnC2CDataEvent(AVObject* origin, int value, int extra, const VYX_C2CDATA& data);

    // Push-handler events.
    void MergePacket_OnNotify(const uint8_t* data, uint32_t len);
    void UserNetState_OnNotify(bi_array* states);
    void ServerKickOut_OnNotify(uint8_t clientType);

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
    // Switches the transport on the current connection (when there is one).
    void SwitchUDT(bool on);
    // Applies, in arrival order, the pushes kept while the room was being entered, once it is in;
    // drops them when the attempt ended otherwise. Takes m_pushLock.
    void ApplyHeldPushes();
    // The kept pushes, in order; with m_pushLock held and the room entered.
    void ReplayHeldPushes();
    // One binary push's handling in the room; with m_pushLock held.
    void DispatchScPush(tagScPushPacketRecv* push);
    // One protobuf push's handling; with m_pushLock held.
    void DispatchPBPush(tagPBCmdPacket* push);
    // Switches the transport as the server chose, with its parameters when on.
    void ApplyServerUDT(bool on, tagUDTSendParams send, tagUDTRecvParams recv);

    class PBPushTarget;
    struct CustomDataSeqInfoStruct {
        uint32_t dwSeq = 0;      // last accepted message sequence
        uint32_t dwCounter = 0;  // packet counter at acceptance
        uint32_t dwStale = 0;    // packets whose counter lay far below the recorded one
        uint64_t u64Tick = 0;    // ms of the last update
    };

    // The shared worker task, taken for the room logic's life; declared first so that it is given back
    // after every handler whose timers run on it.
    CXPTaskShared m_task{XPTaskManager::kDefaultTask};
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
    std::atomic<uint32_t> m_dwUDTVersion{2};
    std::unique_ptr<tagSpeciUDTParam> m_pUDTParam;  // the configured transport parameters, or none
    std::atomic<bool> m_bUDTOn{false};
    std::atomic<bool> m_bSelfAudioSelected{false};
    std::shared_ptr<PBPushTarget> m_pPBPushTarget;  // made on the first protobuf push
    // Serialises the pushes (connection task) with their replay on entering (the thread that sets the
    // state), so that they are handled in arrival order; guards the kept pushes. Recursive: a push's
    // handling may feed a reassembled packet, and with it another push, back in on the same thread.
    std::recursive_mutex m_pushLock;
    // A push that arrived between the enter request and the room (one of the two set).
    struct HeldPush {
        CScopePtr<tagScPushPacketRecv> binary;
        CScopePtr<tagPBCmdPacket> pb;
    };
    static constexpr size_t kMaxHeldPushes = 64;  // beyond this, a burst before entering is dropped
    std::vector<HeldPush> m_heldPushes;
    // Keeps a push for the room (kind, cmd and seq name it in the log), or drops it when full.
    void HoldPush(HeldPush held, const char* kind, uint32_t cmd, uint32_t seq);
    // The server's last transport choice (-1 none yet, 0 off, 1 on) and parameters, under m_lock: once
    // the server has chosen, the configured switch no longer overrides it.
    int m_nServerUDT = -1;
    tagUDTSendParams m_serverUDTSend;
    tagUDTRecvParams m_serverUDTRecv;
    AVScopePtr<Sc0x23_0x24::CScPushHandler> m_pMergeHandler;
    AVScopePtr<Sc0x2D_0x2E::CScPushHandler> m_pNetStateHandler;
    AVScopePtr<Sc0x62_0x63::CScPushHandler> m_pKickOutHandler;
    std::map<int, AVScopePtr<Cs0x199_0x200::CCsCmdJob>> m_mapC2CJobs;
    AVScopePtr<Cs0x1B9_0x1BA::CCsCmdJob> m_pAbilityJob;
    AVScopePtr<Cs0x187_0x188::CCsCmdJob> m_pBlackListJob;
    AVScopePtr<Cs0x7B9_0x7BA::CCsCmdJob> m_pRoomTypeJob;
    AVScopePtr<Cs0x12B_0x12C::CCsCmdJob> m_pGameReportJob;
    AVScopePtr<Cs0x129_0x12A::CCsCmdJob> m_pGameAudioModeJob;
    AVScopePtr<Cs0x387_0x388::CCsCmdJob> m_pTeamIdJob;
    AVScopePtr<Cs0x209_0x20A::CCsCmdJob> m_pStartSharingJob;
    AVScopePtr<Cs0x20B_0x20C::CCsCmdJob> m_pStopSharingJob;

    std::mutex m_statLock;  // the statistics record
    tagAVGRoomStat m_stat;
    CAVGSyncStat m_syncStat;
    CAVGRoomReportStats m_reportStats;
    std::mutex m_paraLock;  // the statistics kept at the last hello sent
    RoomStatParam m_paras;
    std::mutex m_sendLock;                 // the pending custom message
    std::vector<uint8_t> m_bufCustomData;  // u32 sequence, u16 length, the bytes (big-endian)
    int m_nCustomRepeat = 0;               // 0 none, -1 until stopped, n > 0 packets still to carry it
    uint32_t m_dwCustomSeq = 0;
    std::mutex m_recvLock;  // the custom-data receive cache
    std::map<uint64_t, CustomDataSeqInfoStruct> m_mapCustomSeq;

    // ---- Media send and receive, 3D position, hello, timers and reconnection ----
public:
    // Timer ids and periods (ms).
    static constexpr uint32_t kTimerHello = 1, kTimerPacketLog = 2, kTimerShort = 3;
    static constexpr uint32_t kHelloMs = 2000, kPacketLogMs = 4000, kShortMs = 500;
    // The largest packet SendStream builds (head and data, bytes).
    static constexpr uint32_t kMaxStreamPacket = 4096;
    // The breakup rule: silence longer than this breaks the connection (ms); a later breakup comes
    // kBreakupRepeatMs after the previous; a decode this close to a tick resumes it (ms).
    static constexpr uint64_t kBreakupMs = 30000, kBreakupRepeatMs = 15000, kResumeMs = 499;
    static constexpr int32_t kReconnectTries = 240;

    // One packet from the engine: head (6 bytes in practice) and data, with its stamp and media type.
    // 0 outside the entered state, without a connection, or when head and data exceed
    // kMaxStreamPacket; otherwise the connection's result.
    int SendStream(const uint8_t* head, uint32_t headLen, const uint8_t* data, uint32_t len, uint32_t stamp,
                   uint8_t type);
    // Passes at most 100 retransmission requests of member to the connection's transport. True.
    bool ARQRequest(uint64_t member, uint32_t kind, const uint32_t* sequences, uint32_t count);

    // 3D voice: switches, the own position and hearing range, same-team members heard in 3D.
    void Enable3DVoice(bool on) { m_b3DVoice.store(on); }
    bool IsEnable3DVoice() const { return m_b3DVoice.load(); }
    void EnableTeam3DVoice(bool on) override { m_bTeam3DVoice.store(on); }
    bool IsEnableTeam3DVoice() const { return m_bTeam3DVoice.load(); }
    void UpdateSelfPosition(int* position, float* axisForward, float* axisRight, float* axisUp) override;
    void UpdateAudioRecvRange(int range) override;
    // The range the server last accepted.
    int GetAudioRecvRange();
    // 0, or 1004 when the member (decimal text) is already listed / not listed.
    int AddSameTeamSpatializer(const char* member) override;
    int RemoveSameTeamSpatializer(const char* member) override;
    bool Need3DEffectForce(uint64_t member);
    // Retries the position report (at most once per 1001 ms).
    void checkUpdateSelfPostion();
    // The game report's completion: an accepted report confirms its position and range.
    void GameReportCallback_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply, int x, int y,
                                       int z, unsigned range);

    // Starts the hello job and the three timers on the worker task.
    void StartHello();
    void AsynStartHello(AVObject* origin);
    // The timers: 1 hello and reconnection, 2 packet-count log, 3 short duties.
    void OnTimer(uint32_t id);
    void Hello_OnCallback(EAVGCALLBACK_RESULT result, tagHelloSend* send, tagHelloReply* reply);

    // Figures for the session and the tests.
    uint32_t GetRTT();                                               // ms
    int32_t GetReconnectCount() const { return m_nReconnectCount; }  // tries left
    // Round-trip samples taken so far (closes the sampler's open interval).
    uint32_t RttSampleCount();
    // Sequence gaps (lost packets) seen by the audio and video receive trackers.
    uint32_t AudioGapCount() const { return m_dwAudioGaps.load(); }
    uint32_t VideoGapCount() const { return m_dwVideoGaps.load(); }

protected:
    // Monotonic ms; a seam for tests.
    virtual uint64_t NowMs();
    // Periodic room timers on the worker task (replaced by tests).
    virtual void ArmRoomTimer(uint32_t id, uint32_t intervalMs);
    virtual void KillRoomTimer(uint32_t id);

private:
    class RoomTimer;
    class HelloCallback;
    class GameReportCallback;
    struct tagAVPkgStatistics {
        uint64_t u64Uin = 0;
        std::string strId;  // left empty
        uint32_t dwAudioPkgCnt = 0;
        uint32_t dwVideoPkgCnt = 0;
        uint32_t dwSubVideoPkgCnt = 0;
    };
    struct SeqTracker {
        bool started = false;
        uint32_t last = 0;
    };
    // Moves tracker to seq; the packets skipped.
    static uint32_t TrackSeq(SeqTracker& tracker, uint32_t seq);
    // Reads the transport extension of an audio packet from sender.
    void ReadStreamExtension(uint64_t sender, const tag_bi_buf& ext, uint32_t counter);
    // Reads the position extension of a type 10 / 200 packet and strips it when data follows.
    void ReadPositionExtension(tagStreamPacket* packet);
    void SendPositionPacket(const uint8_t* head, uint32_t headLen, uint32_t stamp, ICoreCsProcessor* cs);
    void HelloTick();
    void PacketLogTick();
    void ShortTick();
    void ReconnectionRule();
    // Folds the transport's receive channels into the two receive-loss words and the quality report.
    void ReportRecvChannels(ICoreCsProcessor* cs, uint32_t lossWords[2]);
    // Closes the report period at a hello answer (reply null when none came).
    void ReportPeriodEnd(const tagHelloReply* reply);
    // Keeps the statistics of the hello just sent for GetParas.
    void SaveParas(const tagHelloSend* hello);
    // The 500 ms synchronisation samples and their report.
    void SyncTick();
    // Hands a hello period's largest synchronisation difference (ms) to the quality statistics and
    // the node report, and clears the statistics' member marks for the next period.
    void ReportSyncPeriod(int32_t largestMs);
    bool PositionSettled();

    std::unique_ptr<CXPTimer> m_pRoomTimer;
    AVScopePtr<IHelloCallback> m_pHelloCallback;
    AVScopePtr<IAVGGameReportCallback> m_pGameReportCallback;
    AVScopePtr<IHelloJob> m_pHelloJob;
    AVScopePtr<CHelloInfo> m_pHelloInfo;
    int32_t m_nReconnectCount = kReconnectTries;  // worker task only
    bool m_bBreakupReported = false;              // worker task only
    bool m_bSelfAudioSelectedReported = false;    // worker task only
    std::mutex m_pkgLock;                         // the sender records and the receive trackers
    std::vector<tagAVPkgStatistics> m_vecPkgStat;
    SeqTracker m_audioSeq, m_videoSeq;
    std::atomic<uint32_t> m_dwAudioGaps{0}, m_dwVideoGaps{0};
    std::atomic<uint32_t> m_dwSendAudioPkg{0}, m_dwSendVideoPkg{0}, m_dwSendSubVideoPkg{0};
    std::atomic<uint64_t> m_u64AudioSendBytes{0}, m_u64TotalSendBytes{0};
    std::atomic<bool> m_b3DVoice{false}, m_bTeam3DVoice{false};
    std::mutex m_posLock;  // the 3D positions, ranges, times and the same-team list
    int32_t m_wantedPos[3] = {};
    uint32_t m_dwWantedRange = 0;
    int32_t m_confirmedPos[3] = {};
    uint32_t m_dwConfirmedRange = 0;
    uint64_t m_u64LastGameReport = 0, m_u64LastRangeReport = 0, m_u64LastPositionLog = 0;
    bool m_bPositionLogged = false;
    std::atomic<uint64_t> m_u64LastPositionPacket{0};
    std::vector<uint64_t> m_vecSameTeam3D;
    CVjxSampleStat m_rttSampler{0};  // hello round-trip times below 20000 ms
};

}  // namespace korvane::av
