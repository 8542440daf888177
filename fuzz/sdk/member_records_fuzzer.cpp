// Member records as the room stack reports them (joins, information updates and deletions of any
// tiny ids and state bytes, speaking changes, the room dropping and coming back, main-thread turns
// in between): the member handling never crashes, never announces an empty list or an unknown event
// id, and its queries agree with each other.
#include <cstdint>
#include <cstdlib>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/sdk/main_thread_help.h"
#include "sdk/av_room_members.h"

namespace {

using namespace korvane::av;

// Host whose answers are fixed except for the two flags, which the fuzz steps flip between calls;
// the check on announcements sits in OnEndpointsUpdateInfo.
class CheckingRoom : public IAVRoomMembersHost {
public:
    bool IsRoomConnected() override { return connected; }
    void OnEndpointsUpdateInfo(int eventId, const std::vector<std::string>& ids) override {
        if (eventId < 1 || eventId > 10 || ids.empty()) std::abort();
    }
    void ResetCustomSeqCache(uint64_t) override {}
    bool IsSelfSelected() override { return selected; }
    uint64_t SelfTinyId() override { return 1; }
    bool GetUserNums(uint32_t& all, uint32_t& acc, uint32_t& proxy) override {
        all = acc = proxy = 0;
        return true;
    }
    int SdkAppId() override { return 1; }
    std::string AccountType() override { return "0"; }
    std::string AppIdAt3rd() override { return "1"; }
    bool connected = true;
    bool selected = false;
};

// Tiny ids divisible by 3 are unknown until a conversion names them.
class HalfKnownIdentity : public IAVMemberIdentity {
public:
    // An empty string means unknown: 4 gives "4" at once, while 6 gives "" until Save has recorded
    // it. 0 counts as divisible by 3 too.
    std::string ToIdentifier(uint64_t tinyId) override {
        if (tinyId % 3 != 0 || learned.count(tinyId)) return std::to_string(tinyId);
        return {};
    }
    // Goes through ToIdentifier so that both directions agree on what is known; 0 stands for
    // unknown, and is also what strtoull yields for text without digits.
    uint64_t ToTinyId(const std::string& identifier) override {
        const uint64_t id = std::strtoull(identifier.c_str(), nullptr, 10);
        return ToIdentifier(id).empty() ? 0 : id;
    }
    void Save(const IdToIdCallback::IdPairs& pairs) override {
        for (const auto& pair : pairs) learned[pair.first] = true;
    }
    std::map<uint64_t, bool> learned;
};

// Builds up to three records from a count byte and two bytes each, advancing the caller's cursor.
// Input that ends early gives a shorter or empty array.
AVScopePtr<bi_array> Records(const uint8_t*& p, const uint8_t* end) {
    bi_array* raw = nullptr;
    bi_create_array(&raw);
    AVScopePtr<bi_array> array;
    array.Attach(raw);
    const int n = p < end ? *p++ % 4 : 0;
    for (int i = 0; i < n && end - p >= 2; ++i) {
        AVScopePtr<tagAVGUserInfo> user(ScopePtrNew);
        // Ids stay within 0 to 11 so that joins, updates and deletions often hit the same member;
        // 1 is the id the host reports as self.
        user->u64Uin = *p++ % 12;
        user->cFlag = *p++;
        user->dwConnRoom = user->cFlag & 1;
        array->insert_object1(-1, user.get());
    }
    return array;
}

// Same layout as Records, but with one byte per id.
std::vector<uint64_t> Ids(const uint8_t*& p, const uint8_t* end) {
    std::vector<uint64_t> ids;
    const int n = p < end ? *p++ % 4 : 0;
    for (int i = 0; i < n && p < end; ++i) ids.push_back(*p++ % 12);
    return ids;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MainThreadHelp::GetInstance()->Init();
    CheckingRoom room;
    HalfKnownIdentity identity;
    // Held by pointer so that it can be destroyed before the final poll, while room and identity
    // still exist.
    auto members = std::make_unique<AVRoomMembers>(room, identity);
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        switch (*p++ % 7) {
            case 0:
                // The temporary array lives until the call has returned.
                members->RoomLogic_OnUserJoin(Records(p, end).get());
                break;
            case 1:
                members->RoomLogic_OnUserInfoUpdate(Records(p, end).get());
                break;
            case 2:
                members->RoomLogic_OnUserDelete(Records(p, end).get());
                break;
            case 3: {
                // Read in its own statement because both lists advance p and the order in which
                // arguments are evaluated is unspecified; this keeps an input's meaning the same
                // across compilers.
                auto speaking = Ids(p, end);
                members->UpdateSpeakingEndpointList(speaking, Ids(p, end));
                break;
            }
            case 4:
                MainThreadHelp::GetInstance()->Poll();
                break;
            case 5:
                room.connected = !room.connected;
                break;
            case 6:
                room.selected = !room.selected;
                break;
        }
        // The queries are compared only while the host reports a connection.
        if (room.connected) {
            std::list<std::string> ids;
            members->GetEndpointList(ids);
            const int count = members->GetEndpointCount();
            // Valid indexes end at count - 1, so asking for count itself must give null, also for
            // an empty list where count is 0.
            if (static_cast<int>(ids.size()) != count || members->GetEndpointByIndex(count) != nullptr ||
                members->GetNumberofAudioStreams() > count)
                std::abort();
        }
    }
    members.reset();
    MainThreadHelp::GetInstance()->Poll();  // queued deletions of the gone members are dropped
    return 0;
}
