/*
 * Exercises room administration end to end without a network: several managers run on one thread,
 * each over a fake host that records the audio switching and the events it sees. A request goes
 * through the sender's host into the shared room and straight into the other managers, which queue
 * it; polling the main queue then runs the handling and carries the answer back the same way. Time
 * stands still unless a test moves the room's clock, and the time-out sweep runs only when a test
 * calls it. Refusals are therefore checked by absence: no switching, no event, no further record
 * in the room.
 */
#include "api/im_manager_impl.h"

#include <gtest/gtest.h>
#include <json/writer.h>

#include <map>
#include <memory>
#include <vector>

#include "runtime/sdk/json_text.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av {
namespace {

struct Member;

// A room of members on one main thread: member-to-member data goes straight to the addressed
// members' managers, as the room hands it over, with the room's increasing time stamps.
struct Room {
    // Filled by Member's constructor and never shortened, so a test declares its Room before its
    // Members and keeps them all in one scope; a send walks over these raw pointers.
    std::vector<Member*> members;
    // Milliseconds as the managers read them through NowMs; only a test advances it, which makes
    // the 4000 ms limit exact.
    uint64_t clock = 1'700'000'000'000;
    // Last time stamp given out; the first record sent carries 101. It is separate from clock, so
    // requests sent at the same clock value still count as newer than one another.
    uint64_t stamp = 100;
    // When false, a send still succeeds and is kept in sent but reaches nobody, which is how a
    // test gets an unanswered request or a genuine message to alter.
    bool deliver = true;
    std::vector<VYX_C2CDATA> sent;
};

// One member: its manager together with the fake host that manager works on. The initial states
// have every device and stream on, so a switch-off that was executed is visible.
struct Member : IMManagerHost {
    // The manager is built with a reference to this host while the fields declared after it are
    // not yet initialised, so entering the room waits for the constructor body. The false argument
    // leaves out the sweep timer.
    Member(Room& room, uint64_t uin, RoomAdminPolicy policy)
        : room(room), uin(uin), manager(*this, std::move(policy), false) {
        room.members.push_back(this);
        manager.SetServerRoomID(4242);
        manager.EnterGroup("hall");
    }
    std::string SelfIdentifier() override { return std::to_string(uin); }
    uint64_t SelfUin() override { return uin; }
    bool IsRoomEntered() override { return entered; }
    // Plays the room server for one send. A non-zero sendResult returns first, so a refused send
    // uses up no time stamp and leaves no record.
    int SendC2CData(int kind, int flag, const std::list<uint64_t>& receivers,
                    const std::string& text) override {
        EXPECT_EQ(kind, 1);
        if (sendResult != 0) return sendResult;
        VYX_C2CDATA record;
        record.dwFlag = static_cast<uint32_t>(flag);
        record.u64SrcUin = uin;
        // Only flag 1 carries a receiver list; a request to "ALL" goes out with flag 2 and an
        // empty one.
        if (flag == 1) record.listDstUin = receivers;
        record.u64SvrTimestamp = ++room.stamp;
        Json::Value json;
        EXPECT_TRUE(util::ParseJsonText(text, json));
        json["eventID"] = 1;  // as the room's data path marks it
        Json::StreamWriterBuilder builder;
        record.strData = Json::writeString(builder, json);
        room.sent.push_back(record);
        // Every other member gets the record, whoever is listed in listDstUin, so picking out the
        // addressed ones is left to the receiving manager.
        if (room.deliver)
            for (Member* m : room.members)
                if (m != this) m->manager.OnRecC2CMessage(record, json);
        return 0;
    }
    void RaiseEvent(int type, const Json::Value& message) override { events.push_back({type, message}); }
    uint64_t NowMs() override { return room.clock; }
    int EnableAudioCaptureDevice(bool on) override { return Switch("capture", capture, on); }
    int EnableAudioPlayDevice(bool on) override { return Switch("play", play, on); }
    int EnableAudioSend(bool on) override { return Switch("send", send, on); }
    int EnableAudioRecv(bool on) override { return Switch("recv", recv, on); }
    bool IsAudioCaptureDeviceEnabled() override { return capture; }
    bool IsAudioPlayDeviceEnabled() override { return play; }
    bool IsAudioSendEnabled() override { return send; }
    bool IsAudioRecvEnabled() override { return recv; }
    bool IsUserOperationForbidden() override { return forbidden; }
    void SetUserOperationForbidden(bool on) override { forbidden = on; }
    // The audio control refuses its own switching while forbidden.
    int Switch(const char* name, bool& state, bool on) {
        // A refused switch changes no state and adds nothing to calls, so an entry in calls proves
        // the lock was off at that moment.
        if (forbidden) return 6999;
        calls.push_back(std::string(name) + (on ? "+" : "-"));
        state = on;
        return 0;
    }

