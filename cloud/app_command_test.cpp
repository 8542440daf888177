/*
 * Checks how command packets are built and parsed, and how an enter-room job retries, accepts
 * answers, redirects and gives up. The job tests run without a network or real time: FakeNetwork
 * stores the encoded body and callback of each send, and FakeTimer only notes that it was armed. A
 * test answers or fails a stored callback, then polls the main-thread queue, and only that poll
 * brings the result to RecordingEnter. FireTimer stands for the passing of time and triggers the
 * next try. The last test uses the real timer with a started worker schedule.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include "cloud/app_network.h"
#include "cloud/av_multi_app_logic.h"
#include "cloud/cloud_test_util.h"
#include "cloud/cs_cmd_0x01_0x02.h"
#include "runtime/sdk/av_task_schedule.h"

namespace korvane::av::multi::app {
namespace {

using CsCmd0x01_0x02::Job;
using korvane::av::testing::FakeContextInfo;
using korvane::av::testing::RecordingReport;

// Room data with fixed values. Only the three strings at the end can be varied by a test, and the
// setters ignore their input, so nothing the code under test writes back changes later requests.
class FakeRoomInfo : public AVRoomMultiInfo {
public:
    // Wider than one byte on purpose of the check in RequestFields, where field 4 carries just the
    // low byte, 0x07.
    uint32_t GetBussType() override { return 0x107; }
    uint32_t GetRelationType() override { return 6; }
    std::string GetRelationId() override { return relationId; }
    uint64_t GetAuthBits() override { return 0xFFFFFFFFFFFFFFFFull; }
    std::string GetAuthBuffer() override { return ticket; }
    // Four different bytes, so a wrong byte order shows up in the packet check.
    uint32_t GetRoomId() override { return 0x01020304; }
    std::string GetRoomKey() override { return roomKey; }
    bool IsForceUseRawHttp() override { return false; }
    void SetRelationId(const std::string&) override {}
    void SetAuthBits(uint64_t) override {}
    void SetAuthBuffer(const std::string&) override {}
    int GetRoomType() override { return 1; }
    void SetRoomType(int) override {}
    void SetRoomId(uint32_t) override {}
    void SetRoomKey(const tag_bi_buf*) override {}
    std::vector<RoomServerInfo> GetServerInfoList() override { return {}; }
    void SetServerInfoList(const RoomServerInfo*, unsigned) override {}
    uint32_t GetEnterRoomTime() override { return 0; }
    void SetEnterRoomTime(uint32_t) override {}
    uint32_t GetExitRoomTime() override { return 0; }
    void SetExitRoomTime(uint32_t) override {}
    bool IsConnected() override { return false; }
    void SetIsConnected(bool) override {}
    uint32_t GetConnectErrorCode() override { return 0; }
    void SetConnectErrorCode(uint32_t) override {}
    uint32_t GetExitResult() override { return 0; }
    void SetExitResult(uint32_t) override {}

    std::string relationId = "room-1";
    std::string ticket = "ticket-bytes";
    std::string roomKey = "k";
};

std::vector<uint8_t> Bytes(const CBIBuffer& b) {
    return {b.GetNativeBuf(), b.GetNativeBuf() + b.GetSize()};
}

// A minimal command: its body is one byte.
struct OneByteRequest : public CsCmdRequest {
    OneByteRequest() : CsCmdRequest(1) {}
};
class OneByteCodec : public CBICmdCodecBase<OneByteRequest, CsCmdResponse> {
protected:
    void SetCodeStruct() override { PutU8(0xEE); }
    CsCmdResponse* CreateReply(OneByteRequest*) override { return new CsCmdResponse(2); }
};

TEST(AppPacketTest, RequestHeadLayoutAndSequence) {
    FakeContextInfo context(1400000001, "10086", 0x1122334455667788ull);
    AVScopePtr<FakeRoomInfo> info;
    info.Attach(new FakeRoomInfo);
    info->roomKey = "";
    AVScopePtr<NetworkImpl> network;
    network.Attach(new NetworkImpl(info.get()));
    CScopePtr<OneByteRequest> request = MakeRecord<OneByteRequest>();
    OneByteCodec codec;
    CBIBuffer packet;
    ASSERT_TRUE(network->BuildPacket(request.get(), &codec, packet));
    // 26 bytes in all: the sequence is at 4-5, the context's 64-bit number at 12-19, the key
    // length at 20, the room id at 21-24 and the one-byte body at 25. Numbers are big-endian.
    const std::vector<uint8_t> expected = {0x00, 0x00, 0x01, 0xCE, 0x00, 0x01, 0,    0,    0,    0,
                                           0x00, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88,
                                           0x00,                    // empty room key
                                           0x01, 0x02, 0x03, 0x04,  // room id at 21
                                           0xEE};
    EXPECT_EQ(Bytes(packet), expected);
    // A resend keeps its sequence; a new request takes the next one.
    ASSERT_TRUE(network->BuildPacket(request.get(), &codec, packet));
    // Byte 5 is the low byte of the sequence, which is enough to compare values below 256.
    EXPECT_EQ(Bytes(packet)[5], 1);
    CScopePtr<OneByteRequest> second = MakeRecord<OneByteRequest>();
    ASSERT_TRUE(network->BuildPacket(second.get(), &codec, packet));
    EXPECT_EQ(Bytes(packet)[5], 2);
    // Sequence 2 was the last one taken. The loop runs 65533 times and takes 3 to 65535, so the
    // next call has to wrap.
    for (int i = 2; i < 65535; ++i) network->NewSequence();
    EXPECT_EQ(network->NewSequence(), 1) << "after 65535 comes 1, never 0";

    info->roomKey = std::string(3, 'x');
    CScopePtr<OneByteRequest> keyed = MakeRecord<OneByteRequest>();
    ASSERT_TRUE(network->BuildPacket(keyed.get(), &codec, packet));
    // The key follows its length byte, so three key bytes at 21-23 push the room id from 21 to 24.
    EXPECT_EQ(Bytes(packet)[20], 3);
    EXPECT_EQ(Bytes(packet)[24], 0x01);
    // A key whose length does not fit the length byte is refused, not sent truncated.
    info->roomKey = std::string(256, 'x');
    // 255 is the longest key that one length byte can describe; 256 would be written as 0.
    EXPECT_FALSE(network->BuildPacket(keyed.get(), &codec, packet));
    EXPECT_FALSE(network->BuildPacket(nullptr, &codec, packet));
}

// Builds an answer: 12 fixed bytes, the result in 4 big-endian bytes, the text length in 2, then
// the text and the body. The head without text is 18 bytes, and result 5 becomes 0 0 0 5.
std::vector<uint8_t> AnswerPacket(uint32_t result, const std::string& text,
                                  const std::vector<uint8_t>& body) {
    std::vector<uint8_t> p = {0, 0, 0x01, 0xCE, 0, 1, 0, 0, 0, 0, 0, 2};
    for (int shift = 24; shift >= 0; shift -= 8) p.push_back(static_cast<uint8_t>(result >> shift));
    p.push_back(static_cast<uint8_t>(text.size() >> 8));
    p.push_back(static_cast<uint8_t>(text.size()));
    p.insert(p.end(), text.begin(), text.end());
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// A 0x02 body: signature, four skipped fields, the servers and the tail word.
std::vector<uint8_t> AnswerBody(const std::vector<std::array<uint8_t, 7>>& servers) {
    // The leading 3 is the signature's length and the last byte of this row is the server count.
    // Each server adds 7 bytes, so two servers make 11 + 14 + 4 = 29 bytes.
    std::vector<uint8_t> b = {3, 's', 'i', 'g', 9, 9, 0, 0, 0, 0, static_cast<uint8_t>(servers.size())};
    for (const auto& s : servers) b.insert(b.end(), s.begin(), s.end());
    b.insert(b.end(), {0, 0, 0, 0});
    return b;
}

// An answer whose 3-byte error text is cut after its first byte.
std::vector<uint8_t> TextCutShort() {
    std::vector<uint8_t> p = AnswerPacket(0, "abc", {});
    // 18 head bytes plus the first text byte; the declared text length of 3 now points past the
    // end.
    p.resize(19);
    return p;
}

TEST(AppPacketTest, AnswerHeadParsing) {
    CsCmdPacketCodec codec;
    // Covers a text with a body, neither of them, a text cut short, and 15 bytes, which is less
    // than the 18-byte head.
    struct Case {
        std::vector<uint8_t> bytes;
        bool ok;
        size_t body;
    } cases[] = {
        {AnswerPacket(5, "err", {1, 2}), true, 2},
        {AnswerPacket(0, "", {}), true, 0},
        {TextCutShort(), false, 0},
        {std::vector<uint8_t>(15, 0), false, 0},
    };
    for (const Case& c : cases) {
        // Starts as null so that Attach has a defined value when decoding is refused. It is
        // attached before the checks, so the reply is released whatever they find.
        CsCmdPacketResponse* raw = nullptr;
        const bool ok =
            codec.DecodeBuffer(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &raw, nullptr);
        CScopePtr<CsCmdPacketResponse> reply;
        reply.Attach(raw);
        EXPECT_EQ(ok, c.ok);
        if (ok) {
            EXPECT_EQ(reply->body.size, c.body);
        }
    }
}

// Records every send and keeps its callback so the test can answer it, or answers at once.
class FakeNetwork : public Network {
public:
    // One send as it looked at that moment. The callback is held by a counted pointer, so a test
    // can answer it long after the request call has returned.
    struct Send {
        unsigned attempt;
        uint16_t seq;
        uint32_t reqIndex;
        std::vector<uint8_t> body;
        AVScopePtr<MultiVideoCsCmdCallback> callback;
    };
    void AppCsCmdRequest(CsCmdRequest* request, CBICmdCodec* codec, MultiVideoCsCmdCallback* callback,
                         unsigned attempt, bool) override {
        // Sets a sequence only where none is set yet, so a repeated 77 shows that the sequence
        // stayed with the request between tries.
        if (request->wSeq == 0) request->wSeq = 77;
        CBIBuffer body;
        // Encoded right away, because the job changes the request between tries: its index goes up
        // by one.
        codec->CodeST(request, body);
        // The cast is unchecked, so this fake may only be given requests of the type
        // CsCmd0x01_0x02::Request.
        sends.push_back({attempt, request->wSeq, static_cast<CsCmd0x01_0x02::Request*>(request)->dwReqIndex,
                         Bytes(body), callback});
        // Runs after the send is stored and still inside the request call, which lets a test
        // produce a failure before the sender has returned.
        if (answer_inline) answer_inline(callback);
    }
    void InfoCsCmdRequest(CsCmdRequest*, CBICmdCodec*, MultiVideoCsCmdCallback*) override {}
    std::vector<Send> sends;
    std::function<void(MultiVideoCsCmdCallback*)> answer_inline;
};

// Records the intervals armed; the test fires it.
struct FakeTimer : CsCmdJobTimer {
    // Kept apart from the timer: the job owns the FakeTimer, while the fixture owns this state and
    // can read it after the timer is gone.
    struct State {
        std::vector<uint32_t> armed;
        bool pending = false;
        std::function<void()> fire;
    };
    explicit FakeTimer(State* s) : state(s) {}
    void Arm(uint32_t ms) override {
        // Intervals are added and never removed, so armed is the full history; Kill clears only
        // pending.
        state->armed.push_back(ms);
        state->pending = true;
    }
    void Kill() override { state->pending = false; }
    State* state;
};

class RecordingEnter : public EnterRoomCallback {
public:
    // Copies the signature and the servers, so the checks made after the poll do not depend on how
    // long the passed pointers stay valid.
    void OnSuccess(int result, tag_bi_buf* signature, RoomServerInfo* list, unsigned count) override {
        ++successes;
        last_result = result;
        sig.assign(signature->data, signature->data + signature->size);
        servers.assign(list, list + count);
    }
    void OnError(int code, const std::string& info) override {
        ++errors;
        last_code = code;
        last_text = info;
    }
    int successes = 0, errors = 0, last_result = -1, last_code = 0;
    std::string last_text;
    std::vector<uint8_t> sig;
    std::vector<RoomServerInfo> servers;
};

class EnterJobTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        // Runs tasks that an earlier test may have left in the shared queue, so that they do not
        // fall into this one.
        MainThreadHelp::GetInstance()->Poll();
        info.Attach(new FakeRoomInfo);
        network.Attach(new FakeNetwork);
        callback.Attach(new RecordingEnter);
        logic.Attach(new AVMultiAppLogicImpl(info.get(), network.get(), Factory()));
    }
    // Each job gets its own timer; `timer` is the newest one.
    CsCmdJobTimerFactory Factory() {
        // FakeTimer keeps a raw pointer to its state. The states are held through unique_ptr so
        // that their addresses stay the same when the vector grows.
        return [this](std::function<void()> fire) {
            states.push_back(std::make_unique<FakeTimer::State>());
            states.back()->fire = std::move(fire);
            return std::make_unique<FakeTimer>(states.back().get());
        };
    }
    FakeTimer::State& Timer() { return *states.back(); }
    // Fires the timer when it is armed; the time it stands for advances by the armed interval.
    bool FireTimer() {
        FakeTimer::State& timer = Timer();
        if (!timer.pending) return false;
        // Cleared before fire() runs, because firing may arm the timer again and that must stay
        // visible. An unarmed timer returns false, which ends loops such as while (FireTimer()).
        timer.pending = false;
        now_ms += timer.armed.back();
        timer.fire();
        return true;
    }
    static void Fail(MultiVideoCsCmdCallback* cb, int code) {
        cb->OnError(code, "fail " + std::to_string(code));
    }
    // Wraps the raw bytes in a buffer and hands them over as a successful transfer; whether they
    // are a usable answer is left to the job.
    static void Answer(MultiVideoCsCmdCallback* cb, const std::vector<uint8_t>& packet) {
        CBIBuffer payload;
        payload.CopyFrom(packet.data(), static_cast<uint32_t>(packet.size()));
        cb->OnSuccess(payload);
    }

    FakeContextInfo context{1400000001, "10086", 10086};
    RecordingReport report;
    AVScopePtr<FakeRoomInfo> info;
    AVScopePtr<FakeNetwork> network;
    AVScopePtr<RecordingEnter> callback;
    AVScopePtr<AVMultiAppLogicImpl> logic;
    std::vector<std::unique_ptr<FakeTimer::State>> states;
    uint32_t now_ms = 0;
};

TEST_F(EnterJobTest, ThreeFailedTriesEndInOneErrorWithTheLastCode) {
    std::vector<uint32_t> send_times;
    // Fails the tries with 7001, 7002 and 7003, so the code that is finally reported tells which
    // try it came from.
    network->answer_inline = [&](MultiVideoCsCmdCallback* cb) {
        send_times.push_back(now_ms);
        // Fails inside the send call: it must wait for the next poll.
        Fail(cb, 7000 + static_cast<int>(send_times.size()));
        // The failure has been raised but not polled yet, so nothing may have reached the caller.
        EXPECT_EQ(callback->errors, 0);
    };
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    MainThreadHelp::GetInstance()->Poll();
    while (FireTimer()) MainThreadHelp::GetInstance()->Poll();
    // A failure does not cause an early retry; the next send waits for the timer. The first goes
    // out at 0, the second after 6500 ms, the third after 6500 more.
    EXPECT_EQ(send_times, (std::vector<uint32_t>{0, 6500, 13000}));
    ASSERT_EQ(network->sends.size(), 3u);
    for (unsigned i = 0; i < 3; ++i) {
        EXPECT_EQ(network->sends[i].attempt, i + 1);
        EXPECT_EQ(network->sends[i].seq, 77) << "every try carries the same sequence";
    }
    // Unlike the sequence, the request index changes with each try.
    EXPECT_EQ(network->sends[1].reqIndex, network->sends[0].reqIndex + 1);
    // Two intervals for three tries: the last one arms no timer, so its failure ends the job.
    EXPECT_EQ(Timer().armed, (std::vector<uint32_t>{6500, 6500}));
    EXPECT_EQ(callback->errors, 1);
    EXPECT_EQ(callback->last_code, 7003);
    EXPECT_EQ(callback->last_text, "fail 7003");
    EXPECT_EQ(callback->successes, 0);
    EXPECT_EQ(std::get<1>(report.Nodes().at(0)), 10100u);
}

TEST_F(EnterJobTest, SuccessAfterTheSecondTryWasSentIsReportedOnce) {
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    ASSERT_TRUE(FireTimer());
    ASSERT_EQ(network->sends.size(), 2u);
    // Four address bytes, a big-endian port and a flag byte: 0x1F90 is 8080. The flag byte 0x81
    // sets both isTcp and isOc, while 0x00 below sets neither.
    const std::array<uint8_t, 7> server = {10, 0, 0, 1, 0x1F, 0x90, 0x81};
    const std::array<uint8_t, 7> udp = {10, 0, 0, 2, 0x00, 0x50, 0x00};
    // Answers the first send although the second is already out; an earlier try's answer still
    // counts.
    Answer(network->sends[0].callback.get(), AnswerPacket(9, "", AnswerBody({server, udp})));
    MainThreadHelp::GetInstance()->Poll();
    ASSERT_EQ(callback->successes, 1);
    EXPECT_EQ(callback->last_result, 9) << "the result code is passed on, not judged";
    EXPECT_EQ(callback->sig, (std::vector<uint8_t>{'s', 'i', 'g'}));
    ASSERT_EQ(callback->servers.size(), 2u);
    // Compared byte by byte in memory, so the check holds whatever the byte order of the host.
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&callback->servers[0].ip);
    EXPECT_EQ(std::vector<uint8_t>(ip, ip + 4), (std::vector<uint8_t>{10, 0, 0, 1}));
    EXPECT_EQ(callback->servers[0].port, 8080);
    EXPECT_EQ(callback->servers[0].isTcp, 1);
    EXPECT_EQ(callback->servers[0].isOc, 1);
    EXPECT_EQ(callback->servers[1].isTcp, 0);
    EXPECT_EQ(callback->servers[1].isOc, 0);
    EXPECT_FALSE(Timer().pending) << "the timer is killed";
    // The job is finished, so a second good answer and a failure on the other try must both be
    // dropped.
    Answer(network->sends[1].callback.get(), AnswerPacket(0, "", AnswerBody({server})));
    Fail(network->sends[1].callback.get(), 7001);
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(callback->successes, 1);
    EXPECT_EQ(callback->errors, 0);
}

// All three tries are sent before the first reply comes in, so the job has to count the bad
// answers and report an error only when none is left that could succeed.
TEST_F(EnterJobTest, AnswersWithoutServersOrUndecodableCountAsFailures) {
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    FireTimer();
    FireTimer();
    ASSERT_EQ(network->sends.size(), 3u);
    Answer(network->sends[0].callback.get(), AnswerPacket(0, "", AnswerBody({})));
    // Three bytes are shorter than the head, so decoding fails; the answers around it decode but
    // list no servers.
    Answer(network->sends[1].callback.get(), {1, 2, 3});
    Answer(network->sends[2].callback.get(), AnswerPacket(0, "", AnswerBody({})));
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(callback->errors, 1);
    EXPECT_EQ(callback->last_code, 0);
    EXPECT_EQ(callback->last_text, "server response error");

    // Two failures then a success: the success wins.
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    FireTimer();
    FireTimer();
    // The second cycle uses sends 3 to 5. The callback's counters carry on from the first cycle,
    // which is why one error is still expected at the end.
    Fail(network->sends[3].callback.get(), 1);
    Answer(network->sends[4].callback.get(), {9});
    Answer(network->sends[5].callback.get(), AnswerPacket(0, "", AnswerBody({{{1, 2, 3, 4, 0, 1, 1}}})));
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(callback->successes, 1);
    EXPECT_EQ(callback->errors, 1);
}

// The tagged fields of a request body: tag -> value.
std::map<uint16_t, std::vector<uint8_t>> Fields(const std::vector<uint8_t>& body, uint16_t* count) {
    std::map<uint16_t, std::vector<uint8_t>> fields;
    *count = static_cast<uint16_t>(body[6] << 8 | body[7]);
    // The field count is at bytes 6-7 and the fields start at 8, each with a 2-byte tag, a 2-byte
    // length and its value. A one-byte field 14 holding 0 is 00 0E 00 01 00, so the position moves
    // on by 5.
    size_t at = 8;
    // Starting at 0 also rejects a tag of 0, and the strict comparison rejects duplicates.
    uint16_t last = 0;
    for (uint16_t i = 0; i < *count; ++i) {
        const uint16_t tag = static_cast<uint16_t>(body[at] << 8 | body[at + 1]);
        const uint16_t len = static_cast<uint16_t>(body[at + 2] << 8 | body[at + 3]);
        EXPECT_GT(tag, last) << "ascending tag order";
        last = tag;
        fields[tag].assign(body.begin() + at + 4, body.begin() + at + 4 + len);
        at += 4 + len;
    }
    EXPECT_EQ(body.size(), at + 4) << "the request index ends the body";
    return fields;
}

TEST_F(EnterJobTest, RequestFields) {
    info->relationId = std::string(200, 'r');
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    uint16_t count = 0;
    auto fields = Fields(network->sends[0].body, &count);
    EXPECT_EQ(count, 11);
    EXPECT_EQ(network->sends[0].body[0], 0);
    EXPECT_EQ(network->sends[0].body[1], 6) << "relation type first";
    // The 200 characters of the relation id are cut to 127 instead of the request being refused.
    EXPECT_EQ(fields[36].size(), 127u);
    EXPECT_EQ(fields[4], (std::vector<uint8_t>{0x07}));
    // The application id 1400000001 is 0x53724E01, written with the high byte first.
    EXPECT_EQ(fields[11], (std::vector<uint8_t>{0x53, 0x72, 0x4E, 0x01}));
    EXPECT_EQ(fields[12], std::vector<uint8_t>(8, 0xFF));
    EXPECT_EQ(fields[14], (std::vector<uint8_t>{0}));
    EXPECT_EQ(std::string(fields[15].begin(), fields[15].end()), "ticket-bytes");
    EXPECT_EQ(fields[37], (std::vector<uint8_t>{1}));

    // No application id, no ticket: fields 11 and 15 stay out.
    FakeContextInfo no_app(0, "1", 1);
    info->ticket.clear();
    // The earlier enter is still unanswered and would block another one, so the second case starts
    // with a new logic object.
    logic.Attach(new AVMultiAppLogicImpl(info.get(), network.get(), Factory()));
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    fields = Fields(network->sends.back().body, &count);
    // The 11 fields from before, less the two that are left out.
    EXPECT_EQ(count, 9);
    EXPECT_EQ(fields.count(11), 0u);
    EXPECT_EQ(fields.count(15), 0u);

    // A switch carries its own room id, the flag in field 37 and the ticket even when empty.
    tag_bi_buf empty;
    // Accepted although the enter before it is still unanswered, unlike a second EnterRoom.
    ASSERT_TRUE(logic->SwitchRoom(empty, "other", true, callback.get()));
    fields = Fields(network->sends.back().body, &count);
    EXPECT_EQ(std::string(fields[36].begin(), fields[36].end()), "other");
    EXPECT_EQ(fields[37], (std::vector<uint8_t>{0}));
    // The field is present with length 0, whereas an enter with an empty ticket omits it.
    ASSERT_EQ(fields.count(15), 1u);
    EXPECT_TRUE(fields[15].empty());
}

// A field's length has 16 bits, so 65535 bytes is the longest ticket. The refusal comes before
// anything is sent, and the same logic object still accepts an enter afterwards.
TEST_F(EnterJobTest, OversizedTicketIsRefused) {
    info->ticket = std::string(65536, 't');
    EXPECT_FALSE(logic->EnterRoom(callback.get()));
    EXPECT_TRUE(network->sends.empty());
    info->ticket = std::string(65535, 't');
    EXPECT_TRUE(logic->EnterRoom(callback.get()));
}

TEST_F(EnterJobTest, RedirectRules) {
    tag_bi_buf ticket(reinterpret_cast<const uint8_t*>("new"), 3);
    tag_bi_buf empty;
    EXPECT_FALSE(logic->Redirect(ticket, callback.get())) << "no job yet";
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    EXPECT_FALSE(logic->Redirect(ticket, callback.get())) << "a send is outstanding";
    EXPECT_FALSE(logic->EnterRoom(callback.get())) << "a send is outstanding";
    EXPECT_TRUE(logic->CurrentJob()->GetRequest().HasField(12));
    // Once the failure has been delivered by the poll, no send is outstanding and a redirect
    // becomes possible.
    Fail(network->sends[0].callback.get(), 1);
    MainThreadHelp::GetInstance()->Poll();
    // Refused for the empty ticket, yet the call still changes the job's request: fields 12 and 15
    // are gone afterwards, as the next two checks show.
    EXPECT_FALSE(logic->Redirect(empty, callback.get()));
    EXPECT_FALSE(logic->CurrentJob()->GetRequest().HasField(12));
    EXPECT_FALSE(logic->CurrentJob()->GetRequest().HasField(15));
    ASSERT_TRUE(logic->Redirect(ticket, callback.get()));
    uint16_t count = 0;
    auto fields = Fields(network->sends.back().body, &count);
    // Field 14 is 2 for a redirect and 0 for a plain enter.
    EXPECT_EQ(fields[14], (std::vector<uint8_t>{2}));
    EXPECT_EQ(std::string(fields[15].begin(), fields[15].end()), "new");
    EXPECT_EQ(fields.count(12), 0u);
    EXPECT_EQ(network->sends.back().attempt, 1u) << "a redirect starts a new cycle";
    EXPECT_FALSE(logic->ChangeAuthority(1, ticket, nullptr));
}

TEST_F(EnterJobTest, ReplacedJobDropsItsLateAnswers) {
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    // A counted copy, so the first job's callback stays usable after the job has been replaced.
    auto first = network->sends[0].callback;
    // Without this failure the send would still be outstanding and the second EnterRoom would be
    // refused.
    Fail(first.get(), 1);
    MainThreadHelp::GetInstance()->Poll();
    AVScopePtr<RecordingEnter> second;
    second.Attach(new RecordingEnter);
    ASSERT_TRUE(logic->EnterRoom(second.get()));
    // A complete answer that would count as a success for a live job, so only the replacement can
    // be the reason that neither callback hears of it.
    Answer(first.get(), AnswerPacket(0, "", AnswerBody({{{1, 2, 3, 4, 0, 1, 1}}})));
    MainThreadHelp::GetInstance()->Poll();
    EXPECT_EQ(callback->successes + callback->errors, 0);
    EXPECT_EQ(second->successes, 0);
}

TEST_F(EnterJobTest, TicketAndRoomKeyNeverReachTheLog) {
    korvane::av::testing::SdkLogCapture log;
    // Both values and the redirect ticket below contain the word SECRET, so one search covers all
    // three.
    info->ticket = "SECRET-TICKET-42";
    info->roomKey = "SECRET-KEY-42";
    ASSERT_TRUE(logic->EnterRoom(callback.get()));
    Fail(network->sends[0].callback.get(), 7001);
    MainThreadHelp::GetInstance()->Poll();
    tag_bi_buf ticket(reinterpret_cast<const uint8_t*>("SECRET-TICKET-43"), 16);
    ASSERT_TRUE(logic->Redirect(ticket, callback.get()));
    const std::string text = log.Text();
    // Has to come first in meaning: on an empty capture the search for SECRET would find nothing
    // and prove nothing.
    EXPECT_NE(text.find("[enterroom req] req times:1"), std::string::npos) << "the log is captured";
    EXPECT_EQ(text.find("SECRET"), std::string::npos);
}

TEST(JobTimerTest, FiresOnceOnTheMainThreadAndNotAfterKillOrDestruction) {
    MainThreadHelp::GetInstance()->Init();
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
    worker->StartTask();
    std::vector<uint32_t> fired;
    // Stores the thread id of each firing. The callback runs on the main thread, which is the one
    // polling here, so the vector needs no lock.
    auto timer = MakeMainThreadJobTimer([&] { fired.push_back(CurrentThreadId()); });
    timer->Arm(20);
    ASSERT_TRUE(korvane::av::testing::PollUntil([&] { return fired.size() == 1; }));
    EXPECT_EQ(fired[0], MainThreadHelp::GetInstance()->GetMainThreadId());
    // The condition is never true, so this just keeps polling until the limit, long enough for a
    // repeated 20 ms firing to show up.
    korvane::av::testing::PollUntil([] { return false; }, 100);
    EXPECT_EQ(fired.size(), 1u) << "one-shot";

    timer->Arm(20);
    timer->Kill();
    // Arming again after Kill has to work, and the killed 20 ms interval must not add a firing of
    // its own.
    timer->Arm(30);
    ASSERT_TRUE(korvane::av::testing::PollUntil([&] { return fired.size() == 2; }));
    timer->Arm(10000);
    timer->Kill();
    korvane::av::testing::PollUntil([] { return false; }, 100);
    EXPECT_EQ(fired.size(), 2u);

    // A firing already on its way when the timer goes does nothing.
    timer->Arm(10);
    // Sleeps without polling, so the 10 ms interval runs out while its callback cannot run yet.
    // The timer is then destroyed before the next poll, which must not call into it.
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    timer.reset();
    korvane::av::testing::PollUntil([] { return false; }, 100);
    EXPECT_EQ(fired.size(), 2u);
}

}  // namespace
}  // namespace korvane::av::multi::app
