/*
 * Keeps the room's table of members, keyed by tiny id, and turns server member lists and speaking
 * changes into enter, exit and stream on/off events for the host. A member whose identifier is
 * known goes straight into the table; one without is parked in a pending list while a conversion
 * job runs, and the job's success moves it on. Table changes are made first and the events raised
 * afterwards from copied identifiers. The join, update and delete handlers bring themselves to the
 * main thread before they touch the table and the pending lists, which have no lock here.
 */
#include "sdk/av_room_members.h"

#include <algorithm>
#include <cctype>

#include "report/av_node_wrapper.h"
#include "report/avg_quality_statistics.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;

void LogNoIdentifier() {
    VYX_LOGE(kTag, "ERROR. AV_ERR_ENDPOINT_IDENTIFER_IS_NULL.");
    VYX_LOGE(kTag, "AV_ASSERT_NO_MESSAGE Failed %s(%d)", __FILE__, __LINE__);
}

bool HasMediaVideo(const tagAVGUserInfo& user) {
    // Bits 4 to 6 are compared as one field, not tested singly: 0x35 gives 0x30 and matches, while
    // 0x70 has the same two bits set and does not.
    return (user.cFlag & 0x70) == 0x30;
}

std::vector<std::string> IdsOf(const std::vector<AVEndpointImpl*>& endpoints) {
    std::vector<std::string> ids;
    ids.reserve(endpoints.size());
    for (const AVEndpointImpl* e : endpoints) ids.push_back(e->GetId());
    return ids;
}

}  // namespace

// The room's side of a conversion job: forwards results to the members while they live.
class AVRoomMembers::IdCallback : public IdToIdCallback {
public:
    // One class serves both conversion directions; the flag, fixed at construction, decides which
    // pair of handlers receives the answer.
    IdCallback(AVRoomMembers* host, bool toIdentifier) : m_host(host), m_toIdentifier(toIdentifier) {}
    // After this call both result methods return at once, so an answer that arrives late is
    // dropped.
    void ClearHost() { m_host = nullptr; }
    void OnSuccess(uint32_t key, const IdPairs& pairs) override {
        if (!m_host) return;
        if (m_toIdentifier) {
            m_host->ToIdentifierSuccess(static_cast<int>(key), pairs);
        } else {
            m_host->ToTinyidSuccess(static_cast<int>(key), pairs);
        }
    }
    void OnError(uint32_t key, int code, const std::string& info) override {
        if (!m_host) return;
        if (m_toIdentifier) {
            m_host->ToIdentifierError(static_cast<int>(key), code, info);
        } else {
            m_host->ToTinyidError(static_cast<int>(key), code, info);
        }
    }

private:
    AVRoomMembers* m_host;
    bool m_toIdentifier;
};

AVRoomMembers::AVRoomMembers(IAVRoomMembersHost& host, IAVMemberIdentity& identity)
    : m_host(host), m_identity(identity) {
    m_toIdentifierCallback.Attach(new IdCallback(this, true));
    m_toTinyIdCallback.Attach(new IdCallback(this, false));
}

// The callbacks are reference counted and hold a plain pointer to this object, so they are
// detached here; an answer that came later would otherwise run on a destroyed object.
AVRoomMembers::~AVRoomMembers() {
    m_toIdentifierCallback->ClearHost();
    m_toTinyIdCallback->ClearHost();
}

// Turns the array into a list that holds its own reference to each record, so the list can be
// carried to another thread or parked after the caller's array is gone. Null arrays give an empty
// list, and elements that are missing or of another type are skipped.
AVRoomMembers::Users AVRoomMembers::ReadUsers(bi_array* users) {
    Users out;
    if (!users) return out;
    for (int32_t i = 0; i < users->get_size(); ++i) {
        bi_object* object = nullptr;
        if (!users->get_object1(i, &object) || !object) continue;
        if (auto* user = dynamic_cast<tagAVGUserInfo*>(object)) out.emplace_back(user);
        // Gives back the reference get_object1 handed out, also for an object of the wrong type;
        // the list entry made above keeps its own.
        object->Release();
    }
    return out;
}

// The gate in front of table access; a failure is logged as an error. Handlers for which a closed
// connection is normal, such as deletions and speaking changes, ask the host directly to avoid
// that error.
bool AVRoomMembers::RequireConnected() {
    if (m_host.IsRoomConnected()) return true;
    VYX_LOGE(kTag, "AV_ASSERT_MESSAGE %s", "ERROR. AV_ERR_ROOM_NOT_EXIST.");
    return false;
}

