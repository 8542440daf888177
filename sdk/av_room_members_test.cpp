#include "sdk/av_room_members.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "runtime/sdk/log_capture_test_util.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {
namespace {

using testing::SdkLogCapture;

// The room as the member handling sees it: records the member events it would hand to the delegate.
class RecordingRoom : public IAVRoomMembersHost {
public:
    bool IsRoomConnected() override { return connected; }
    void OnEndpointsUpdateInfo(int eventId, const std::vector<std::string>& ids) override {
        std::string line = std::to_string(eventId) + ":";
        for (size_t i = 0; i < ids.size(); ++i) line += (i ? "," : "") + ids[i];
        events.push_back(line);
    }
    void ResetCustomSeqCache(uint64_t tinyId) override { resetSeq.push_back(tinyId); }
    bool IsSelfSelected() override { return selfSelected; }
    uint64_t SelfTinyId() override { return 7; }
    bool GetUserNums(uint32_t& all, uint32_t& acc, uint32_t& proxy) override {
        all = 5, acc = 3, proxy = 1;
        return true;
    }
    int SdkAppId() override { return 1400000001; }
    std::string AccountType() override { return "0"; }
    std::string AppIdAt3rd() override { return "1400000001"; }

    // The events so far, emptied.
    std::vector<std::string> Take() { return std::exchange(events, {}); }

    bool connected = true;
    bool selfSelected = false;
    std::vector<std::string> events;
    std::vector<uint64_t> resetSeq;
};

// An identity store that knows only what conversions told it, so members start out unknown.
class LearningIdentity : public IAVMemberIdentity {
public:
    std::string ToIdentifier(uint64_t tinyId) override {
        auto it = byTiny.find(tinyId);
        return it == byTiny.end() ? std::string() : it->second;
    }
    uint64_t ToTinyId(const std::string& identifier) override {
        for (const auto& [tiny, id] : byTiny) {
            if (id == identifier) return tiny;
        }
        return 0;
    }
    void Save(const IdToIdCallback::IdPairs& pairs) override {
        for (const auto& [tiny, id] : pairs) byTiny[tiny] = id;
    }
    std::map<uint64_t, std::string> byTiny;
};

using Users = std::vector<std::pair<uint64_t, uint8_t>>;  // tiny id, state byte

AVScopePtr<bi_array> Array(const Users& users) {
    bi_array* raw = nullptr;
    bi_create_array(&raw);
    AVScopePtr<bi_array> array;
    array.Attach(raw);
    for (const auto& [tinyId, flag] : users) {
        AVScopePtr<tagAVGUserInfo> user(ScopePtrNew);
        user->u64Uin = tinyId;
        user->cFlag = flag;
        array->insert_object1(-1, user.get());
    }
    return array;
}

void PollMainThread() {
    for (int i = 0; i < 4; ++i) MainThreadHelp::GetInstance()->Poll();
}

class AVRoomMembersTest : public ::testing::Test {
protected:
    void SetUp() override { MainThreadHelp::GetInstance()->Init(); }

    void Join(const Users& users) { members->RoomLogic_OnUserJoin(Array(users).get()); }
    void Update(const Users& users) { members->RoomLogic_OnUserInfoUpdate(Array(users).get()); }
    void Delete(const Users& users) { members->RoomLogic_OnUserDelete(Array(users).get()); }

    RecordingRoom room;
    AVOpenIdIdentity numeric;
    std::unique_ptr<AVRoomMembers> members = std::make_unique<AVRoomMembers>(room, numeric);
};

TEST_F(AVRoomMembersTest, JoinsRaiseEnterThenTheirVideoEventsNeverAudio) {
    const struct {
        uint8_t flag;
        std::vector<std::string> events;
    } cases[] = {
        {0x11, {"1:100", "3:100", "7:100"}},  // camera and screen
        {0x31, {"1:100", "3:100", "9:100"}},  // camera and media, no screen
        {0x02, {"1:100"}},                    // audio state byte: joins never set the audio flag
        {0x80, {"1:100"}},
    };
    for (const auto& c : cases) {
        members->Clear();
        Join({{100, c.flag}});
        EXPECT_EQ(room.Take(), c.events) << int(c.flag);
        ASSERT_NE(members->FindEndpoint(uint64_t{100}), nullptr);
        EXPECT_FALSE(members->FindEndpoint(uint64_t{100})->HasAudio());
    }
    // A member that already is an endpoint is announced again (re-announce), with the flags it has:
    // a join does not change them, so 100 stays without camera.
    Join({{100, 0x01}, {200, 0x01}});
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"1:100,200", "3:200"}));
    EXPECT_EQ(members->GetEndpointCount(), 2);
    EXPECT_FALSE(members->FindEndpoint(uint64_t{100})->HasCameraVideo());
}

