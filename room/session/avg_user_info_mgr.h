#pragma once
// CAVGUserInfoMgr: the member list of one room. It learns the whole list with the fetch command 0x0B
// and incremental changes from the member push 0x19; pushes are applied strictly in update-sequence
// order, buffered while a gap is open, and a gap that stays open 5000 ms, or a fetch, resynchronises
// the list. After each change it reports who left, changed and joined, and the first ten members in
// join order when that order changed; it also notices that the own member was removed or the room
// deleted.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "room/protocol/avg_user_info.h"
#include "room/protocol/cs_0x0b_0x0c.h"
#include "room/protocol/report_control_records.h"
#include "room/protocol/sc_binary_pushes.h"
#include "runtime/sdk/av_object.h"
#include "runtime/task/xp_timer.h"

namespace korvane::av {

// Update kinds of a member push item.
enum EAVGUSER_UPDATE : uint16_t {
    EAVGUSER_UPDATE_JOIN = 1,
    EAVGUSER_UPDATE_LEAVE = 2,
    EAVGUSER_UPDATE_UPDATE = 3,
    EAVGUSER_UPDATE_DEL_USER = 4,  // the member was removed from the room
    EAVGUSER_UPDATE_DEL_ROOM = 5,  // the room was deleted
};

// What the member list needs of one decoded member push (0x19).
struct tagMemberPush {
    uint32_t dwSeq = 0;                    // update sequence of the push
    std::vector<tagUserInfo> vecUserInfo;  // items with their update kind (wChange)
    uint32_t dwKeepDeparted = 0;           // 1: departed members stay listed, marked departed
};

// The member list's events; the room logic's adapter implements it.
class IAVGUserInfoSink : public AVObject {
public:
    // A new fetch job bound to the current connection with a reference in *out; false for none.
    virtual bool OnNeedFetchAll(Cs0x0B_0x0C::CCsCmdJob** out) = 0;
    // The server refused the member: cmd 0x0C with the fetch's code, 4 with -11 (removed), 5 with -10
    // (room deleted).
    virtual void OnServerRefused(uint16_t cmd, int code) = 0;
    // Arrays of tagAVGUserInfo copies; OnUserPosChanged gets null after the list was emptied.
    virtual void OnUserDelete(bi_array* users) = 0;
    virtual void OnUserInfoUpdate(bi_array* users) = 0;
    virtual void OnUserJoin(bi_array* users) = 0;
    virtual void OnUserPosChanged(bi_array* users) = 0;
};

class CAVGUserInfoMgr : public CAVGScPushHandlerT<Sc0x19_0x1A::tagDataRecv, Sc0x19_0x1A::tagDataReply,
                                                  Sc0x19_0x1A::CCmdCodec, IAVGUserInfoSink, AVObject> {
public:
    // Timer ids: the periodic fetch and the gap (merge) timer.
    static constexpr unsigned kTimerFetch = 1;
    static constexpr unsigned kTimerMerge = 2;
    static constexpr unsigned kMergeWaitMs = 5000;

    CAVGUserInfoMgr();
    ~CAVGUserInfoMgr() override;

    // Enables the list, fetches at once and every intervalMs.
    void StartFetchAllTimer(uint32_t intervalMs);
    // Disables the list (pushes unacknowledged, fetches refused) and stops the periodic fetch.
    void KillFetchAllTimer();
    // Consecutive fetch failures that empty the list (0: no limit).
    void SetMaxTimeOut(uint32_t count);

    // Sends 0x0B with the list's update sequence; false while disabled, while a fetch is out, without a
    // sink or job.
    bool FetchAll();
    // Replaces the list by list (join orders 1, 2, ... in list order); the update sequence stays.
    void ResetAll(const std::vector<tagUserInfo>& list, int caller = 0);
    // Empties the list and its sequence, reporting every member as deleted.
    void ClearAll();

    // Readers (under the list lock).
    uint32_t GetCount();
    uint32_t GetActiveUserCount();
    // A new array of copies of all / the active members in member-id order; false with a null out.
    bool GetAllInfo(bi_array** out);
    bool GetAllActiveUserInfo(bi_array** out);
    // A copy of member uin with a reference; false when absent or out is null.
    bool Query(uint64_t uin, tagAVGUserInfo** out);
    // The update sequence the list stands at.
    uint32_t GetUpdateSeq();

    // Applies (or buffers) one member push; true acknowledges it.
    bool HandlePush(const tagMemberPush& push);
    // The fetch's outcome.
    void Fetch_OnCallback(EAVGCALLBACK_RESULT result, Cs0x0B_0x0C::tagDataReply* reply);
    // Timer kTimerFetch / kTimerMerge is due.
    void OnTimer(unsigned int id);

protected:
    // A decoded push 0x19 (the trailing value is the keep-departed flag); true acknowledges it.
    bool HandleRecvData(Sc0x19_0x1A::tagDataRecv* recv, Sc0x19_0x1A::tagDataReply* ack) override;
    // Timer hooks (tests replace them with a manual clock).
    virtual void ArmTimer(unsigned int id, uint32_t intervalMs, bool once);
    virtual void StopTimer(unsigned int id);

private:
    using UserMap = std::map<uint64_t, AVScopePtr<tagAVGUserInfo>>;

    bool FetchInFlight();
    void ArmMergeTimer();
    void DisarmMergeTimer();
    void DropPendingUpTo(uint32_t seq);
    void IncMerge();
    void MergeUserInfo(const tagMemberPush& push, UserMap& copy);
    void InternalResetAll(UserMap next);
    UserMap CopyMap();
    bool CopyInto(bi_array** out, bool activeOnly);

    class FetchCallback;
    class Timer;

    std::recursive_mutex m_opLock;  // one operation at a time: pushes, fetch results, timers
    std::mutex m_listLock;          // the map and the active count
    UserMap m_mapUsers;
    uint32_t m_dwActiveCount = 0;
    uint32_t m_dwUpdateSeq = 0;
    uint32_t m_dwJoinCounter = 0;
    std::map<uint32_t, tagMemberPush> m_mapPending;
    bool m_bMergeArmed = false;
    bool m_bDisabled = false;
    uint32_t m_dwFailures = 0;
    uint32_t m_dwMaxFailures = 0;
    AVScopePtr<Cs0x0B_0x0C::CCsCmdJob> m_pFetchJob;
    AVScopePtr<FetchCallback> m_pFetchCallback;
    std::unique_ptr<Timer> m_pTimer;
};

}  // namespace korvane::av