// Translates a server record into a table entry. The identifier comes from the identity source and
// may be empty, which callers must rule out before they use the entry.
EndpointInfoInternal AVRoomMembers::Map(const tagAVGUserInfo& user) {
    EndpointInfoInternal e;
    e.tinyId = user.u64Uin;
    e.info.has_camera_video = user.HasVideo();
    e.info.has_screen_video = user.HasScreenShare();
    e.info.has_media_video = HasMediaVideo(user);
    e.info.is_linked_room_user = user.IsConnRoomUser();
    e.info.cFlag2 = user.cFlag2;
    // The record is not consulted for speech; the speaking branch of ToIdentifierSuccess sets this
    // flag itself after calling Map.
    e.info.has_audio = false;
    e.info.identifier = m_identity.ToIdentifier(user.u64Uin);
    VYX_LOGI(kTag, "AVGUserInfo2AVEndpointInfo tiny_id(%s) cFlag(%u) video(%d, %d, %d) is_linked(%d)",
             LogWriter::LogTrimUin(user.u64Uin).c_str(), static_cast<unsigned>(user.cFlag & 0x70),
             e.info.has_camera_video, e.info.has_screen_video, e.info.has_media_video,
             e.info.is_linked_room_user);
    return e;
}

// Skipping empty lists lets callers pass each of their lists without checking it, and the host
// never gets an event about nobody.
void AVRoomMembers::Notify(int eventId, const std::vector<std::string>& identifiers) {
    if (!identifiers.empty()) m_host.OnEndpointsUpdateInfo(eventId, identifiers);
}

// ---- queries

int AVRoomMembers::GetEndpointCount() {
    return RequireConnected() ? static_cast<int>(m_endpoints.size()) : 0;
}

// Appends to out without clearing it, in the same table order that GetEndpointByIndex counts in.
// The return value is 0 with or without a connection.
int AVRoomMembers::GetEndpointList(std::list<std::string>& out) {
    if (!RequireConnected()) return 0;
    for (const auto& [tinyId, endpoint] : m_endpoints) out.push_back(endpoint->GetId());
    return 0;
}

int AVRoomMembers::GetNumberofAudioStreams() {
    if (!RequireConnected()) return 0;
    // Counted from the speaking flags in the table, so it follows UpdateSpeakingEndpointList and
    // the conversions it starts.
    return static_cast<int>(std::count_if(m_endpoints.begin(), m_endpoints.end(),
                                          [](const auto& e) { return e.second->HasAudio(); }));
}

// This and the next two counts come from the host, not from the endpoint table, so they need not
// agree with GetEndpointCount. A result of 0 can also mean no connection or that the host had no
// numbers.
uint32_t AVRoomMembers::GetAllUserNum() {
    uint32_t all = 0, acc = 0, proxy = 0;
    return RequireConnected() && m_host.GetUserNums(all, acc, proxy) ? all : 0;
}

uint32_t AVRoomMembers::GetAccUserNum() {
    uint32_t all = 0, acc = 0, proxy = 0;
    return RequireConnected() && m_host.GetUserNums(all, acc, proxy) ? acc : 0;
}

uint32_t AVRoomMembers::GetProxyUserNum() {
    uint32_t all = 0, acc = 0, proxy = 0;
    return RequireConnected() && m_host.GetUserNums(all, acc, proxy) ? proxy : 0;
}

AVEndpoint* AVRoomMembers::GetEndpointByIndex(int index) {
    if (!RequireConnected()) return nullptr;
    if (index < 0 || index >= static_cast<int>(m_endpoints.size())) {
        VYX_LOGE(kTag, "ERROR. GetEndpointByIndex failed.");
        return nullptr;
    }
    // The pointer is borrowed: the table holds the reference, so it must not be kept across a
    // member's exit or Clear. The index is just as short-lived, since members entering or leaving
    // shift it.
    return std::next(m_endpoints.begin(), index)->second.get();
}

// Looks up by tiny id after converting the identifier, because the table has no index by text. A
// miss is logged as an error here, whereas FindEndpoint returns null silently.
AVEndpoint* AVRoomMembers::GetEndpointById(const std::string& identifier) {
    if (!RequireConnected()) return nullptr;
    auto it = m_endpoints.find(m_identity.ToTinyId(identifier));
    if (it == m_endpoints.end()) {
        VYX_LOGE(kTag, "ERROR. GetEndpointById failed. identifier = %s.", identifier.c_str());
        return nullptr;
    }
    return it->second.get();
}