    Room& room;
    uint64_t uin;
    IMManagerImpl manager;
    bool entered = true;
    int sendResult = 0;
    bool capture = true, play = true, send = true, recv = true, forbidden = false;
    std::vector<std::string> calls;
    std::vector<std::pair<int, Json::Value>> events;
};

// Its administrators set stays empty: such a member may send requests but executes nobody's.
// Answers still reach it, since they are matched by UUID and not by sender.
RoomAdminPolicy Administrator() {
    RoomAdminPolicy p;
    p.isAdministrator = true;
    return p;
}

RoomAdminPolicy AdministeredBy(std::set<std::string> admins) {
    RoomAdminPolicy p;
    p.administrators = std::move(admins);
    return p;
}

// One exchange needs more than one pass: the request is handled in one, and the answer it causes
// is queued for a later one. Four passes leave room for both.
void Poll() {
    for (int i = 0; i < 4; ++i) MainThreadHelp::GetInstance()->Poll();
}

class RoomAdminTest : public ::testing::Test {
protected:
    // Must come before any Member is built, because its constructor calls EnterGroup, which works
    // only on the main thread.
    void SetUp() override { MainThreadHelp::GetInstance()->Init(); }
};

TEST_F(RoomAdminTest, AnAdministratorSwitchesAMembersMicOffAndBothSeeTheOutcome) {
    Room room;
    Member a(room, 1001, Administrator());
    Member b(room, 1002, AdministeredBy({"1001"}));
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kMic, "1002", false), 0);
    EXPECT_EQ(a.manager.PendingCount(), 1u);
    EXPECT_TRUE(b.events.empty()) << "requests are handled at a later pass of the main queue";
    Poll();
    // The microphone type switches two things, the device first and then sending; the order is
    // part of the expectation.
    EXPECT_EQ(b.calls, (std::vector<std::string>{"capture-", "send-"}));
    ASSERT_EQ(b.events.size(), 1u);
    EXPECT_EQ(b.events[0].first, 4);
    EXPECT_EQ(b.events[0].second["SenderID"].asString(), "1001");
    EXPECT_EQ(b.events[0].second["OperateValue"].asBool(), false);
    ASSERT_EQ(a.events.size(), 1u) << "the answer reaches the requester";
    const Json::Value& answer = a.events[0].second;
    EXPECT_EQ(a.events[0].first, 4);
    EXPECT_EQ(answer["SenderID"].asString(), "1001") << "an answer reads like its request";
    EXPECT_EQ(answer["ReceiverID"].asString(), "1002");
    EXPECT_EQ(answer["Result"].asInt(), 0);
    EXPECT_EQ(answer["UUID"].asString().size(), 36u);
    EXPECT_EQ(a.manager.PendingCount(), 0u);

    // Switching on is sent and answered but switches nothing on.
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kMic, "1002", true), 0);
    Poll();
    // Still the two entries from switching off: the request with value true ran without touching
    // the audio control.
    EXPECT_EQ(b.calls.size(), 2u);
    EXPECT_FALSE(b.send);
    EXPECT_EQ(a.events.size(), 2u);

    // The state report: sending off reads as a microphone off whatever the device does.
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kMicState, "1002", true), 0);
    Poll();
    ASSERT_EQ(a.events.size(), 3u);
    EXPECT_FALSE(a.events[2].second["OperateValue"].asBool());
}

