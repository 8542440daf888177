/*
 * Drives the command jobs against a fake connection and checks both directions: the bytes or
 * parsed fields of a request, and what the callback gets for an answer. CmdProcessor keeps each
 * sent request under an index, and a test then passes that index to Answer or TimeOut to run the
 * job's reply path, so the request must have been sent first. The callbacks only record what they
 * receive, and the checks follow once the call has returned.
 */
#include "room/protocol/pb_room_cmds.h"

#include <gtest/gtest.h>

#include "room/protocol/avg_inside_param.h"
#include "room/protocol/cs_0x199_0x200.h"
#include "room/protocol/cs_0x1b9_0x1ba.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/room_cmd_test_util.h"
#include "room/session/avg_env_param.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using testing::Bytes;
using testing::CmdProcessor;
using testing::Make;
using testing::SdkLogCapture;
using testing::ToBytes;

// Creates a job that sends through processor. The tests declare the processor before the job, so
// it is destroyed after the job that points to it.
template <class Job>
AVScopePtr<Job> BoundJob(CmdProcessor* processor) {
    auto job = Make<Job>();
    job->SetCsProcessor(processor);
    return job;
}

// The same bytes as Body(i), but as a string, which is what ParseFromString takes.
std::string BodyText(CmdProcessor& processor, size_t i) {
    Bytes body = processor.Body(i);
    return std::string(body.begin(), body.end());
}

struct Outcome {
    // 99 is none of the results the tests expect (0, -1, -2), so a callback that was never called
    // cannot pass as a success.
    int result = 99;
    bool hasReply = false;
    int calls = 0;
};

// Notes only whether a reply was there and does not keep the pointer, so nothing depends on how
// long the record lives.
class ReplyCallback : public IAVGChangeRoomTypeCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) override {
        outcome.result = result;
        outcome.hasReply = reply != nullptr;
        ++outcome.calls;
    }
    Outcome outcome;
};

// Compares whole bodies byte by byte, which fixes field numbers and field order. Null callbacks
// are enough, since no request is answered here.
TEST(PBRoomCmdsTest, RequestBodiesAreTheContainerFieldWithItsMessage) {
    CmdProcessor processor;
    auto roomType = BoundJob<Cs0x7B9_0x7BA::CCsCmdJob>(&processor);
    auto stop = BoundJob<Cs0x20B_0x20C::CCsCmdJob>(&processor);
    auto mode = BoundJob<Cs0x129_0x12A::CCsCmdJob>(&processor);
    auto game = BoundJob<Cs0x12B_0x12C::CCsCmdJob>(&processor);
    ASSERT_TRUE(roomType->ChangeRoomType(2, 1, nullptr));
    ASSERT_TRUE(stop->StopRoomSharing(nullptr));
    ASSERT_TRUE(mode->ChangeGameAudioMode(1, nullptr));
    ASSERT_TRUE(game->GameReport(10, -3, 0, 100, nullptr));
    // The tag of field 35 with a length is 35 * 8 + 2 = 282, as a varint 9A 02. Four bytes follow:
    // field 1 = 2 (room type) and field 2 = 1 (transport flag).
    EXPECT_EQ(processor.Body(0), (Bytes{0x9A, 0x02, 0x04, 0x08, 0x02, 0x10, 0x01}));
    // Field 23 with length 0: the stop request is only its empty container.
    EXPECT_EQ(processor.Body(1), (Bytes{0xBA, 0x01, 0x00}));
    // Field 33 holding field 1 = 1, the mode.
    EXPECT_EQ(processor.Body(2), (Bytes{0x8A, 0x02, 0x02, 0x08, 0x01}));
    // Field 34: x = 10, y = -3 as a ten-byte varint, z = 0 written, range 100.
    const Bytes gameBody{0x92, 0x02, 0x11, 0x08, 0x0A, 0x10, 0xFD, 0xFF, 0xFF, 0xFF,
                         0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x18, 0x00, 0x20, 0x64};
    EXPECT_EQ(processor.Body(3), gameBody);
    for (const auto& s : processor.sent) {
        EXPECT_TRUE(s.protobuf && s.safe);
    }
    EXPECT_EQ(processor.sent[0].send->dwTryCount, 3u);
    EXPECT_EQ(processor.sent[3].send->dwTryCount, 1u) << "the game report has a single try";
    EXPECT_EQ(processor.sent[3].send->wReplyCmd, 0x12C);
}