AVEndpoint* AVRoomMembers::FindEndpoint(uint64_t tinyId) {
    if (!RequireConnected()) return nullptr;
    auto it = m_endpoints.find(tinyId);
    return it == m_endpoints.end() ? nullptr : it->second.get();
}

AVEndpoint* AVRoomMembers::FindEndpoint(const std::string& identifier) {
    return FindEndpoint(m_identity.ToTinyId(identifier));
}

size_t AVRoomMembers::PendingCount(int listType) const {
    // Uses find because operator[] would insert an empty list for a type that has none, which a
    // const method cannot do.
    auto it = m_pending.find(listType);
    return it == m_pending.end() ? 0 : it->second.size();
}

// ---- member events

void AVRoomMembers::RoomLogic_OnUserJoin(bi_array* users) {
    RoomLogic_OnUserJoinInternal(ReadUsers(users));
}

void AVRoomMembers::RoomLogic_OnUserInfoUpdate(bi_array* users) {
    RoomLogic_OnUserInfoUpdateInternal(ReadUsers(users));
}

void AVRoomMembers::RoomLogic_OnUserDelete(bi_array* users) {
    // Always queued, so a deletion is handled after the member events already waiting.
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    if (!AVMainThreadTaskSchedule::GetInstance(schedule)) return;
    // Read before posting, so the closure owns the records and does not depend on the caller's
    // array.
    Users read = ReadUsers(users);
    schedule->PostTask(this,
                       BindClosure(MakeClosure("tag_ac_AVRoomMultiImplRoomLogic_OnUserDeleteInternal",
                                               [this, read] { RoomLogic_OnUserDeleteInternal(read); })));
}

// Splits a join batch by whether the identifier is known. With members 7, 8 and 9 and only 8
// unknown, 7 and 9 are entered at once, while 8 waits under the join type until
// ToIdentifierSuccess enters it.
void AVRoomMembers::RoomLogic_OnUserJoinInternal(const Users& users) {
    // A false result ends this run; the closure, which owns a copy of the list, calls the same
    // method again. The other internal handlers start the same way.
    if (!StayOnMainThread("tag_ac_AVRoomMultiImplRoomLogic_OnUserJoinInternal",
                          [this, users] { RoomLogic_OnUserJoinInternal(users); }))
        return;
    if (!RequireConnected() || users.empty()) return;
    Entries enter;
    std::list<uint64_t> unknown;
    for (const auto& user : users) {
        const std::string identifier = m_identity.ToIdentifier(user->u64Uin);
        VYX_LOGI(kTag,
                 "OnUserJoin. identifier = %s, tiny id = %s, cFlag = 0x%x, HasCameraVideo = %d, "
                 "HasScreenVideo = %d.",
                 identifier.c_str(), LogWriter::LogTrimUin(user->u64Uin).c_str(), user->cFlag,
                 user->HasVideo(), user->HasScreenShare());
        if (identifier.empty()) {
            unknown.push_back(user->u64Uin);
        } else {
            enter.push_back(Map(*user));
        }
    }
    if (!unknown.empty()) {
        Users waiting;
        for (const auto& user : users) {
            // Matches by tiny id, so when a member is listed twice both of its records wait; the
            // later entry without re-announcement then reports it once.
            if (std::find(unknown.begin(), unknown.end(), user->u64Uin) != unknown.end())
                waiting.push_back(user);
        }
        TinyId2OpenId(unknown, waiting, TINYID_LIST_TYPE_JOIN);
    }
    // A member already in the table is announced again (the server repeats its joins when a member's
    // connection moves): whether that is news is the application's to judge.
    if (!enter.empty()) EndpointsEnter(enter, true);
}

