/*
 * Keeps a room's member list in step with the server and tells the sink what changed. Fetched
 * lists and pushes both end in InternalResetAll, which compares the old list with a finished new
 * one, swaps it in and then raises the events. Pushes are merged one sequence number at a time
 * into a copy; those that come early wait in m_mapPending. m_opLock serialises the operations and
 * is recursive because they call each other; m_listLock covers the map and active count, and is
 * taken after m_opLock when both are needed.
 */
#include "room/session/avg_user_info_mgr.h"

#include <algorithm>

#include "room/protocol/av_assert.h"
#include "room/session/avg_env_param.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/xp_task_manager.h"

namespace korvane::av {

namespace {
constexpr size_t kPositionListSize = 10;

// Fetch answer codes that mean the server no longer has the member in the room.
bool IsRefusal(int32_t code) {
    return code == -8 || code == -10 || code == -11 || code == -12;
}

AVScopePtr<tagAVGUserInfo> NewUser(uint64_t uin, uint8_t flag, uint8_t flag2, uint32_t order,
                                   uint32_t departed) {
    AVScopePtr<tagAVGUserInfo> user(ScopePtrNew);
    user->u64Uin = uin;
    user->cFlag = flag;
    user->cFlag2 = flag2;
    user->dwOrder = order;
    user->dwUpdateMark = departed;
    return user;
}

AVScopePtr<tagAVGUserInfo> Copy(const tagAVGUserInfo& from) {
    AVScopePtr<tagAVGUserInfo> user(ScopePtrNew);
    user->CopyFrom(from);
    // Assigned apart from CopyFrom so that the copy carries the source's value in any case.
    user->dwConnRoom = from.dwConnRoom;
    return user;
}

// A new array holding the records (each gains a reference).
AVScopePtr<bi_array> MakeArray(const std::vector<AVScopePtr<tagAVGUserInfo>>& users) {
    bi_array* raw = nullptr;
    bi_create_array(&raw);
    AVScopePtr<bi_array> array;
    array.Attach(raw);
    // An empty pointer tells the caller that no array could be created; CopyInto turns it into
    // false.
    if (!array) return array;
    for (const auto& user : users) array->insert_object1(-1, user.get());
    return array;
}

// The pointers are borrowed, so the map must outlive the result. The map iterates by uin and the
// sort is stable, so records that compare equal stay in uin order.
std::vector<tagAVGUserInfo*> JoinOrdered(const std::map<uint64_t, AVScopePtr<tagAVGUserInfo>>& map) {
    std::vector<tagAVGUserInfo*> out;
    out.reserve(map.size());
    for (const auto& [uin, user] : map) out.push_back(user.get());
    std::stable_sort(out.begin(), out.end(), tagAVGUserInfoLesser());
    return out;
}
}  // namespace

// The fetch job's callback: reaches the member list weakly.
class CAVGUserInfoMgr::FetchCallback : public Cs0x0B_0x0C::IFetchCallback {
public:
    // The list owns this callback through m_pFetchCallback; a strong pointer back would form a
    // cycle that keeps both alive.
    explicit FetchCallback(CAVGUserInfoMgr* host) : m_host(host->GetWeakPtr<CAVGUserInfoMgr>()) {}
    void OnCallback(EAVGCALLBACK_RESULT result, Cs0x0B_0x0C::tagDataReply* reply) override {
        AVScopePtr<CAVGUserInfoMgr> host;
        // The scoped reference keeps the list alive during the call; an answer that arrives after
        // the list is gone is dropped.
        if (m_host.GetScopePtr(host)) host->Fetch_OnCallback(result, reply);
    }

private:
    AVWeakPtr<CAVGUserInfoMgr> m_host;
};

namespace {
// One use of the shared worker task, held for as long as timers run on it (given back after them).
struct SharedTaskUse {
    // Held in a base class, not a member of Timer: bases are built in the order listed, so the
    // task exists before CXPTimer's constructor receives it and is released after CXPTimer is
    // destroyed.
    CXPTaskShared task{XPTaskManager::kDefaultTask};
};
}  // namespace

// The runtime timers on the shared worker task, forwarding to the member list while it lives.
class CAVGUserInfoMgr::Timer : private SharedTaskUse, public CXPTimer {
public:
    explicit Timer(CAVGUserInfoMgr* host)
        : CXPTimer(1, SharedTaskUse::task.get()), m_host(host->GetWeakPtr<CAVGUserInfoMgr>()) {}
    void OnTimer(unsigned int id) override {
        AVScopePtr<CAVGUserInfoMgr> host;
        if (m_host.GetScopePtr(host)) host->OnTimer(id);
    }

private:
    AVWeakPtr<CAVGUserInfoMgr> m_host;
};

CAVGUserInfoMgr::CAVGUserInfoMgr() {
    m_pFetchCallback.Attach(new FetchCallback(this));
}

CAVGUserInfoMgr::~CAVGUserInfoMgr() {
    // Ends the timers while the other members still exist.
    m_pTimer.reset();
}

void CAVGUserInfoMgr::ArmTimer(unsigned int id, uint32_t intervalMs, bool once) {
    // Created on first use, so a subclass that overrides this hook never builds a Timer.
    if (!m_pTimer) m_pTimer = std::make_unique<Timer>(this);
    m_pTimer->SetTimer(intervalMs, id, once ? 1 : 0);
}

void CAVGUserInfoMgr::StopTimer(unsigned int id) {
    // Without a Timer nothing was ever armed, so there is nothing to stop.
    if (m_pTimer) m_pTimer->KillTimer(id);
}

void CAVGUserInfoMgr::StartFetchAllTimer(uint32_t intervalMs) {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    // Must come before FetchAll, which refuses to run while the list is disabled. Its result is
    // ignored because the periodic timer tries again.
    m_bDisabled = false;
    FetchAll();
    ArmTimer(kTimerFetch, intervalMs, false);
}

void CAVGUserInfoMgr::KillFetchAllTimer() {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    // From here HandlePush returns false for ordinary pushes, but it still reports the own
    // member's removal, which it looks for before testing this flag.
    m_bDisabled = true;
    StopTimer(kTimerFetch);
}

void CAVGUserInfoMgr::SetMaxTimeOut(uint32_t count) {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    m_dwMaxFailures = count;
}

bool CAVGUserInfoMgr::FetchInFlight() {
    // The job stays in m_pFetchJob until the next fetch replaces it, so the pointer alone does not
    // show that a fetch is out.
    return m_pFetchJob && m_pFetchJob->IsSent();
}

bool CAVGUserInfoMgr::FetchAll() {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    if (m_bDisabled) return AVAssertFail();
    if (FetchInFlight() || !m_pSink) return false;
    Cs0x0B_0x0C::CCsCmdJob* raw = nullptr;
    if (!m_pSink->OnNeedFetchAll(&raw) || raw == nullptr) return false;
    AVScopePtr<Cs0x0B_0x0C::CCsCmdJob> job;
    // The sink hands over a reference in raw; Attach takes it without adding another.
    job.Attach(raw);
    // Stored before sending, so that FetchInFlight already looks at this job when the answer comes
    // in.
    m_pFetchJob = job;
    if (job->FetchAll(m_dwUpdateSeq, m_pFetchCallback.get())) return true;
    return AVAssertFail();
}

void CAVGUserInfoMgr::Fetch_OnCallback(EAVGCALLBACK_RESULT result, Cs0x0B_0x0C::tagDataReply* reply) {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    if (result == EAVGCALLBACK_FAIL || result == EAVGCALLBACK_TIMEOUT) {
        // Only failures to get an answer count. Any other result, even a refusal code, sets the
        // count back to 0 below.
        ++m_dwFailures;
    } else {
        m_dwFailures = 0;
        const int32_t code = reply ? static_cast<int32_t>(reply->dwResult) : 0;
        if (reply == nullptr) {
            VYX_LOGE(LogWriter::kTag, "FetchAll Failed, Unknown nRetCode = %d", code);
        } else if (code == 0) {
            // An answer without members means that the list at m_dwUpdateSeq is still current, so
            // nothing is replaced.
            if (!reply->vecUserInfo.empty()) {
                VYX_LOGI(LogWriter::kTag, "FetchAll OK, UpdateSeq is changed - dwOldSeq = %u, dwNewSeq = %u",
                         m_dwUpdateSeq, reply->dwSeq);
                // Set here because ResetAll leaves the sequence alone, and before it so that the
                // sink sees the new number during the events.
                m_dwUpdateSeq = reply->dwSeq;
                ResetAll(reply->vecUserInfo);
            } else {
                VYX_LOGI(LogWriter::kTag, "FetchAll OK, UpdateSeq is not changed - dwSeq = %u",
                         m_dwUpdateSeq);
            }
            // Pushes buffered during the fetch may already be part of its result. With an answer
            // at 12 and 11, 12 and 13 pending, 11 and 12 are dropped and 13 is merged next.
            DropPendingUpTo(reply->dwSeq);
            if (!m_mapPending.empty()) {
                if (m_mapPending.count(m_dwUpdateSeq + 1) != 0) {
                    DisarmMergeTimer();
                    IncMerge();
                }
                // What remains lies behind a gap, so it gets a limited time to close.
                if (!m_mapPending.empty()) ArmMergeTimer();
            }
        } else if (code == -15) {
            VYX_LOGI(LogWriter::kTag, "FetchAll OK, No UserInfo Changed - nRetCode = %d", code);
        } else if (IsRefusal(code)) {
            VYX_LOGE(LogWriter::kTag, "FetchAll Failed, Clear All UserInfo - nRetCode = %d", code);
            // Cleared before the refusal is reported, so the sink hears of the deleted members
            // first.
            ClearAll();
            if (m_pSink) m_pSink->OnServerRefused(reply->wReplyCmd, code);
            return;
        } else {
            VYX_LOGE(LogWriter::kTag, "FetchAll Failed, Unknown nRetCode = %d", code);
        }
    }
    // With a limit of 3, the third failure in a row empties the list; a limit of 0 turns this off.
    if (m_dwMaxFailures != 0 && m_dwFailures >= m_dwMaxFailures) ClearAll();
}

void CAVGUserInfoMgr::ResetAll(const std::vector<tagUserInfo>& list, int /*caller*/) {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    // Restarts the numbering so that join order follows the position in the new list.
    m_dwJoinCounter = 0;
    UserMap next;
    VYX_LOGI(LogWriter::kTag, "*******************Server User Count=%u", static_cast<unsigned>(list.size()));
    uint32_t index = 0;
    for (const tagUserInfo& item : list) {
        // A uin that appears twice keeps its last entry and the later number: A, B, A gives B
        // order 2 and A order 3.
        next[item.u64Uin] = NewUser(item.u64Uin, item.flag, item.cState, ++m_dwJoinCounter, 0);
        next[item.u64Uin]->dwConnRoom = item.uConnUser;
        VYX_LOGI(LogWriter::kTag, "[%u]%s cFlag=%u", index++, LogWriter::LogTrimUin(item.u64Uin).c_str(),
                 static_cast<unsigned>(item.flag));
    }
    InternalResetAll(std::move(next));
}

// Copies the records and not just the pointers, so a merge can edit them while readers still use
// the published ones.
CAVGUserInfoMgr::UserMap CAVGUserInfoMgr::CopyMap() {
    std::lock_guard<std::mutex> guard(m_listLock);
    UserMap copy;
    for (const auto& [uin, user] : m_mapUsers) copy[uin] = Copy(*user);
    return copy;
}

void CAVGUserInfoMgr::InternalResetAll(UserMap next) {
    VYX_LOGI(LogWriter::kTag, "CAVGUserInfoMgr::InternalResetAll()");
    // A list without the own member is rejected whole: the current members stay and no event is
    // raised.
    if (next.count(Util::AVGSDK::GetSelfUin()) == 0) {
        AVAssertFail();
        VYX_LOGE(LogWriter::kTag, "SelfUin is not found in CAVGUserInfoMgr::InternalResetAll()");
        return;
    }
    // Nothing else can replace the list between this copy and the swap below, since every path
    // here holds m_opLock.
    UserMap old = CopyMap();
    std::vector<tagAVGUserInfo*> oldOrder = JoinOrdered(old);
    std::vector<tagAVGUserInfo*> newOrder = JoinOrdered(next);

    std::vector<AVScopePtr<tagAVGUserInfo>> deleted, updated, joined;
    // Walking in join order gives the events that order too. A deleted member is reported with its
    // old record, an updated one with a copy of its new record.
    for (tagAVGUserInfo* user : oldOrder) {
        auto it = next.find(user->u64Uin);
        if (it == next.end()) {
            VYX_LOGI(LogWriter::kTag, "*******************User Delete - u64Uin=%llu",
                     static_cast<unsigned long long>(user->u64Uin));
            deleted.push_back(AVScopePtr<tagAVGUserInfo>(user));
        } else if (!it->second->IsEqual(*user)) {
            VYX_LOGI(LogWriter::kTag, "*******************User Update - u64Uin=%llu, cFlag=%u",
                     static_cast<unsigned long long>(user->u64Uin), static_cast<unsigned>(it->second->cFlag));
            updated.push_back(Copy(*it->second));
        }
    }
    uint32_t active = 0;
    for (tagAVGUserInfo* user : newOrder) {
        if (user->IsActive()) ++active;
        if (old.count(user->u64Uin) != 0) continue;
        VYX_LOGI(LogWriter::kTag, "*******************User Join - u64Uin=%s, cFlag=%u",
                 LogWriter::LogTrimUin(user->u64Uin).c_str(), static_cast<unsigned>(user->cFlag));
        joined.push_back(Copy(*user));
    }
    // Compares uins place by place over the whole list, so a change behind the tenth place also
    // reports the first ten. Old 1, 2, 3 against new 1, 3, 2 differs at the second place.
    bool orderChanged = oldOrder.size() != newOrder.size();
    for (size_t i = 0; !orderChanged && i < oldOrder.size(); ++i) {
        orderChanged = oldOrder[i]->u64Uin != newOrder[i]->u64Uin;
    }
    std::vector<AVScopePtr<tagAVGUserInfo>> firstTen;
    for (size_t i = 0; orderChanged && i < newOrder.size() && i < kPositionListSize; ++i) {
        firstTen.push_back(Copy(*newOrder[i]));
    }
    {
        // Map and count change under one lock, so a reader never finds the new list with the old
        // count.
        std::lock_guard<std::mutex> guard(m_listLock);
        m_mapUsers = std::move(next);
        m_dwActiveCount = active;
    }
    // Called after m_listLock is released, because that mutex is not recursive and a sink that
    // calls GetCount or Query from an event would deadlock. The list is already the new one at
    // this point.
    if (m_pSink) {
        if (!deleted.empty()) m_pSink->OnUserDelete(MakeArray(deleted).get());
        if (!updated.empty()) m_pSink->OnUserInfoUpdate(MakeArray(updated).get());
        if (!joined.empty()) m_pSink->OnUserJoin(MakeArray(joined).get());
    }
    VYX_LOGI(LogWriter::kTag, "*******************Local User Count=%u", static_cast<unsigned>(old.size()));
    if (!orderChanged) return;
    for (const auto& user : firstTen) {
        VYX_LOGI(LogWriter::kTag,
                 "[user list: %s, cFlag = %x, HasAudio = %d, IsAudioBaned = %d, HasVideo = %d, "
                 "HasScreenShare = %d, "
                 "HasQuited = %d.",
                 LogWriter::LogTrimUin(user->u64Uin).c_str(), static_cast<unsigned>(user->cFlag),
                 user->HasAudio(), user->IsAudioBaned(), user->HasVideo(), user->HasScreenShare(),
                 user->HasQuited());
    }
    if (m_pSink) m_pSink->OnUserPosChanged(MakeArray(firstTen).get());
}

bool CAVGUserInfoMgr::HandleRecvData(Sc0x19_0x1A::tagDataRecv* recv, Sc0x19_0x1A::tagDataReply* ack) {
    // The reply is only checked for null and not filled in; the return value decides about the
    // acknowledgement.
    if (recv == nullptr || ack == nullptr) return AVAssertFail();
    tagMemberPush push;
    push.dwSeq = recv->dwSeq;
    push.vecUserInfo = recv->vecUserInfo;
    push.dwKeepDeparted = recv->dwValueLast;
    return HandlePush(push);
}

bool CAVGUserInfoMgr::HandlePush(const tagMemberPush& push) {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    const uint64_t self = Util::AVGSDK::GetSelfUin();
    // Looks for the own member's removal before anything else, so it is reported whatever the
    // sequence number, even while disabled or during a fetch. The list itself is not changed here.
    for (const tagUserInfo& item : push.vecUserInfo) {
        if (item.u64Uin != self) continue;
        if (item.wChange == EAVGUSER_UPDATE_DEL_ROOM) {
            VYX_LOGE(LogWriter::kTag, "EAVGUSER_UPDATE_DEL_ROOM");
            if (m_pSink) m_pSink->OnServerRefused(EAVGUSER_UPDATE_DEL_ROOM, -10);
            return false;
        }
        if (item.wChange == EAVGUSER_UPDATE_DEL_USER) {
            VYX_LOGE(LogWriter::kTag, "EAVGUSER_UPDATE_DEL_USER");
            if (m_pSink) m_pSink->OnServerRefused(EAVGUSER_UPDATE_DEL_USER, -11);
            return false;
        }
    }
    if (m_bDisabled) return false;
    VYX_LOGI(LogWriter::kTag, "CAVGUserInfoMgr::HandleRecvData() - dwOldSeq = %u, dwNewSeq = %u",
             m_dwUpdateSeq, push.dwSeq);
    if (FetchInFlight()) {
        // Not merged now, because the fetch may replace the list. Keyed by sequence, so a repeated
        // push overwrites its earlier copy.
        m_mapPending[push.dwSeq] = push;
        return true;
    }
    // The direct successor is merged at once together with buffered ones that follow on: at 7,
    // push 8 also brings in a waiting 9 and 10, but not 12.
    if (push.dwSeq == m_dwUpdateSeq + 1) {
        DisarmMergeTimer();
        m_mapPending[push.dwSeq] = push;
        IncMerge();
        if (!m_mapPending.empty()) ArmMergeTimer();
        return true;
    }
    // Already contained in the list, so it is acknowledged without being applied again.
    if (push.dwSeq <= m_dwUpdateSeq) return true;
    // A gap: at 7, push 10 has to wait for 8 and 9.
    m_mapPending[push.dwSeq] = push;
    ArmMergeTimer();
    return true;
}

void CAVGUserInfoMgr::ArmMergeTimer() {
    // A running timer is not restarted, so later pushes cannot extend the wait for a missing one.
    if (m_bMergeArmed) return;
    m_bMergeArmed = true;
    ArmTimer(kTimerMerge, kMergeWaitMs, true);
}

void CAVGUserInfoMgr::DisarmMergeTimer() {
    if (!m_bMergeArmed) return;
    m_bMergeArmed = false;
    StopTimer(kTimerMerge);
}

void CAVGUserInfoMgr::DropPendingUpTo(uint32_t seq) {
    // upper_bound takes seq itself along: with 5, 7 and 9 pending, a seq of 7 leaves only 9.
    m_mapPending.erase(m_mapPending.begin(), m_mapPending.upper_bound(seq));
}

// Applies waiting pushes until the next number is missing. Each one is published on its own, so
// the sink gets the events push by push. Pushes left behind a gap stay buffered, and the caller
// arms the timer for them.
void CAVGUserInfoMgr::IncMerge() {
    while (!m_mapPending.empty()) {
        VYX_LOGI(LogWriter::kTag, "CAVGUserInfoMgr::IncMerge() - dwCount = %u",
                 static_cast<unsigned>(m_mapPending.size()));
        DropPendingUpTo(m_dwUpdateSeq);
        VYX_LOGI(LogWriter::kTag, "Valid Push Data - dwCount = %u",
                 static_cast<unsigned>(m_mapPending.size()));
        if (m_mapPending.empty()) return;
        auto it = m_mapPending.find(m_dwUpdateSeq + 1);
        // Each caller makes sure that the next push is present before calling, so this branch only
        // guards that precondition.
        if (it == m_mapPending.end()) {
            AVAssertFail();
            return;
        }
        tagMemberPush push = std::move(it->second);
        m_mapPending.erase(it);
        UserMap copy = CopyMap();
        // Advanced before the events, so a sink that calls GetUpdateSeq from one gets the number
        // of the push being applied.
        m_dwUpdateSeq = push.dwSeq;
        MergeUserInfo(push, copy);
        InternalResetAll(std::move(copy));
        if (m_mapPending.count(m_dwUpdateSeq + 1) == 0) return;
    }
}

// Edits only the copy, item by item in push order, so a later item sees the effect of an earlier
// one. The own member is never erased.
void CAVGUserInfoMgr::MergeUserInfo(const tagMemberPush& push, UserMap& copy) {
    const uint64_t self = Util::AVGSDK::GetSelfUin();
    for (const tagUserInfo& item : push.vecUserInfo) {
        auto it = copy.find(item.u64Uin);
        switch (item.wChange) {
            case EAVGUSER_UPDATE_JOIN:
                // A join for a uin already listed replaces its record and gives it a new, later
                // order.
                copy[item.u64Uin] = NewUser(item.u64Uin, item.flag, item.cState, ++m_dwJoinCounter, 0);
                break;
            case EAVGUSER_UPDATE_LEAVE:
                // InternalResetAll rejects a list without the own member, so erasing it would lose
                // the whole push.
                if (item.u64Uin == self) break;
                // Unless the push asks to keep departed members, the record goes and
                // InternalResetAll reports it as deleted. A kept one stays in the map with its
                // order and is marked by dwUpdateMark.
                if (push.dwKeepDeparted != 1) {
                    copy.erase(item.u64Uin);
                } else if (it != copy.end()) {
                    it->second->cFlag = 5;
                    it->second->cFlag2 = item.cState;
                    it->second->dwUpdateMark = 1;
                } else {
                    AVAssertFail();
                    // A departed member that was not listed is added as already departed, at the
                    // end of the join order.
                    copy[item.u64Uin] = NewUser(item.u64Uin, 5, item.cState, ++m_dwJoinCounter, 1);
                }
                break;
            case EAVGUSER_UPDATE_UPDATE:
                if (it != copy.end()) {
                    const bool wasDeparted = it->second->dwUpdateMark != 0;
                    it->second->cFlag = item.flag;
                    it->second->cFlag2 = item.cState;
                    // Tested after the new flags are stored. A member that has come back is
                    // treated like a new arrival: with the counter at 7 it gets order 8 and moves
                    // behind the others.
                    if (wasDeparted && !it->second->HasQuited()) {
                        it->second->dwOrder = ++m_dwJoinCounter;
                        it->second->dwUpdateMark = 0;
                    }
                } else {
                    AVAssertFail();
                    // An update for an unlisted member adds it, as a join would.
                    copy[item.u64Uin] = NewUser(item.u64Uin, item.flag, item.cState, ++m_dwJoinCounter, 0);
                }
                break;
            // Removal kinds for other members leave the list as it is; HandlePush handles them for
            // the own uin.
            default:
                break;
        }
    }
}

void CAVGUserInfoMgr::OnTimer(unsigned int id) {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    if (id == kTimerFetch) {
        FetchAll();
        return;
    }
    if (id != kTimerMerge) return;
    // The timer fires once, so the flag is cleared first; otherwise ArmMergeTimer would take it
    // for still running and do nothing.
    m_bMergeArmed = false;
    // A running fetch deals with the buffered pushes when it succeeds.
    if (m_mapPending.empty() || FetchInFlight()) return;
    // The missing push can have arrived during a fetch, where it was buffered without being
    // merged.
    if (m_mapPending.count(m_dwUpdateSeq + 1) != 0) {
        IncMerge();
        if (!m_mapPending.empty()) ArmMergeTimer();
        return;
    }
    // The gap did not close: start over from the whole list.
    m_mapPending.clear();
    FetchAll();
}

void CAVGUserInfoMgr::ClearAll() {
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    VYX_LOGI(LogWriter::kTag, "CAVGUserInfoMgr::ClearAll()");
    // Back to 0, so the next fetch no longer claims to hold any version of the list.
    m_dwUpdateSeq = 0;
    m_dwJoinCounter = 0;
    UserMap old;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        // Swapping empties the list under the lock and keeps the records in old, so the events can
        // be raised after the lock is released.
        old.swap(m_mapUsers);
        m_dwActiveCount = 0;
    }
    std::vector<AVScopePtr<tagAVGUserInfo>> quitted;
    for (const auto& [uin, user] : old) {
        VYX_LOGI(LogWriter::kTag, "*******************User Quit - u64Uin=%llu",
                 static_cast<unsigned long long>(uin));
        quitted.push_back(user);
    }
    if (!m_pSink) return;
    if (!quitted.empty()) m_pSink->OnUserDelete(MakeArray(quitted).get());
    // An already empty list raises no event, so clearing twice reports nothing the second time.
    if (!old.empty()) m_pSink->OnUserPosChanged(nullptr);
}