// Runs the same request against different answers. A decodable answer with a non-zero code gives
// -1 with a reply; an answer that does not decode gives -1 without one, even when its code is 0.
TEST(PBRoomCmdsTest, ReplyOutcomes) {
    struct Case {
        const char* name;
        Bytes body;
        uint32_t resultCode;
        int result;
        bool hasReply;
    };
    const Case cases[] = {
        {"empty field 35, result 0", {0x9A, 0x02, 0x00}, 0, 0, true},
        {"server refuses", {0x9A, 0x02, 0x00}, 7, -1, true},
        {"field 36 instead of 35", {0xA2, 0x02, 0x00}, 0, -1, false},
        {"not protobuf", {0xFF, 0xFF}, 0, -1, false},
    };
    for (const Case& c : cases) {
        SdkLogCapture log;
        CmdProcessor processor;
        auto job = BoundJob<Cs0x7B9_0x7BA::CCsCmdJob>(&processor);
        auto callback = Make<ReplyCallback>();
        ASSERT_TRUE(job->ChangeRoomType(2, 1, callback.get()));
        // The result code is passed separately from the body, so one body can serve for both
        // success and refusal.
        processor.Answer(0, c.body, c.resultCode);
        EXPECT_EQ(callback->outcome.result, c.result) << c.name;
        EXPECT_EQ(callback->outcome.hasReply, c.hasReply) << c.name;
        EXPECT_EQ(callback->outcome.calls, 1) << c.name;
        if (!c.hasReply) {
            // Without a reply record ReturnCode gives 1, and this is the code in the log line.
            EXPECT_EQ(log.Count("change room type Callback(eResult=-1, nRetCode=1)"), 1) << c.name;
        }
    }
}

// Sends the next change from inside its callback, as a caller may.
class ChainingCallback : public IAVGChangeRoomTypeCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply*) override {
        results.push_back(result);
        if (next) {
            // The local reference keeps the callback alive for the call after next has given it
            // up.
            AVScopePtr<IAVGChangeRoomTypeCallback> then = std::move(next);
            sentAgain = job->ChangeRoomType(3, 0, then.get());
        }
    }
    // A plain pointer without a reference: the test declares the job before this callback, so the
    // job outlives it.
    Cs0x7B9_0x7BA::CCsCmdJob* job = nullptr;
    AVScopePtr<IAVGChangeRoomTypeCallback> next;
    bool sentAgain = false;
    std::vector<int> results;
};

// Guards the order in TakeCallback: if the job reset its callback after OnCallback instead of
// before, it would drop second, which the nested send had just stored.
TEST(PBRoomCmdsTest, ACallbackMaySendTheNextRequestOfItsJob) {
    CmdProcessor processor;
    auto job = BoundJob<Cs0x7B9_0x7BA::CCsCmdJob>(&processor);
    auto first = Make<ChainingCallback>();
    auto second = Make<ReplyCallback>();
    first->job = job.get();
    first->next = second.get();
    ASSERT_TRUE(job->ChangeRoomType(2, 1, first.get()));
    processor.Answer(0, Bytes{0x9A, 0x02, 0x00}, 0);
    ASSERT_TRUE(first->sentAgain);
    processor.Answer(1, Bytes{0x9A, 0x02, 0x00}, 0);
    EXPECT_EQ(second->outcome.calls, 1) << "the second request kept its callback";
    // One result only: the second answer went to second, not to the first callback again.
    EXPECT_EQ(first->results, std::vector<int>{0});
}

// A connection whose reply comes back on the network thread before the send has returned.
class AnsweringProcessor : public CmdProcessor {
public:
    bool SendPBCsCmd(tagCsCmdDataSend* s, std::unique_ptr<CBICmdCodec> c, bool safe,
                     IAVGCsCmdCallback* cb) override {
        // The base class records the request even when refuseNext then turns the send down, so a
        // refused request still has an index in sent.
        if (!CmdProcessor::SendPBCsCmd(s, std::move(c), safe, cb)) return false;
        if (refuseNext) return false;
        // Runs the job's reply path inside SendRequest, before it returns true. The callback must
        // therefore be stored before the send, or this answer would find none.
        Answer(sent.size() - 1, reply);
        return true;
    }
    Bytes reply;
    bool refuseNext = false;
};