// Reads enters and leaves out of one update list. A record marked as quit becomes a leave, and one
// whose tiny id is not yet in the table becomes an enter; those without an identifier are logged
// and passed over, with no conversion started.
void AVRoomMembers::RoomLogic_OnUserInfoUpdateInternal(const Users& users) {
    if (!StayOnMainThread("tag_ac_AVRoomMultiImplRoomLogic_OnUserInfoUpdateInternal",
                          [this, users] { RoomLogic_OnUserInfoUpdateInternal(users); }))
        return;
    if (!RequireConnected() || users.empty()) return;
    Entries enter, leave;
    for (const auto& user : users) {
        EndpointInfoInternal e = Map(*user);
        if (user->HasQuited()) {
            // A member that left while its identifier was being asked for is never announced.
            DropPending(user->u64Uin);
            if (e.info.identifier.empty()) {
                LogNoIdentifier();
                continue;
            }
            VYX_LOGI(kTag,
                     "OnUserInfoUpdate. user leave. identifier = %s, tiny id = %llu, cFlag = 0x%x, "
                     "hasCameraVideo = %d, "
                     "hasScreenVideo = %d.",
                     e.info.identifier.c_str(), static_cast<unsigned long long>(e.tinyId), user->cFlag,
                     e.info.has_camera_video, e.info.has_screen_video);
            leave.push_back(e);
            continue;
        }
        if (e.info.identifier.empty()) {
            LogNoIdentifier();
            continue;
        }
        if (m_endpoints.count(e.tinyId) == 0) {
            VYX_LOGI(kTag,
                     "OnUserInfoUpdate. user enter. identifier = %s, tiny id = %llu, cFlag = 0x%x, "
                     "hasCameraVideo = %d, "
                     "hasScreenVideo = %d.",
                     e.info.identifier.c_str(), static_cast<unsigned long long>(e.tinyId), user->cFlag,
                     e.info.has_camera_video, e.info.has_screen_video);
            enter.push_back(e);
        }
    }
    // Enters go first because EndpointsExit ignores members that are not in the table: a newcomer
    // that also quits within the same batch must be added before its exit can be reported.
    if (!enter.empty()) EndpointsEnter(enter, true);
    if (!leave.empty()) EndpointsExit(leave);
}

void AVRoomMembers::RoomLogic_OnUserDeleteInternal(const Users& users) {
    if (!StayOnMainThread("tag_ac_AVRoomMultiImplRoomLogic_OnUserDeleteInternal",
                          [this, users] { RoomLogic_OnUserDeleteInternal(users); }))
        return;
    // The room logic empties its member list as the room ends, and deletions always wait in the
    // queue: those that come after the room's connection ended go with the room, and nothing is wrong.
    if (!m_host.IsRoomConnected()) {
        VYX_LOGI(kTag, "OnRoomUserDelete after the room's connection ended: %zu members go with the room",
                 users.size());
        return;
    }
    if (users.empty()) return;
    Entries exit;
    for (const auto& user : users) {
        // The sequence cache and the pending records are keyed by tiny id, so they are cleaned
        // before the identifier check and also for members whose identifier is unknown.
        m_host.ResetCustomSeqCache(user->u64Uin);
        DropPending(user->u64Uin);
        const std::string identifier = m_identity.ToIdentifier(user->u64Uin);
        if (identifier.empty()) {
            LogNoIdentifier();
            continue;
        }
        VYX_LOGI(
            kTag,
            "OnRoomUserDelete identifier = %s, tiny id = %llu, HasCameraVideo = %d, HasScreenVideo = %d.",
            identifier.c_str(), static_cast<unsigned long long>(user->u64Uin), user->HasVideo(),
            user->HasScreenShare());
        // The tiny id is all EndpointsExit needs to find the member; which streams to report as
        // off is read from the table, so the video flags can stay at their defaults.
        EndpointInfoInternal e;
        e.tinyId = user->u64Uin;
        e.info.identifier = identifier;
        exit.push_back(e);
        // Done for each identified member, whether or not it has an endpoint, since the report
        // keeps its own member list.
        RemoveFromReportMembers(identifier);
    }
    EndpointsExit(exit);
}

void AVRoomMembers::RemoveFromReportMembers(const std::string& identifier) {
    AVScopePtr<AVGQualityStatistics> stats;
    AVGQualityStatistics* raw = nullptr;
    if (!AVGQualityStatistics::GetInstance(&raw) || !raw) return;
    // Attach takes over the reference GetInstance returned, so it is released on leaving the
    // method.
    stats.Attach(raw);
    stats->WithContent([&](auto& content) {
        auto& info = content.connectInfo;
        // The count drops only when the identifier was really found in the list, so a repeated
        // deletion does not lower it twice, and it stops at zero.
        if (EraseMemberToken(info.sMemberList, identifier) && info.dwMemberJoinCount > 0)
            --info.dwMemberJoinCount;
    });
}