uint32_t CAVGUserInfoMgr::GetCount() {
    std::lock_guard<std::mutex> guard(m_listLock);
    return static_cast<uint32_t>(m_mapUsers.size());
}

uint32_t CAVGUserInfoMgr::GetActiveUserCount() {
    std::lock_guard<std::mutex> guard(m_listLock);
    // Kept up to date by InternalResetAll and ClearAll, which saves a walk over the map here.
    return m_dwActiveCount;
}

uint32_t CAVGUserInfoMgr::GetUpdateSeq() {
    // Uses m_opLock, so another thread waits until a running merge or fetch result is finished,
    // unlike the readers that need only m_listLock.
    std::lock_guard<std::recursive_mutex> op(m_opLock);
    return m_dwUpdateSeq;
}

bool CAVGUserInfoMgr::CopyInto(bi_array** out, bool activeOnly) {
    if (out == nullptr) return false;
    std::vector<AVScopePtr<tagAVGUserInfo>> users;
    {
        std::lock_guard<std::mutex> guard(m_listLock);
        for (const auto& [uin, user] : m_mapUsers) {
            // Copies, so the caller can keep or change the records without touching the list. The
            // array is built after the lock is released.
            if (!activeOnly || user->IsActive()) users.push_back(Copy(*user));
        }
    }
    AVScopePtr<bi_array> array = MakeArray(users);
    if (!array) return false;
    // This reference belongs to the caller; the local pointer gives up its own on return.
    array->AddRef();
    *out = array.get();
    return true;
}

bool CAVGUserInfoMgr::GetAllInfo(bi_array** out) {
    return CopyInto(out, false);
}

bool CAVGUserInfoMgr::GetAllActiveUserInfo(bi_array** out) {
    return CopyInto(out, true);
}

bool CAVGUserInfoMgr::Query(uint64_t uin, tagAVGUserInfo** out) {
    if (out == nullptr) return false;
    std::lock_guard<std::mutex> guard(m_listLock);
    auto it = m_mapUsers.find(uin);
    if (it == m_mapUsers.end()) return false;
    AVScopePtr<tagAVGUserInfo> copy = Copy(*it->second);
    // The added reference passes to the caller and outlives the local pointer.
    copy->AddRef();
    *out = copy.get();
    return true;
}

}  // namespace korvane::av