// Covers both sides of SendRequest: the new callback is in place during the send, and a refused
// send puts the earlier state back.
TEST(PBRoomCmdsTest, AReplyDuringTheSendReachesTheCallbackGivenWithIt) {
    AnsweringProcessor processor;
    processor.reply = {0x9A, 0x02, 0x00};
    auto job = BoundJob<Cs0x7B9_0x7BA::CCsCmdJob>(&processor);
    auto first = Make<ReplyCallback>();
    ASSERT_TRUE(job->ChangeRoomType(2, 1, first.get()));
    EXPECT_EQ(first->outcome.calls, 1);
    EXPECT_EQ(first->outcome.result, 0);

    // A send the connection refuses leaves no callback of its own behind to answer later.
    auto refused = Make<ReplyCallback>();
    processor.refuseNext = true;
    processor.reply.clear();
    EXPECT_FALSE(job->ChangeRoomType(3, 1, refused.get()));
    // Index 1 is the refused request. The first callback was already taken by its own answer, so
    // SendRequest restored an empty one and this late answer calls neither.
    processor.Answer(1, Bytes{0x9A, 0x02, 0x00}, 0);
    EXPECT_EQ(refused->outcome.calls, 0);
    EXPECT_EQ(first->outcome.calls, 1);
}

// Keeps every call, so a test can check the number of calls as well as their values, and checks
// that the text is empty.
class TeamCallback : public IAVGChangeTeamIDCallBack {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, int retCode, const std::string& text, long teamId) override {
        calls.push_back({result, retCode, teamId});
        EXPECT_TRUE(text.empty());
    }
    struct Call {
        int result, retCode;
        long teamId;
    };
    std::vector<Call> calls;
};

TEST(PBRoomCmdsTest, TeamIdNeedsTheTeamBackAndASecondRequestWaits) {
    CmdProcessor processor;
    auto job = BoundJob<Cs0x387_0x388::CCsCmdJob>(&processor);
    auto first = Make<TeamCallback>();
    auto second = Make<TeamCallback>();
    ASSERT_TRUE(job->ChangeTeamID(5, first.get()));
    // The first request is still unanswered, so this one is refused and nothing is sent.
    // SendRequest then puts the first callback back, which is why the answer below reaches first
    // and not second.
    EXPECT_FALSE(job->ChangeTeamID(6, second.get()));
    EXPECT_EQ(processor.sent.size(), 1u);
    // Field 38 with length 2, holding field 1 = 5, the team id.
    EXPECT_EQ(processor.Body(0), (Bytes{0xB2, 0x02, 0x02, 0x08, 0x05}));

    pb::GroupVideoBodyRes res;
    res.mutable_msg_c2s_audio_mod_team_res()->set_uint64_team_id(5);
    processor.Answer(0, ToBytes(res.SerializeAsString()), 0);
    ASSERT_EQ(first->calls.size(), 1u);
    EXPECT_EQ(first->calls[0].result, 0);
    EXPECT_EQ(first->calls[0].teamId, 5);
    EXPECT_TRUE(second->calls.empty());

    ASSERT_TRUE(job->ChangeTeamID(6, second.get())) << "sendable again once the first completed";
    // Clearing the id leaves its container present but empty, so the container check passes and
    // the check for the id itself has to fail.
    res.mutable_msg_c2s_audio_mod_team_res()->clear_uint64_team_id();
    processor.Answer(1, ToBytes(res.SerializeAsString()), 0);
    ASSERT_EQ(second->calls.size(), 1u);
    EXPECT_EQ(second->calls[0].result, -1) << "a reply without the team id is not decodable";
    EXPECT_EQ(second->calls[0].retCode, 1);
    EXPECT_EQ(second->calls[0].teamId, 0);
}

class GameCallback : public IAVGGameReportCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply*, int x, int y, int z,
                    unsigned range) override {
        results.push_back(result);
        last = {x, y, z, static_cast<int>(range)};
    }
    std::vector<int> results;
    std::vector<int> last;
};

TEST(PBRoomCmdsTest, UnansweredGameReportTimesOutAndKeepsItsCallback) {
    CmdProcessor processor;
    auto job = BoundJob<Cs0x12B_0x12C::CCsCmdJob>(&processor);
    auto callback = Make<GameCallback>();
    // Taken before the job holds a reference, so any count above it later comes from the job.
    int before = callback->GetRefCount();
    ASSERT_TRUE(job->GameReport(1, 2, 3, 50, callback.get()));
    // The report has a single try, so one timeout ends it with -2.
    processor.TimeOut(0);
    EXPECT_EQ(callback->results, std::vector<int>{-2});
    // There is no reply, so these values can only come from the send record.
    EXPECT_EQ(callback->last, (std::vector<int>{1, 2, 3, 50}));
    EXPECT_GT(callback->GetRefCount(), before) << "the job still holds its callback";
}

// Overwrites every field on each call, so the checks after a second answer see only that answer.
class C2CCallback : public IAVGC2CDATACallback {
public:
    void OnCallback(int eventId, EAVGCALLBACK_RESULT result, int retCode, const std::string& json) override {
        this->eventId = eventId;
        this->result = result;
        this->retCode = retCode;
        this->json = json;
    }
    int eventId = 0, result = 99, retCode = 0;
    std::string json;
};