// Clears the member from the lists of all types. A conversion already running is not cancelled;
// its answer simply finds no record for this member and so announces nothing.
void AVRoomMembers::DropPending(uint64_t tinyId) {
    for (auto& [type, records] : m_pending) {
        std::erase_if(records, [tinyId](const AVScopePtr<tagAVGUserInfo>& u) { return u->u64Uin == tinyId; });
    }
}

// ---- endpoint table

void AVRoomMembers::EndpointsEnter(const Entries& entries, bool reannounce) {
    if (!RequireConnected()) return;
    std::vector<AVEndpointImpl*> enter, audio, camera, screen, media;
    for (const auto& e : entries) {
        AVEndpointImpl* endpoint = nullptr;
        auto it = m_endpoints.find(e.tinyId);
        if (it != m_endpoints.end()) {
            VYX_LOGI(kTag, "endpoint != NULL, identifier = %s, tiny id = %llu.", e.info.identifier.c_str(),
                     static_cast<unsigned long long>(e.tinyId));
            if (!reannounce) continue;
            // A re-announced member keeps its stored state: the entry's info is used only to
            // create a new endpoint, and the stream lists below are filled from the endpoint
            // itself.
            endpoint = it->second.get();
        } else {
            AVScopePtr<AVEndpointImpl> created;
            created.Attach(new AVEndpointImpl(e.tinyId, e.info, m_identity));
            endpoint = created.get();
            m_endpoints[e.tinyId] = created;
        }
        enter.push_back(endpoint);
        if (endpoint->HasAudio()) audio.push_back(endpoint);
        if (endpoint->HasCameraVideo()) camera.push_back(endpoint);
        if (endpoint->HasScreenVideo()) screen.push_back(endpoint);
        if (endpoint->HasMediaVideo()) media.push_back(endpoint);
    }
    // Identifiers are copied before the first event because the vectors hold bare pointers into
    // the table; a host that removed a member while handling an event would leave them dangling.
    const auto ids = IdsOf(enter), audioIds = IdsOf(audio), cameraIds = IdsOf(camera),
               screenIds = IdsOf(screen), mediaIds = IdsOf(media);
    // The enter event precedes the stream events, so the host knows a member before it hears of
    // its streams; EndpointsExit mirrors this with the exit last.
    Notify(kEndpointEnter, ids);
    Notify(kEndpointAudioOn, audioIds);
    Notify(kEndpointCameraOn, cameraIds);
    Notify(kEndpointScreenOn, screenIds);
    Notify(kEndpointMediaOn, mediaIds);
}

// Removes members and reports their streams as off according to the stored state, not the entry.
// Members not in the table are skipped, so handling the same exit again raises no event.
void AVRoomMembers::EndpointsExit(const Entries& entries) {
    if (!RequireConnected()) return;
    std::vector<std::string> exit, camera, screen, media, audio;
    for (const auto& e : entries) {
        auto it = m_endpoints.find(e.tinyId);
        if (it == m_endpoints.end()) continue;
        const AVEndpointImpl& endpoint = *it->second;
        exit.push_back(endpoint.GetId());
        if (endpoint.HasCameraVideo()) camera.push_back(endpoint.GetId());
        if (endpoint.HasScreenVideo()) screen.push_back(endpoint.GetId());
        if (endpoint.HasMediaVideo()) media.push_back(endpoint.GetId());
        if (endpoint.HasAudio()) audio.push_back(endpoint.GetId());
        // Erasing must come last: endpoint refers to the object this table entry holds, and its
        // identifier has been copied out by now.
        m_endpoints.erase(it);
    }
    Notify(kEndpointCameraOff, camera);
    Notify(kEndpointScreenOff, screen);
    Notify(kEndpointMediaOff, media);
    Notify(kEndpointAudioOff, audio);
    Notify(kEndpointExit, exit);
}