// The room's member list names this member (tiny id 7) among the others: it is an endpoint of its
// room like any member, entering, speaking and leaving with the others' events (the application tells
// itself apart by its identifier).
TEST_F(AVRoomMembersTest, TheMemberItselfIsAnEndpointLikeTheOthers) {
    Join({{7, 0x01}, {100, 0x01}});
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"1:7,100", "3:7,100"}));
    Update({{7, 0x02}, {200, 0x02}});
    EXPECT_EQ(room.Take(), std::vector<std::string>{"1:200"});
    ASSERT_NE(members->FindEndpoint(uint64_t{7}), nullptr);
    std::list<std::string> ids;
    members->GetEndpointList(ids);
    EXPECT_EQ(ids, (std::list<std::string>{"7", "100", "200"}));
    // Its own speaking counts only while the room has selected its audio.
    members->UpdateSpeakingEndpointList({7}, {});
    EXPECT_TRUE(room.Take().empty());
    room.selfSelected = true;
    members->UpdateSpeakingEndpointList({7}, {});
    EXPECT_EQ(room.Take(), std::vector<std::string>{"5:7"});
    Delete({{7, 0}, {100, 0}});
    PollMainThread();
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"4:7,100", "6:7", "2:7,100"}));
}

TEST_F(AVRoomMembersTest, QueriesFollowTinyIdOrder) {
    SdkLogCapture log;
    Join({{900, 0x01}, {100, 0x02}});
    room.Take();
    ASSERT_NE(members->GetEndpointByIndex(0), nullptr);
    EXPECT_EQ(members->GetEndpointByIndex(0)->GetId(), "100");
    EXPECT_EQ(members->GetEndpointByIndex(1)->GetTinyId(), 900u);
    log.Take();
    EXPECT_EQ(members->GetEndpointByIndex(2), nullptr);
    EXPECT_EQ(members->GetEndpointByIndex(-1), nullptr);
    EXPECT_EQ(SdkLogCapture::CountOf(log.Take(), "ERROR. GetEndpointByIndex failed."), 2);
    EXPECT_EQ(members->GetEndpointCount(), 2);
    std::list<std::string> ids{"x"};
    EXPECT_EQ(members->GetEndpointList(ids), 0);
    EXPECT_EQ(ids, (std::list<std::string>{"x", "100", "900"}));
    EXPECT_EQ(members->GetEndpointById("900")->GetTinyId(), 900u);
    EXPECT_EQ(members->GetEndpointById("5"), nullptr);
    EXPECT_NE(log.Take().find("ERROR. GetEndpointById failed. identifier = 5."), std::string::npos);
    EXPECT_EQ(members->GetAllUserNum(), 5u);
    EXPECT_EQ(members->GetProxyUserNum(), 1u);

    members->UpdateSpeakingEndpointList({900}, {});
    EXPECT_EQ(members->GetNumberofAudioStreams(), 1);
    room.Take();

    room.connected = false;
    ids.clear();
    EXPECT_EQ(members->GetEndpointList(ids), 0);
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(members->GetEndpointCount(), 0);
    EXPECT_EQ(members->GetEndpointByIndex(0), nullptr);
    EXPECT_EQ(members->GetAllUserNum(), 0u);
    Join({{300, 0x01}});
    EXPECT_TRUE(room.Take().empty());
    EXPECT_GE(SdkLogCapture::CountOf(log.Take(), "ERROR. AV_ERR_ROOM_NOT_EXIST."), 5);
}

// As a room ends its logic reports every member deleted (the deletions wait in the queue) and its
// audio side reports the members it no longer mixes as silent: those that arrive once the room's
// connection has ended raise nothing and log no error or assertion.
TEST_F(AVRoomMembersTest, DeletionsAndSpeakingChangesAfterTheRoomsEndAreDroppedQuietly) {
    SdkLogCapture log;
    Join({{100, 0x01}});
    members->UpdateSpeakingEndpointList({100}, {});
    room.Take();
    Delete({{100, 0}});
    room.connected = false;
    PollMainThread();
    members->UpdateSpeakingEndpointList({}, {100});
    members->UpdateSpeakingEndpointList({100}, {});
    EXPECT_TRUE(room.Take().empty());
    const std::string text = log.Text();
    EXPECT_EQ(SdkLogCapture::CountOf(text, "|E|"), 0) << text;
    EXPECT_EQ(SdkLogCapture::CountOf(text, "AV_ASSERT"), 0) << text;
    EXPECT_EQ(SdkLogCapture::CountOf(text, "Speaking changes after the room's connection ended"), 2) << text;
}

TEST_F(AVRoomMembersTest, UpdatesOnlyAnnounceNewcomersAndDepartures) {
    Join({{100, 0x11}, {200, 0x31}});
    members->UpdateSpeakingEndpointList({100, 200}, {});
    room.Take();
    // An update for an existing endpoint changes nothing, even with other video bits.
    Update({{100, 0x01}, {200, 0x21}});
    EXPECT_TRUE(room.Take().empty());
    EXPECT_TRUE(members->FindEndpoint(uint64_t{100})->HasScreenVideo());
    // A newcomer through an update is announced; members that left go with all their flags.
    Update({{300, 0x01}, {100, 0x05}, {200, 0x00}});
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"1:300", "3:300", "4:100,200", "8:100", "10:200",
                                                     "6:100,200", "2:100,200"}));
    EXPECT_EQ(members->GetEndpointCount(), 1);
}