// Checks the request fields, the JSON text made from the answer, and an answer that lacks a
// required field.
TEST(PBRoomCmdsTest, CustomDataRequestAndJsonAnswer) {
    // The second argument, 0x42, is expected below as the source user id of the request.
    AVGAPI_SetSDKEnv(1, 0x42, 2, 3);
    CmdProcessor processor;
    auto job = BoundJob<Cs0x199_0x200::CCsCmdJob>(&processor);
    auto callback = Make<C2CCallback>();
    callback->SetEventId(404);
    std::list<uint64_t> targets{7, 9};
    ASSERT_TRUE(job->SendC2Cdata(3, targets, "{\"a\":1}", callback.get()));
    pb::GroupVideoBodyReq req;
    ASSERT_TRUE(req.ParseFromString(BodyText(processor, 0)));
    const pb::C2CSignalTransferReq& c2c = req.msg_c2c_signal_transfer_req();
    EXPECT_EQ(c2c.uint32_data_flag(), 3u);
    EXPECT_EQ(c2c.uint64_src_uin(), 0x42u);
    ASSERT_EQ(c2c.rpt_uint64_dst_uin_size(), 2);
    EXPECT_EQ(c2c.rpt_uint64_dst_uin(1), 9u);
    // The bound tells milliseconds from seconds, which would be about a thousand times smaller.
    EXPECT_GT(c2c.uint64_send_time(), 1600000000000ull) << "wall-clock ms";
    EXPECT_LE(c2c.uint64_random(), 32767u);
    EXPECT_FALSE(c2c.has_uint64_svr_timestamp());
    EXPECT_EQ(c2c.bytes_data(), "{\"a\":1}");

    pb::GroupVideoBodyRes res;
    pb::C2CSignalTransferRes* answer = res.mutable_msg_c2c_signal_transfer_res();
    answer->set_int32_ret(0);
    answer->set_uint32_next_timestamp(1700);
    // The largest 64-bit value shows that the JSON prints the number unsigned and with all its
    // digits; a double could not hold it exactly.
    answer->set_uint64_random(18446744073709551615ull);
    // Needed for the answer to decode, though the expected JSON does not contain it.
    answer->set_uint64_value4(1);
    processor.Answer(0, ToBytes(res.SerializeAsString()), 0);
    EXPECT_EQ(callback->eventId, 404);
    EXPECT_EQ(callback->result, 0);
    EXPECT_EQ(callback->json,
              "{\"int32_ret\":0,\"uint32_next_timestamp\":1700,\"uint64_random\":18446744073709551615}\n");

    std::list<uint64_t> none;
    // An empty target list is accepted and sent as a request without targets.
    ASSERT_TRUE(job->SendC2Cdata(0, none, "x", callback.get()));
    // ParseFromString clears req first, so the two targets of the first request cannot linger
    // here.
    ASSERT_TRUE(req.ParseFromString(BodyText(processor, 1)));
    EXPECT_EQ(req.msg_c2c_signal_transfer_req().rpt_uint64_dst_uin_size(), 0);
    // answer still points into res, so the change shows in the next serialization; the other
    // fields stay as they were.
    answer->clear_uint64_value4();
    processor.Answer(1, ToBytes(res.SerializeAsString()), 0);
    EXPECT_EQ(callback->result, -1) << "field 4 is required";
    EXPECT_EQ(callback->retCode, 1);
    EXPECT_TRUE(callback->json.empty());
}