// Brings the table to the state in the entries and reports only the differences. If a member had
// camera only and the entry wants audio only, it lands in off[0] and on[3], giving a camera-off
// and then an audio-on event.
void AVRoomMembers::EndpointsUpdate(const Entries& entries) {
    if (!RequireConnected()) return;
    std::vector<std::string> on[4], off[4];  // camera, screen, media, audio
    for (const auto& e : entries) {
        auto it = m_endpoints.find(e.tinyId);
        // The order camera, screen, media, audio is shared by wanted, had, on, off, the setters
        // and the events below; changing it in one place means changing it in all.
        const bool wanted[4] = {e.info.has_camera_video, e.info.has_screen_video, e.info.has_media_video,
                                e.info.has_audio};
        if (it == m_endpoints.end()) {
            AVScopePtr<AVEndpointImpl> created;
            created.Attach(new AVEndpointImpl(e.tinyId, e.info, m_identity));
            m_endpoints[e.tinyId] = created;
            // A new member starts from nothing, so its active streams are all reported as on; no
            // enter event is raised on this path.
            for (int k = 0; k < 4; ++k) {
                if (wanted[k]) on[k].push_back(created->GetId());
            }
            continue;
        }
        AVEndpointImpl& endpoint = *it->second;
        const bool had[4] = {endpoint.HasCameraVideo(), endpoint.HasScreenVideo(), endpoint.HasMediaVideo(),
                             endpoint.HasAudio()};
        for (int k = 0; k < 4; ++k) {
            if (had[k] && !wanted[k]) off[k].push_back(endpoint.GetId());
            if (!had[k] && wanted[k]) on[k].push_back(endpoint.GetId());
        }
        // The states are written before the events go out, and a second entry for the same member
        // in this batch is compared with the updated state.
        endpoint.SetCameraVideoState(wanted[0]);
        endpoint.SetScreenVideoState(wanted[1]);
        endpoint.SetMediaVideoState(wanted[2]);
        endpoint.SetAudioState(wanted[3]);
    }
    Notify(kEndpointCameraOff, off[0]);
    Notify(kEndpointScreenOff, off[1]);
    Notify(kEndpointMediaOff, off[2]);
    Notify(kEndpointAudioOff, off[3]);
    Notify(kEndpointCameraOn, on[0]);
    Notify(kEndpointScreenOn, on[1]);
    Notify(kEndpointMediaOn, on[2]);
    Notify(kEndpointAudioOn, on[3]);
}

// Applies speaking and silent lists to the stored audio flags and reports only members whose flag
// changed. An unknown speaker is parked for conversion, while an unknown silent member is just
// logged, as there is nothing to switch off.
void AVRoomMembers::UpdateSpeakingEndpointList(const std::vector<uint64_t>& speaking,
                                               const std::vector<uint64_t>& silent) {
    // As a room ends its audio side reports the members it no longer mixes as silent: changes that
    // come once the room's connection has ended go with the room, and nothing is wrong.
    if (!m_host.IsRoomConnected()) {
        VYX_LOGI(kTag,
                 "AV_ERR_ROOM_NOT_EXIST. Speaking changes after the room's connection ended (%zu speaking, "
                 "%zu silent) go with the room",
                 speaking.size(), silent.size());
        return;
    }
    std::vector<std::string> audioOn, audioOff;
    std::list<uint64_t> unknown;
    const uint64_t self = m_host.SelfTinyId();
    for (uint64_t tinyId : speaking) {
        // The own tiny id may be among the speakers; it counts only while the host says that self
        // is selected.
        if (tinyId == self && !m_host.IsSelfSelected()) continue;
        const std::string identifier = m_identity.ToIdentifier(tinyId);
        if (identifier.empty()) {
            unknown.push_back(tinyId);
            continue;
        }
        auto it = m_endpoints.find(tinyId);
        if (it != m_endpoints.end()) {
            if (it->second->HasAudio()) continue;
            it->second->SetAudioState(true);
            audioOn.push_back(it->second->GetId());
            continue;
        }
        // Speech can arrive ahead of the join, so an endpoint is created with audio as its only
        // stream, and the host gets an audio-on event for it.
        AVEndpoint::Info info;
        info.identifier = identifier;
        info.has_audio = true;
        AVScopePtr<AVEndpointImpl> created;
        created.Attach(new AVEndpointImpl(tinyId, info, m_identity));
        m_endpoints[tinyId] = created;
        audioOn.push_back(created->GetId());
    }
    if (!unknown.empty()) {
        // The audio side gives bare tiny ids, so blank records are made to fit the pending list.
        // Their other fields carry no information, which is why ToIdentifierSuccess does not trust
        // their video flags.
        Users records;
        for (uint64_t tinyId : unknown) {
            AVScopePtr<tagAVGUserInfo> user(ScopePtrNew);
            user->u64Uin = tinyId;
            records.push_back(user);
        }
        TinyId2OpenId(unknown, records, TINYID_LIST_TYPE_SPEAKING);
    }
    for (uint64_t tinyId : silent) {
        if (m_identity.ToIdentifier(tinyId).empty()) {
            VYX_LOGI(kTag, "identifier == NULL, tiny id = %llu.", static_cast<unsigned long long>(tinyId));
            continue;
        }
        auto it = m_endpoints.find(tinyId);
        if (it == m_endpoints.end()) {
            VYX_LOGI(kTag, "endpoint == NULL, tiny id = %llu.", static_cast<unsigned long long>(tinyId));
            continue;
        }
        if (it->second->HasAudio()) {
            it->second->SetAudioState(false);
            audioOff.push_back(it->second->GetId());
        }
    }
    // The on event goes first, matching the order of the loops: a member named in both lists ends
    // silent, and the host hears on and then off.
    Notify(kEndpointAudioOn, audioOn);
    Notify(kEndpointAudioOff, audioOff);
}