TEST_F(AVRoomMembersTest, DeletionsWaitBehindQueuedEvents) {
    Join({{100, 0x01}});
    room.Take();
    Delete({{100, 0x01}, {555, 0x01}});
    EXPECT_TRUE(room.Take().empty());  // queued, even on the main thread
    EXPECT_NE(members->FindEndpoint(uint64_t{100}), nullptr);
    PollMainThread();
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"4:100", "2:100"}));  // 555 was no endpoint
    EXPECT_EQ(room.resetSeq, (std::vector<uint64_t>{100, 555}));
    EXPECT_EQ(members->GetEndpointCount(), 0);
    // Members gone before the queued deletion runs drop it.
    Delete({{100, 0x01}});
    members.reset();
    PollMainThread();
    EXPECT_TRUE(room.Take().empty());
}

TEST_F(AVRoomMembersTest, SpeakingChanges) {
    Join({{100, 0x00 | 0x02}});
    room.Take();
    members->UpdateSpeakingEndpointList({100, 300, 7}, {});
    // 300 is new: an endpoint with audio but no enter event; 7 is the user, not selected.
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"5:100,300"}));
    EXPECT_EQ(members->FindEndpoint(uint64_t{7}), nullptr);
    members->UpdateSpeakingEndpointList({100}, {300, 400});
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"6:300"}));
    room.selfSelected = true;
    members->UpdateSpeakingEndpointList({7}, {});
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"5:7"}));
}

class AVRoomMembersUnknownTest : public AVRoomMembersTest {
protected:
    void SetUp() override {
        AVRoomMembersTest::SetUp();
        members = std::make_unique<AVRoomMembers>(room, learning);
    }
    LearningIdentity learning;
};

TEST_F(AVRoomMembersUnknownTest, UnknownJoinsAreAnnouncedAfterTheirConversion) {
    Join({{100, 0x11}});
    EXPECT_TRUE(room.Take().empty());
    EXPECT_EQ(members->PendingCount(TINYID_LIST_TYPE_JOIN), 1u);
    EXPECT_EQ(members->JobsInFlight(), 1u);
    PollMainThread();
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"1:100", "3:100", "7:100"}));
    EXPECT_EQ(members->PendingCount(TINYID_LIST_TYPE_JOIN), 0u);
    EXPECT_EQ(members->JobsInFlight(), 0u);  // answered jobs leave the table
    // Known now: after leaving, its next join is announced at once (no conversion is asked for).
    Delete({{100, 0x11}});
    PollMainThread();
    room.Take();
    Join({{100, 0x11}});
    EXPECT_EQ(room.Take().front(), "1:100");
    EXPECT_EQ(members->JobsInFlight(), 0u);
}

TEST_F(AVRoomMembersUnknownTest, AConversionDoesNotReannounceAnEndpoint) {
    Join({{100, 0x01}});
    learning.byTiny[100] = "100";
    Join({{100, 0x01}});
    room.Take();
    PollMainThread();  // the first join's conversion answer
    EXPECT_TRUE(room.Take().empty());
}

TEST_F(AVRoomMembersUnknownTest, AMemberLeavingDuringItsConversionIsNeverAnnounced) {
    Join({{100, 0x01}, {200, 0x01}});
    Update({{100, 0x05}});  // left while its identifier was being asked for
    PollMainThread();
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"1:200", "3:200"}));
    EXPECT_EQ(members->FindEndpoint(uint64_t{100}), nullptr);
    EXPECT_EQ(members->PendingCount(TINYID_LIST_TYPE_JOIN), 0u);
}

TEST_F(AVRoomMembersUnknownTest, UnknownSpeakersGetAudioWithoutAnEnter) {
    members->UpdateSpeakingEndpointList({400}, {});
    EXPECT_TRUE(room.Take().empty());
    EXPECT_EQ(members->PendingCount(TINYID_LIST_TYPE_SPEAKING), 1u);
    PollMainThread();
    EXPECT_EQ(room.Take(), (std::vector<std::string>{"5:400"}));
    ASSERT_NE(members->FindEndpoint(uint64_t{400}), nullptr);
    EXPECT_TRUE(members->FindEndpoint(uint64_t{400})->HasAudio());
}

TEST(MemberTokenTest, ErasesWholeIdentifiersAfterTheFirstCharacter) {
    const struct {
        const char* list;
        const char* id;
        bool found;
        const char* after;
    } cases[] = {
        {"|100|1001|", "1001", true, "|100|"},
        {"|1001|100|", "100", true, "|1001|"},
        {"|1001|", "100", false, "|1001|"},
        {"|2100|", "100", false, "|2100|"},
        {"100|", "100", false, "100|"},  // at the first character: left alone
        {"|100", "100", true, "|"},
        {"", "100", false, ""},
    };
    for (const auto& c : cases) {
        std::string list = c.list;
        EXPECT_EQ(EraseMemberToken(list, c.id), c.found) << c.list;
        EXPECT_EQ(list, c.after) << c.list;
    }
}

}  // namespace
}  // namespace korvane::av