TEST_F(RoomAdminTest, RequestsAreCheckedBeforeAnythingIsSent) {
    Room room;
    Member a(room, 1001, Administrator());
    Member b(room, 1002, AdministeredBy({"1001"}));
    // The rows also fix the order of the checks: the receiver is judged before the room. The last
    // row passes the receiver check, as the speaker may be switched on for "ALL", and so fails
    // only on the room with 1201.
    const struct {
        int type;
        const char* receiver;
        bool value;
        bool entered;
        int result;
    } cases[] = {
        {IMManagerImpl::kMic, "ALL", true, true, 1004},
        {IMManagerImpl::kCaptureDevice, "ALL", true, true, 1004},
        {IMManagerImpl::kAudioSend, "ALL", true, true, 1004},
        {IMManagerImpl::kMic, "1001", false, false, 1004},  // oneself, before the room check
        {IMManagerImpl::kMic, nullptr, false, true, 1004},
        {IMManagerImpl::kMic, "1002", false, false, 1201},
        {IMManagerImpl::kSpeaker, "ALL", true, false, 1201},
    };
    for (const auto& c : cases) {
        a.entered = c.entered;
        EXPECT_EQ(a.manager.Request(c.type, c.receiver, c.value), c.result)
            << c.type << " " << (c.receiver ? c.receiver : "null") << " " << c.value;
    }
    EXPECT_TRUE(room.sent.empty());
    // The last row left the member outside the room.
    a.entered = true;

    // Switching off for everybody is allowed; nobody answers towards the application.
    EXPECT_EQ(a.manager.Request(IMManagerImpl::kMic, "ALL", false), 0);
    ASSERT_EQ(room.sent.size(), 1u);
    EXPECT_EQ(room.sent[0].dwFlag, 2u);
    Poll();
    EXPECT_FALSE(b.send);
    EXPECT_EQ(b.events.size(), 1u);
    // b does answer, as the second record in room.sent shows, but a request to "ALL" is not kept
    // as pending, so its answer matches nothing and raises no event.
    EXPECT_TRUE(a.events.empty());
    EXPECT_EQ(a.manager.PendingCount(), 0u);

    // A member without the administrator setting sends nothing at all.
    Member c(room, 1003, AdministeredBy({}));
    for (int type = 0; type <= 8; ++type)
        EXPECT_EQ(c.manager.Request(type, "1002", false), IMManagerImpl::kNotAdministrator) << type;
    EXPECT_EQ(room.sent.size(), 2u) << "only a's request and b's answer went out";
}