// ---- conversions

void AVRoomMembers::TinyId2OpenId(const std::list<uint64_t>& tinyIds, const Users& records, int listType) {
    if (!RequireConnected()) return;
    Users& waiting = m_pending[listType];
    // Appended before the request is made, so the records are in place whenever the answer comes.
    waiting.insert(waiting.end(), records.begin(), records.end());
    AVScopePtr<TinyIdToIdentifierJob> job;
    TinyIdToIdentifierJob* raw = nullptr;
    if (!TinyIdToIdentifierJob::CreateInstance(&raw)) return;
    job.Attach(raw);
    int key = 0;
    // The table keeps the job referenced until its answer or Clear; a refused request is not
    // stored and the job is let go on return.
    if (job->Request(tinyIds, m_toIdentifierCallback.get(), &key, listType))
        m_toIdentifierJobs.emplace(key, job);
}

// The reverse conversion parks nothing: its answer only feeds the identity source, where later
// lookups by identifier find it.
void AVRoomMembers::OpenId2TinyId(const std::list<std::string>& identifiers) {
    if (!RequireConnected()) return;
    AVScopePtr<IdentifierToTinyIdJob> job;
    IdentifierToTinyIdJob* raw = nullptr;
    if (!IdentifierToTinyIdJob::CreateInstance(&raw)) return;
    job.Attach(raw);
    int key = 0;
    if (job->Request(m_host.SdkAppId(), m_host.AccountType(), m_host.AppIdAt3rd(), identifiers,
                     m_toTinyIdCallback.get(), &key)) {
        m_toTinyIdJobs.emplace(key, job);
    }
}

