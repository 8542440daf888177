#pragma once
// The room's members as endpoints: turns the room stack's member events (join, information update,
// delete) and the audio logic's speaking changes into endpoints keyed by tiny id, converts unknown
// tiny ids to identifiers through the cloud channel, reports every change to the room's delegate as
// member event ids 1 to 10, and answers the room's endpoint queries. Main thread only: the member
// events hop there, deletions always queued behind what is already waiting.
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "cloud/id_to_id_callback.h"
#include "cloud/id_to_id_job.h"
#include "room/protocol/avg_user_info.h"
#include "runtime/bin/bi_bundle.h"
#include "runtime/sdk/av_thread_object.h"
#include "sdk/av_endpoint_impl.h"
#include "sdk/av_member_identity.h"

namespace korvane::av {

// Why tiny ids wait for their identifiers.
enum TINYID_LIST_TYPE {
    TINYID_LIST_TYPE_JOIN = 1,
    TINYID_LIST_TYPE_UPDATE = 2,
    TINYID_LIST_TYPE_SPEAKING = 3,
};

// Member event ids of OnEndpointsUpdateInfo.
enum AVEndpointEventId {
    kEndpointEnter = 1,
    kEndpointExit = 2,
    kEndpointCameraOn = 3,
    kEndpointCameraOff = 4,
    kEndpointAudioOn = 5,
    kEndpointAudioOff = 6,
    kEndpointScreenOn = 7,
    kEndpointScreenOff = 8,
    kEndpointMediaOn = 9,
    kEndpointMediaOff = 10,
};

// A working entry between the handlers: a member's endpoint information and tiny id.
struct EndpointInfoInternal {
    AVEndpoint::Info info;
    uint64_t tinyId = 0;
};

// What the member handling needs of its room.
class IAVRoomMembersHost {
public:
    virtual ~IAVRoomMembersHost() = default;
    // Whether the room logic is connected (util::IsAVCoreRoomMultiConnected for the real room).
    virtual bool IsRoomConnected() = 0;
    // Hands a member event to the room's delegate; nothing without one.
    virtual void OnEndpointsUpdateInfo(int eventId, const std::vector<std::string>& identifiers) = 0;
    // Forgets the member's custom-data sequence state in the session (when it is alive).
    virtual void ResetCustomSeqCache(uint64_t tinyId) = 0;
    // Whether the room logic selected the user's own audio.
    virtual bool IsSelfSelected() = 0;
    // The user's own tiny id.
    virtual uint64_t SelfTinyId() = 0;
    // The session's member counts; false when the session is gone.
    virtual bool GetUserNums(uint32_t& all, uint32_t& acc, uint32_t& proxy) = 0;
    // Start parameters for identifier-to-tiny-id requests.
    virtual int SdkAppId() = 0;
    virtual std::string AccountType() = 0;
    virtual std::string AppIdAt3rd() = 0;
};

class AVRoomMembers : public AVMainThreadObject {
public:
    // host and identity outlive the members (the room owns all three).
    AVRoomMembers(IAVRoomMembersHost& host, IAVMemberIdentity& identity);
    // Cuts the conversion callbacks loose: results that arrive later are dropped.
    ~AVRoomMembers() override;

    // Queries (none / 0 when the room is not connected; endpoints are pointers into the table, valid
    // until the next main-thread turn).
    int GetEndpointCount();
    // Appends the identifiers in ascending tiny-id order; 0.
    int GetEndpointList(std::list<std::string>& out);
    // Endpoints whose audio flag is set.
    int GetNumberofAudioStreams();
    uint32_t GetAllUserNum();
    uint32_t GetAccUserNum();
    uint32_t GetProxyUserNum();
    // The endpoint at index in ascending tiny-id order.
    AVEndpoint* GetEndpointByIndex(int index);
    AVEndpoint* GetEndpointById(const std::string& identifier);
    AVEndpoint* FindEndpoint(uint64_t tinyId);
    AVEndpoint* FindEndpoint(const std::string& identifier);

    // Member events of the room stack (arrays of tagAVGUserInfo), from any thread.
    void RoomLogic_OnUserJoin(bi_array* users);
    void RoomLogic_OnUserInfoUpdate(bi_array* users);
    void RoomLogic_OnUserDelete(bi_array* users);
    // Speaking changes of the audio logic (tiny ids).
    void UpdateSpeakingEndpointList(const std::vector<uint64_t>& speaking,
                                    const std::vector<uint64_t>& silent);
    // Asks the cloud channel for the tiny ids of identifiers (the answers only fill the identity store).
    void OpenId2TinyId(const std::list<std::string>& identifiers);
    // Empties the endpoint table, the waiting records and the jobs without events (the room's end).
    void Clear();

    // Conversion results, on the main thread.
    void ToIdentifierSuccess(int key, const IdToIdCallback::IdPairs& pairs);
    void ToIdentifierError(int key, int code, const std::string& text);
    void ToTinyidSuccess(int key, const IdToIdCallback::IdPairs& pairs);
    void ToTinyidError(int key, int code, const std::string& text);

    // Records waiting for an identifier under a list type (for tests and logs).
    size_t PendingCount(int listType) const;
    // Conversion jobs in flight.
    size_t JobsInFlight() const { return m_toIdentifierJobs.size() + m_toTinyIdJobs.size(); }

    // The member records of a room-stack array (entries of other types are skipped).
    using Users = std::vector<AVScopePtr<tagAVGUserInfo>>;
    static Users ReadUsers(bi_array* users);

private:
    class IdCallback;
    using Entries = std::vector<EndpointInfoInternal>;

    bool RequireConnected();
    EndpointInfoInternal Map(const tagAVGUserInfo& user);
    void Notify(int eventId, const std::vector<std::string>& identifiers);

    void RoomLogic_OnUserJoinInternal(const Users& users);
    void RoomLogic_OnUserInfoUpdateInternal(const Users& users);
    void RoomLogic_OnUserDeleteInternal(const Users& users);
    void EndpointsEnter(const Entries& entries, bool reannounce);
    void EndpointsExit(const Entries& entries);
    void EndpointsUpdate(const Entries& entries);
    void TinyId2OpenId(const std::list<uint64_t>& tinyIds, const Users& records, int listType);
    // Drops the records of tinyId that still wait for an identifier.
    void DropPending(uint64_t tinyId);
    // Removes a departed member from the quality report's member list and count.
    void RemoveFromReportMembers(const std::string& identifier);

    IAVRoomMembersHost& m_host;
    IAVMemberIdentity& m_identity;
    std::map<uint64_t, AVScopePtr<AVEndpointImpl>> m_endpoints;
    std::map<int, Users> m_pending;
    // Jobs by request key; a key may repeat when the channel hands out none (0), answers come in order.
    std::multimap<int, AVScopePtr<TinyIdToIdentifierJob>> m_toIdentifierJobs;
    std::multimap<int, AVScopePtr<IdentifierToTinyIdJob>> m_toTinyIdJobs;
    AVScopePtr<IdCallback> m_toIdentifierCallback;
    AVScopePtr<IdCallback> m_toTinyIdCallback;
};

// Erases the whole identifier token from a member list text whose entries are each followed by one
// separator character, when it occurs after the first character; true when it was found.
bool EraseMemberToken(std::string& list, const std::string& identifier);

}  // namespace korvane::av