TEST_F(RoomAdminTest, ReceiversExecuteOnlyTheirAdministratorsRequests) {
    Room room;
    Member b(room, 1002, AdministeredBy({"1001"}));
    Member c(room, 1003, Administrator());  // believes itself an administrator; b does not agree
    EXPECT_EQ(c.manager.Request(IMManagerImpl::kMic, "1002", false), 0);
    EXPECT_EQ(c.manager.Request(IMManagerImpl::kForbidUserOperation, "1002", true), 0);
    EXPECT_EQ(c.manager.Request(IMManagerImpl::kAudioSend, "ALL", false), 0);
    Poll();
    EXPECT_TRUE(b.calls.empty());
    EXPECT_FALSE(b.forbidden);
    EXPECT_TRUE(b.events.empty());
    // c's requests to b are still pending here; a 1005 would appear only if the test ran the
    // sweep.
    EXPECT_TRUE(c.events.empty()) << "a refused request is not answered";

    // The application's approver admits a sender per request.
    std::vector<std::pair<std::string, int>> asked;
    // Asked only about senders missing from the administrators set, once per request; here type 4
    // is turned down and type 2 let through.
    b.manager.Policy().approver = [&](const std::string& sender, int type) {
        asked.push_back({sender, type});
        return type == IMManagerImpl::kAudioSend;
    };
    room.clock += 10;
    EXPECT_EQ(c.manager.Request(IMManagerImpl::kMic, "1002", false), 0);
    EXPECT_EQ(c.manager.Request(IMManagerImpl::kAudioSend, "1002", false), 0);
    Poll();
    EXPECT_EQ(asked, (std::vector<std::pair<std::string, int>>{{"1003", 4}, {"1003", 2}}));
    EXPECT_EQ(b.calls, (std::vector<std::string>{"send-"}));

    // Opening execution to everybody takes an explicit setting.
    b.manager.Policy().approver = nullptr;
    b.manager.Policy().executeFromAnyone = true;
    EXPECT_EQ(c.manager.Request(IMManagerImpl::kSpeaker, "1002", false), 0);
    Poll();
    EXPECT_EQ(b.calls, (std::vector<std::string>{"send-", "play-", "recv-"}));
}

TEST_F(RoomAdminTest, AForbiddenMemberStillFollowsItsAdministrator) {
    Room room;
    Member a(room, 1001, Administrator());
    Member b(room, 1002, AdministeredBy({"1001"}));
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kForbidUserOperation, "1002", true), 0);
    Poll();
    EXPECT_TRUE(b.forbidden);
    // The refused call leaves sending on, so the later switch-off can come only from the
    // administrator's request.
    EXPECT_EQ(b.EnableAudioSend(false), 6999) << "b's own switching is locked";
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kAudioSend, "1002", false), 0);
    Poll();
    EXPECT_FALSE(b.send);
    // The lock is lifted only while the request is carried out, then put back to what it was
    // before.
    EXPECT_TRUE(b.forbidden) << "the lock is restored after the request";
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kForbidUserOperation, "1002", false), 0);
    Poll();
    EXPECT_FALSE(b.forbidden);
    EXPECT_EQ(a.events.size(), 3u);
}

TEST_F(RoomAdminTest, UnansweredRequestsTimeOutAfterFourSecondsAndFailedSendsAnswerAtOnce) {
    Room room;
    Member a(room, 1001, Administrator());
    Member b(room, 1002, AdministeredBy({"1001"}));
    // The request is accepted by the room but never reaches b, so no answer can come.
    room.deliver = false;
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kSpeaker, "1002", false), 0);
    // Exactly 4000 ms old is not yet too old; the limit is passed only at 4001, one step further
    // down.
    room.clock += 4000;
    a.manager.CheckTimeOutRookie();
    Poll();
    EXPECT_TRUE(a.events.empty());
    room.clock += 1;
    a.manager.CheckTimeOutRookie();
    a.manager.CheckTimeOutRookie();  // a second sweep before the answer is handled adds nothing
    Poll();
    ASSERT_EQ(a.events.size(), 1u);
    EXPECT_EQ(a.events[0].second["Result"].asInt(), 1005);
    EXPECT_EQ(a.manager.PendingCount(), 0u);
    a.manager.CheckTimeOutRookie();
    Poll();
    EXPECT_EQ(a.events.size(), 1u);

    // The late answer is dropped.
    room.deliver = true;
    ASSERT_EQ(room.sent.size(), 1u);
    // Builds b's answer out of the request itself: the UUID stays, the answer flag is set, and
    // sender and receiver change places in both the text and the record.
    Json::Value late;
    ASSERT_TRUE(util::ParseJsonText(room.sent[0].strData, late));
    VYX_C2CDATA record = room.sent[0];
    late["isACK"] = true;
    late["SenderID"] = "1002";
    late["ReceiverID"] = "1001";
    record.u64SrcUin = 1002;
    record.listDstUin = {1001};
    a.manager.OnRecC2CMessage(record, late);
    Poll();
    EXPECT_EQ(a.events.size(), 1u);

    // A send the room refuses comes back as an answer with the room's code.
    a.sendResult = 1201;
    // Request still gives 0; the room's 1201 arrives only as the Result of the event, and nothing
    // stays pending.
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kSpeaker, "1002", true), 0);
    Poll();
    ASSERT_EQ(a.events.size(), 2u);
    EXPECT_EQ(a.events[1].second["Result"].asInt(), 1201);
    EXPECT_EQ(a.manager.PendingCount(), 0u);
}