void AVRoomMembers::ToIdentifierSuccess(int key, const IdToIdCallback::IdPairs& pairs) {
    if (!RequireConnected()) return;
    // The job has answered: it leaves the table (the oldest one under this key).
    if (auto it = m_toIdentifierJobs.find(key); it != m_toIdentifierJobs.end()) m_toIdentifierJobs.erase(it);
    // Must come before the loop, which does not read pairs itself but asks the identity source for
    // each waiting record.
    m_identity.Save(pairs);
    // Joins come before speaking on purpose. If member 7 waits in both lists, the join pass puts
    // it in the table without audio, and the speaking pass then finds it there and raises only the
    // audio-on event.
    for (int type : {TINYID_LIST_TYPE_JOIN, TINYID_LIST_TYPE_UPDATE, TINYID_LIST_TYPE_SPEAKING}) {
        auto found = m_pending.find(type);
        if (found == m_pending.end() || found->second.empty()) continue;
        Users& records = found->second;
        Entries list;
        for (auto it = records.begin(); it != records.end();) {
            const tagAVGUserInfo& user = **it;
            const std::string identifier = m_identity.ToIdentifier(user.u64Uin);
            // Still unresolved after this answer: the record stays in the list for the next
            // successful conversion.
            if (identifier.empty()) {
                LogNoIdentifier();
                ++it;
                continue;
            }
            EndpointInfoInternal e = Map(user);
            if (type == TINYID_LIST_TYPE_JOIN || type == TINYID_LIST_TYPE_UPDATE) {
                VYX_LOGI(kTag,
                         type == TINYID_LIST_TYPE_JOIN ? "OnRoomUserJoin identifier = %s, tiny id = %llu, "
                                                         "cFlag = 0x%x, hasCameraVideo = %d, "
                                                         "hasScreenVideo = %d."
                                                       : "OnRoomUserUpdate identifier = %s, tiny id = %llu, "
                                                         "cFlag = 0x%x, hasCameraVideo = %d, "
                                                         "hasScreenVideo = %d.",
                         e.info.identifier.c_str(), static_cast<unsigned long long>(e.tinyId), user.cFlag,
                         e.info.has_camera_video, e.info.has_screen_video);
                if (type == TINYID_LIST_TYPE_JOIN) {
                    AVGQualityStatistics* raw = nullptr;
                    if (AVGQualityStatistics::GetInstance(&raw) && raw) {
                        AVScopePtr<AVGQualityStatistics> stats;
                        stats.Attach(raw);
                        stats->WithContent([](auto& c) { ++c.connectInfo.dwMemberJoinCount; });
                    }
                }
            } else {
                // The speaking record is blank apart from the tiny id, so for a member already in
                // the table its stored info is taken over; otherwise EndpointsUpdate would read
                // the blank flags as its video having stopped.
                if (auto ep = m_endpoints.find(e.tinyId); ep != m_endpoints.end())
                    e.info = ep->second->GetInfo();
                e.info.has_audio = true;
                VYX_LOGI(kTag, "OnRoomUserSpeaking identifier = %s, tiny id = %llu.",
                         e.info.identifier.c_str(), static_cast<unsigned long long>(e.tinyId));
            }
            list.push_back(e);
            // The record leaves the list before any event is raised, and user, which refers to it,
            // is not used after this point.
            it = records.erase(it);
        }
        // Joins need the enter event, which only EndpointsEnter raises; the other types go through
        // the comparison in EndpointsUpdate.
        if (type == TINYID_LIST_TYPE_JOIN) {
            EndpointsEnter(list, false);
        } else {
            EndpointsUpdate(list);
        }
    }
}

// Only the job is forgotten. The waiting records stay parked, so a later successful conversion can
// still resolve them, unless the member leaves or Clear runs first.
void AVRoomMembers::ToIdentifierError(int key, int code, const std::string& text) {
    VYX_LOGE(kTag, "ToIdentifierError:code=%d, desc=%s", code, text.c_str());
    if (auto it = m_toIdentifierJobs.find(key); it != m_toIdentifierJobs.end()) m_toIdentifierJobs.erase(it);
    MarkNode(21000, 21999, code);
}

// Works without a connected room, since it fills the identity source and leaves the endpoint table
// alone.
void AVRoomMembers::ToTinyidSuccess(int key, const IdToIdCallback::IdPairs& pairs) {
    if (auto it = m_toTinyIdJobs.find(key); it != m_toTinyIdJobs.end()) m_toTinyIdJobs.erase(it);
    m_identity.Save(pairs);
}

void AVRoomMembers::ToTinyidError(int key, int, const std::string&) {
    if (auto it = m_toTinyIdJobs.find(key); it != m_toTinyIdJobs.end()) m_toTinyIdJobs.erase(it);
}

// Drops all state without raising exit or stream events, and with it the table's references, so
// endpoint pointers handed out earlier must no longer be used.
void AVRoomMembers::Clear() {
    m_endpoints.clear();
    m_pending.clear();
    m_toIdentifierJobs.clear();
    m_toTinyIdJobs.clear();
}

// Removes the first whole-token match together with the one character after it. In ",a12,a1," the
// search for "a1" first hits index 1, where the following "2" rules it out, then index 5, where
// three characters go and ",a12," remains.
bool EraseMemberToken(std::string& list, const std::string& identifier) {
    if (identifier.empty()) return false;
    auto isIdChar = [](char c) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // can hold for non-ASCII bytes.
        return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
    };
    // Starting at 1 keeps list[pos - 1] inside the string.
    for (size_t pos = list.find(identifier, 1); pos != std::string::npos;
         pos = list.find(identifier, pos + 1)) {
        const size_t end = pos + identifier.size();
        if (isIdChar(list[pos - 1]) || (end < list.size() && isIdChar(list[end]))) continue;
        // The length is capped at what is left, so a token at the very end, with no character
        // after it, is removed as well.
        list.erase(pos, std::min(identifier.size() + 1, list.size() - pos));
        return true;
    }
    return false;
}

}  // namespace korvane::av