// Sends through two jobs on one processor, so index 0 is the audio route request and index 1 the
// room sharing request.
TEST(PBRoomCmdsTest, AudioRouteListsAndRoomSharing) {
    CmdProcessor processor;
    auto route = BoundJob<Cs0x187_0x188::CCsCmdJob>(&processor);
    tagBlackListAction action;
    action.uint64_src_account = 1;
    action.cover_flag = 2;
    // One user has flag 1 and the other flag 0, to show below that a zero flag is written too.
    action.recv_list = {{10, 1}, {11, 0}};
    action.uint32_send_all_flag = 1;
    ASSERT_TRUE(route->ChangeBlackList(action, nullptr));
    auto share = BoundJob<Cs0x209_0x20A::CCsCmdJob>(&processor);
    tagReqRoomConnAction conn;
    conn.dwRoomID = 77;
    conn.u64Uin = 88;
    // The explicit length 2 is needed: built from the literal alone, the string would end at its
    // leading zero byte and be empty.
    conn.strAuth = std::string("\0\1", 2);
    ASSERT_TRUE(share->StartRoomSharing(conn, nullptr));

    pb::GroupVideoBodyReq req;
    ASSERT_TRUE(req.ParseFromString(BodyText(processor, 0)));
    const pb::C2SAudioBanOrOnReq& ban = req.msg_c2s_audio_ban_or_on_req();
    ASSERT_EQ(ban.rpt_msg_recv_list_size(), 2);
    EXPECT_EQ(ban.rpt_msg_recv_list(1).uint64_uin(), 11u);
    EXPECT_TRUE(ban.rpt_msg_recv_list(1).has_uint32_flag());
    EXPECT_FALSE(ban.rpt_msg_recv_list(0).has_uint32_value3());
    EXPECT_EQ(ban.rpt_msg_send_list_size(), 0);
    // The test never assigned these two, yet the encoder writes them.
    EXPECT_TRUE(ban.has_uint32_opr_all() && ban.has_uint32_send_flag());
    EXPECT_EQ(ban.uint32_send_all_flag(), 1u);
    ASSERT_TRUE(req.ParseFromString(BodyText(processor, 1)));
    EXPECT_EQ(req.msg_conn_room_req().uint32_dst_room_id(), 77u);
    EXPECT_EQ(req.msg_conn_room_req().uint64_dst_uin(), 88u);
    EXPECT_EQ(req.msg_conn_room_req().bytes_dst_auth().size(), 2u);
}

// Records each installed table in place of the real parameters. It reads rows[0], so a call with
// no rows would be invalid here.
class FakeInsideParam : public CAVGInsideParam {
public:
    void SetSkipInfoTable(tagUDTSkipInfo* rows, uint32_t count, int kind) override {
        tables.push_back({kind, static_cast<int>(count), rows[0].DataLen});
    }
    struct Table {
        int kind, count;
        uint32_t firstLen;
    };
    std::vector<Table> tables;
};

class AbilityCallback : public IAVGChangeAVAbilityCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataReply*) override { results.push_back(result); }
    std::vector<int> results;
};

// Answers two requests with the same body, once with code 3 and once with 0, so only the result
// code decides whether the table is installed.
TEST(PBRoomCmdsTest, ChangeAbilityInstallsOnlyPresentSkipTablesOnSuccess) {
    FakeInsideParam inside;
    CAVGInsideParam::SetInstance(&inside);
    CmdProcessor processor;
    auto job = BoundJob<Cs0x1B9_0x1BA::CCsCmdJob>(&processor);
    auto callback = Make<AbilityCallback>();
    // A null option is refused before anything reaches the connection.
    EXPECT_FALSE(job->ChangeAVAbility(nullptr, callback.get()));
    EXPECT_TRUE(processor.sent.empty());

    auto option = MakeRecord<tagAVGAbilityOption>();
    option->limitGeneral.strOS = "Linux6.1.0";
    ASSERT_TRUE(job->ChangeAVAbility(option.get(), callback.get()));
    pb::GroupVideoBodyReq req;
    ASSERT_TRUE(req.ParseFromString(BodyText(processor, 0)));
    // The system name was given as Linux6.1.0, so the request carries it in lower case.
    EXPECT_EQ(req.msg_change_ability_req().msg_ability_option().msg_general_limit().str_os(), "linux6.1.0");

    pb::GroupVideoBodyRes res;
    pb::AbilityOptionRes* ability = res.mutable_msg_change_ability_res()->mutable_msg_ability_option_res();
    // Three rows go into one table only; the answer gets no rows for the microphone table.
    for (uint32_t len : {40u, 80u, 120u}) ability->add_rpt_msg_udt_skip_table()->set_uint32_data_len(len);
    processor.Answer(0, ToBytes(res.SerializeAsString()), 3);
    EXPECT_TRUE(inside.tables.empty()) << "a refusing reply installs nothing";

    ASSERT_TRUE(job->ChangeAVAbility(option.get(), callback.get()));
    processor.Answer(1, ToBytes(res.SerializeAsString()), 0);
    ASSERT_EQ(inside.tables.size(), 1u) << "the empty microphone table is not installed";
    EXPECT_EQ(inside.tables[0].kind, 0);
    // All three rows arrive in one call, with the first row (40) in front.
    EXPECT_EQ(inside.tables[0].count, 3);
    EXPECT_EQ(inside.tables[0].firstLen, 40u);
    // The refusal still reached the callback with -1, although it installed nothing.
    EXPECT_EQ(callback->results, (std::vector<int>{-1, 0}));
    // inside is a local object, so it must stop being the shared instance before the test ends.
    CAVGInsideParam::SetInstance(nullptr);
}

}  // namespace
}  // namespace korvane::av