// Received data that is not a sound request from an administrator is dropped unexecuted and unanswered.
TEST_F(RoomAdminTest, MalformedOrStaleRequestsAreRefused) {
    Room room;
    Member a(room, 1001, Administrator());
    Member b(room, 1002, AdministeredBy({"1001"}));
    // Keeps the genuine request away from b, which then sees only the copies handed to it below.
    room.deliver = false;
    ASSERT_EQ(a.manager.Request(IMManagerImpl::kAudioRecv, "1002", false), 0);
    const VYX_C2CDATA sent = room.sent.back();
    Json::Value good;
    ASSERT_TRUE(util::ParseJsonText(sent.strData, good));

    auto deliver = [&](const Json::Value& json, VYX_C2CDATA record) {
        b.manager.OnRecC2CMessage(record, json);
        Poll();
    };
    // Each row spoils one field of a sound request. Several keep a plausible value in the wrong
    // JSON type, such as "3" for 3, because reading must not convert.
    const struct {
        const char* name;
        const char* key;
        Json::Value value;
    } mangled[] = {
        {"type 9", "OperateType", 9},
        {"type -1", "OperateType", -1},
        {"type as text", "OperateType", "3"},
        {"value not a bool", "OperateValue", 0},
        {"room as text", "VoiceRoomID", "4242"},
        {"other room", "VoiceRoomID", 4243},
        {"negative room", "VoiceRoomID", -4242},
        {"forged sender", "SenderID", "1003"},
        {"someone else", "ReceiverID", "1003"},
        {"answer flag as text", "isACK", "false"},
    };
    for (const auto& m : mangled) {
        Json::Value json = good;
        json[m.key] = m.value;
        VYX_C2CDATA record = sent;
        // A fresh stamp for each copy, 102 to 111, so that no row is refused merely for being
        // stale.
        record.u64SvrTimestamp = ++room.stamp;
        deliver(json, record);
        EXPECT_TRUE(b.calls.empty()) << m.name;
        EXPECT_TRUE(b.events.empty()) << m.name;
    }
    EXPECT_EQ(room.sent.size(), 1u) << "nothing was answered";
    VYX_C2CDATA notForB = sent;
    notForB.listDstUin = {1003};
    deliver(good, notForB);
    VYX_C2CDATA fromSelf = sent;
    fromSelf.u64SrcUin = 1002;
    deliver(good, fromSelf);
    deliver(Json::Value("text"), sent);
    EXPECT_TRUE(b.calls.empty());

    // The first sound copy executes; the same type with the same or an older time stamp is stale.
    VYX_C2CDATA record = sent;
    // Well above the stamps used so far, so this copy counts as new.
    record.u64SvrTimestamp = 500;
    deliver(good, record);
    EXPECT_EQ(b.calls, (std::vector<std::string>{"recv-"}));
    // Switched back on by hand, so that a repeated execution would show as false again.
    b.recv = true;
    deliver(good, record);
    record.u64SvrTimestamp = 499;
    deliver(good, record);
    EXPECT_TRUE(b.recv);
    EXPECT_EQ(b.events.size(), 1u);
    // The two records are a's request and b's single answer.
    EXPECT_EQ(room.sent.size(), 2u) << "one answer only";
}

}  // namespace
}  // namespace korvane::av
