/*
 * Checks how server pushes travel from a received packet to the room logic, and which
 * acknowledgements go back. Each test builds a packet by hand, gives it to a push handler, a codec
 * or DispatchScPBPush, then looks at what a recording sink received and at the acks collected by
 * the CmdProcessor double. The handlers are given their processor and sink before the first push.
 * The acks pile up in arrival order over a whole test, so the expected counts include those of
 * earlier steps.
 */
#include <gtest/gtest.h>

#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/room_cmd_test_util.h"
#include "room/protocol/sc_0x23_0x24.h"
#include "room/protocol/sc_binary_pushes.h"
#include "room/protocol/sc_pb_push_dispatch.h"
#include "room/protocol/sc_pb_pushes.h"
#include "room/session/avg_env_param.h"

namespace korvane::av {
namespace {

using testing::Bytes;
using testing::CmdProcessor;
using testing::Make;
namespace pb = im::groupvideo::access;

// Copies the bytes of each frame, so that later comparisons do not depend on the handler's buffer.
class MergeSink : public Sc0x23_0x24::IMergePacketSink {
public:
    void OnNotify(const uint8_t* data, uint32_t len) override { frames.emplace_back(data, data + len); }
    std::vector<Bytes> frames;
};

class NetStateSink : public Sc0x2D_0x2E::IUserNetStateSink {
public:
    void OnNotify(bi_array* states) override {
        // A null array is recorded as -1, which keeps it apart from an array without entries.
        ++calls;
        count = states ? states->get_size() : -1;
    }
    int calls = 0;
    int count = 0;
};

class KickOutSink : public Sc0x62_0x63::IServerKickOutSink {
public:
    void OnNotify(uint8_t clientType) override { types.push_back(clientType); }
    std::vector<uint8_t> types;
};

// Fills in only the command and the body; the frame codec is bypassed, so the tests start at the
// handler.
CScopePtr<tagScPushPacketRecv> Push(uint16_t cmd, const Bytes& body) {
    auto push = MakeRecord<tagScPushPacketRecv>();
    push->wCmd = cmd;
    push->body.assign(body.data(), static_cast<int>(body.size()));
    return push;
}

// A 0x23 part: sequence, count, index (from 1), then the part's bytes.
CScopePtr<tagScPushPacketRecv> Part(uint32_t seq, uint16_t count, uint16_t index, const Bytes& bytes) {
    // All numbers are big-endian: sequence 7, count 3, index 2 and the byte 0x22 give 00 00 00 07
    // 00 03 00 02 00 01 22. The length has 16 bits, so a part must stay below 65536 bytes.
    Bytes body = {uint8_t(seq >> 24),         uint8_t(seq >> 16),   uint8_t(seq >> 8),   uint8_t(seq),
                  uint8_t(count >> 8),        uint8_t(count),       uint8_t(index >> 8), uint8_t(index),
                  uint8_t(bytes.size() >> 8), uint8_t(bytes.size())};
    body.insert(body.end(), bytes.begin(), bytes.end());
    return Push(0x23, body);
}

// Each fixture has its own handler, sink and processor, so a test can use several without mixing
// their pending packets or acks.
struct MergeFixture {
    MergeFixture() {
        handler->SetCsProcessor(processor.get());
        handler->SetSink(sink.get());
    }
    AVScopePtr<CmdProcessor> processor = Make<CmdProcessor>();
    AVScopePtr<Sc0x23_0x24::CScPushHandler> handler = Make<Sc0x23_0x24::CScPushHandler>();
    AVScopePtr<MergeSink> sink = Make<MergeSink>();
};

TEST(MergedPacketTest, PartsOutOfOrderAreDeliveredOnceInIndexOrder) {
    MergeFixture f;
    EXPECT_TRUE(f.handler->RecvScPush(Part(7, 3, 2, {0x22}).get()));
    EXPECT_TRUE(f.handler->RecvScPush(Part(7, 3, 1, {0x11, 0x11}).get()));
    EXPECT_TRUE(f.handler->RecvScPush(Part(7, 3, 2, {0x2A}).get())) << "a repeated part replaces the first";
    // Three parts have come in, but they cover only indexes 1 and 2, so the packet is still
    // incomplete.
    EXPECT_TRUE(f.sink->frames.empty());
    EXPECT_TRUE(f.handler->RecvScPush(Part(7, 3, 3, {0x33}).get()));
    ASSERT_EQ(f.sink->frames.size(), 1u);
    EXPECT_EQ(f.sink->frames[0], (Bytes{0x11, 0x11, 0x2A, 0x33}));
    EXPECT_EQ(f.handler->PendingCount(), 0u);
    // Every part was acknowledged with its sequence and index and a zero.
    ASSERT_EQ(f.processor->acks.size(), 4u);
    EXPECT_EQ(f.processor->acks[0].cmd, 0x24);
    // Acks follow the order of arrival: the first part to come in had index 2, the fourth index 3.
    EXPECT_EQ(f.processor->acks[0].body, (Bytes{0, 0, 0, 7, 0, 2, 0, 0, 0, 0}));
    EXPECT_EQ(f.processor->acks[3].body, (Bytes{0, 0, 0, 7, 0, 3, 0, 0, 0, 0}));
    // A late repeat of a delivered packet starts a new one rather than delivering twice.
    EXPECT_TRUE(f.handler->RecvScPush(Part(7, 3, 3, {0x33}).get()));
    // The repeat is one part of three again, so the sink still has a single frame.
    EXPECT_EQ(f.sink->frames.size(), 1u);
}

TEST(MergedPacketTest, InterleavedSequencesCompleteApartAndAOnePartPacketAtOnce) {
    MergeFixture f;
    f.handler->RecvScPush(Part(1, 2, 1, {0xA1}).get());
    f.handler->RecvScPush(Part(2, 2, 2, {0xB2}).get());
    f.handler->RecvScPush(Part(3, 1, 1, {0xC1}).get());
    // Sequence 3 was complete with its only part and left nothing behind; 1 and 2 each wait for
    // their other half.
    EXPECT_EQ(f.handler->PendingCount(), 2u);
    f.handler->RecvScPush(Part(2, 2, 1, {0xB1}).get());
    f.handler->RecvScPush(Part(1, 2, 2, {0xA2}).get());
    // Frames come in the order of completion, 3, 2, 1, and not in the order in which the sequences
    // began.
    EXPECT_EQ(f.sink->frames, (std::vector<Bytes>{{0xC1}, {0xB1, 0xB2}, {0xA1, 0xA2}}));
    EXPECT_EQ(f.processor->acks.size(), 5u);
}

TEST(MergedPacketTest, RefusedAndShortPartsAndExpiry) {
    MergeFixture f;
    f.handler->RecvScPush(Part(9, 3, 1, {1}).get());
    // Announcing 2 parts after 3: refused, still acknowledged.
    EXPECT_TRUE(f.handler->RecvScPush(Part(9, 2, 2, {2}).get()));
    EXPECT_EQ(f.processor->acks.size(), 2u);
    // A part shorter than its length does not decode: no acknowledgement.
    auto shortPart = Part(9, 3, 2, {1, 2, 3});
    // The length field still announces three bytes while only two are left in the body.
    shortPart->body.size -= 1;
    EXPECT_FALSE(f.handler->RecvScPush(shortPart.get()));
    EXPECT_EQ(f.processor->acks.size(), 2u);
    // Dropped at the fourth tick.
    for (int tick = 0; tick < 3; ++tick) f.handler->OnTimer(0);
    EXPECT_EQ(f.handler->PendingCount(), 1u);
    f.handler->OnTimer(0);
    // The four calls follow one another at once with the same argument, so the age is a number of
    // ticks and not elapsed time.
    EXPECT_EQ(f.handler->PendingCount(), 0u);
    // The sequence can start again.
    f.handler->RecvScPush(Part(9, 2, 1, {5}).get());
    f.handler->RecvScPush(Part(9, 2, 2, {6}).get());
    // The count of 2, refused while the three-part packet was pending, is accepted once that
    // packet has expired.
    EXPECT_EQ(f.sink->frames, (std::vector<Bytes>{{5, 6}}));
    // A gap in the indexes at the announced count (index 4 of 2) is dropped, not delivered.
    f.handler->RecvScPush(Part(10, 2, 1, {1}).get());
    f.handler->RecvScPush(Part(10, 2, 4, {4}).get());
    EXPECT_EQ(f.sink->frames.size(), 1u);
    // Two parts were held, as many as announced, but indexes 1 and 4 do not make a row from 1 to
    // 2; the whole packet goes.
    EXPECT_EQ(f.handler->PendingCount(), 0u);
}

TEST(MergedPacketTest, PendingPacketsAreCappedAndTheOldestGivesWay) {
    using Handler = Sc0x23_0x24::CScPushHandler;
    MergeFixture f;
    // Every packet stays half finished, so the last one exceeds the cap by one and sequence 1, the
    // oldest, has to go.
    for (uint32_t seq = 1; seq <= Handler::kMaxPending + 1; ++seq)
        f.handler->RecvScPush(Part(seq, 2, 1, {1}).get());
    EXPECT_EQ(f.handler->PendingCount(), Handler::kMaxPending);
    f.handler->RecvScPush(Part(1, 2, 2, {2}).get());  // its first part was dropped: starts anew
    f.handler->RecvScPush(Part(Handler::kMaxPending + 1, 2, 2, {2}).get());
    // Only the newest sequence had kept its first part; sequence 1 now holds just its second and
    // stays silent.
    EXPECT_EQ(f.sink->frames, (std::vector<Bytes>{{1, 2}}));

    // A part count above the cap is acknowledged but not kept.
    MergeFixture g;
    // True here means the part was decoded and acknowledged, not that it was stored.
    EXPECT_TRUE(g.handler->RecvScPush(Part(5, Handler::kMaxParts + 1, 1, {1}).get()));
    EXPECT_EQ(g.handler->PendingCount(), 0u);
    EXPECT_EQ(g.processor->acks.size(), 1u);

    // Large parts: the bytes held stay under the cap.
    MergeFixture h;
    const Bytes big(60000, 0x5A);
    // Offers 40 times 60000 bytes, 2400000 in all, without completing any packet, so only the byte
    // cap can limit what is held.
    for (uint32_t seq = 1; seq <= 40; ++seq) h.handler->RecvScPush(Part(seq, 3, 1, big).get());
    EXPECT_LE(h.handler->PendingBytes(), Handler::kMaxPendingBytes);
    // The lower bound shows that no more is dropped than needed: less than one further part would
    // fit under the cap.
    EXPECT_GE(h.handler->PendingBytes(), Handler::kMaxPendingBytes - big.size());
    EXPECT_LT(h.handler->PendingCount(), 40u);
    h.handler->RecvScPush(Part(40, 3, 2, big).get());
    h.handler->RecvScPush(Part(40, 3, 3, {7}).get());
    ASSERT_EQ(h.sink->frames.size(), 1u) << "the newest packet completes";
    // The frame has 120001 bytes, more than the 16-bit length of a single part could express.
    EXPECT_EQ(h.sink->frames[0].size(), 2 * big.size() + 1);
}

// The room logic processes a whole packet as if received; one that is itself a merged part would
// come straight back into the handler on the same thread.
class NestingSink : public Sc0x23_0x24::IMergePacketSink {
public:
    void OnNotify(const uint8_t* data, uint32_t len) override {
        ++calls;
        if (handler)
            nestedAccepted.push_back(handler->RecvScPush(Part(99, 1, 1, Bytes(data, data + len)).get()));
    }
    // Null turns the nesting off, and OnNotify then only counts.
    Sc0x23_0x24::CScPushHandler* handler = nullptr;
    int calls = 0;
    std::vector<bool> nestedAccepted;
};

TEST(MergedPacketTest, AMergedPacketInsideAMergedPacketIsRefused) {
    auto processor = Make<CmdProcessor>();
    auto handler = Make<Sc0x23_0x24::CScPushHandler>();
    auto sink = Make<NestingSink>();
    handler->SetCsProcessor(processor.get());
    handler->SetSink(sink.get());
    sink->handler = handler.get();
    // The packet has a single part, so the sink is called, and the nested RecvScPush made, before
    // this call returns.
    EXPECT_TRUE(handler->RecvScPush(Part(1, 1, 1, {1, 2, 3}).get()));
    // The nested part is complete by itself, as 1 of 1. Had it been delivered, OnNotify would have
    // built another one and the recursion would not end.
    EXPECT_EQ(sink->calls, 1);
    EXPECT_EQ(sink->nestedAccepted.size(), 1u) << "the nested part reached the handler once";
    EXPECT_EQ(processor->acks.size(), 1u) << "the nested part is not acknowledged";
    // The handler still reassembles what comes afterwards.
    sink->handler = nullptr;
    // The refusal holds only while a delivery is running; this part arrives after the outer call
    // has returned.
    EXPECT_TRUE(handler->RecvScPush(Part(2, 1, 1, {4}).get()));
    EXPECT_EQ(sink->calls, 2);
}

TEST(BinaryPushTest, NetStatesKickOutAndMemberChanges) {
    auto processor = Make<CmdProcessor>();
    auto netHandler = Make<Sc0x2D_0x2E::CScPushHandler>();
    auto netSink = Make<NetStateSink>();
    netHandler->SetCsProcessor(processor.get());
    netHandler->SetSink(netSink.get());
    // The body is a 16-bit count of zero and the four bytes that also close a filled list. It
    // decodes, so it is acknowledged although the sink is not called.
    EXPECT_TRUE(netHandler->RecvScPush(Push(0x2D, {0, 0, 0, 0, 0, 0}).get()));
    EXPECT_EQ(netSink->calls, 0) << "an empty list reaches nobody";
    ASSERT_EQ(processor->acks.size(), 1u);
    EXPECT_EQ(processor->acks[0].cmd, 0x2E);
    Bytes two = {0, 2};
    for (int i = 0; i < 2; ++i) {
        // Each item takes 14 bytes, so the body with two of them has 2 + 28 + 4 = 34.
        Bytes item = {0, 0, 0, 0, 0, 0, 0, uint8_t(i + 1), 0, 3, 0, 0, 0, 9};
        two.insert(two.end(), item.begin(), item.end());
    }
    two.insert(two.end(), {0, 0, 0, 0});
    EXPECT_TRUE(netHandler->RecvScPush(Push(0x2D, two).get()));
    EXPECT_EQ(netSink->calls, 1);
    EXPECT_EQ(netSink->count, 2);
    EXPECT_EQ(processor->acks.size(), 2u);

    auto kickHandler = Make<Sc0x62_0x63::CScPushHandler>();
    auto kickSink = Make<KickOutSink>();
    kickHandler->SetCsProcessor(processor.get());
    kickHandler->SetSink(kickSink.get());
    // The client type is the byte 7 after the first six; four more bytes must follow it.
    EXPECT_TRUE(kickHandler->RecvScPush(Push(0x62, {0, 0, 0, 1, 0, 2, 7, 0, 0, 0, 3}).get()));
    EXPECT_EQ(kickSink->types, std::vector<uint8_t>{7});
    // The processor is shared with the net state handler, whose two acks come first; this one is
    // at index 2.
    ASSERT_EQ(processor->acks.size(), 3u);
    EXPECT_EQ(processor->acks[2].cmd, 0x63);
    EXPECT_EQ(processor->acks[2].body, (Bytes{0, 0, 0, 0}));
    // The client type is present, but the closing four bytes are not, so the push is refused.
    EXPECT_FALSE(kickHandler->RecvScPush(Push(0x62, {0, 0, 0, 1, 0, 2, 7}).get()));

    // Member changes: an item that cannot be read fails the decode.
    Sc0x19_0x1A::CCmdCodec codec;
    // Count 1, sequence 5, change 4, id 42, a byte 1, state 2 and four closing bytes: 2 + 4 + 2 +
    // 8 + 1 + 1 + 4 = 22.
    const Bytes change = {0, 1, 0, 0, 0, 5, 0, 4, 0, 0, 0, 0, 0, 0, 0, 42, 1, 2, 0, 0, 0, 0};
    Sc0x19_0x1A::tagDataRecv* recv = nullptr;
    ASSERT_TRUE(codec.DecodeBuffer(change.data(), static_cast<uint32_t>(change.size()), &recv, nullptr));
    CScopePtr<Sc0x19_0x1A::tagDataRecv> held;
    // Takes over the reference handed out by DecodeBuffer, so the record is released when the test
    // ends, even if an ASSERT leaves early.
    held.Attach(recv);
    ASSERT_EQ(recv->vecUserInfo.size(), 1u);
    EXPECT_EQ(recv->dwSeq, 5u);
    EXPECT_EQ(recv->vecUserInfo[0].wChange, 4);
    EXPECT_EQ(recv->vecUserInfo[0].u64Uin, 42u);
    EXPECT_EQ(recv->vecUserInfo[0].cState, 2);
    // Twelve bytes end in the middle of the item's id, four bytes into its eight.
    EXPECT_FALSE(codec.DecodeBuffer(change.data(), 12, &recv, nullptr));
    if (recv) recv->Release();
}

// The room logic double: records what the pushes hand on.
class PushTarget : public IScPBPushTarget {
public:
    uint32_t GetRoomState() override { return state; }
    // Id 100 is a member in every test and serves as the valid sender of custom data.
    bool IsRoomMember(uint64_t uin) override { return uin == member || uin == 100; }
    void OnRecvQosPush(tagAudioControl* a, tagVideoControl* v, tagNetControl* n) override {
        ++qos;
        audio = a != nullptr;
        // The tests only compare this pointer with null and do not read through it.
        video = v;
        net = n != nullptr;
    }
    void OnReceiveUDTParamPb(tagNetControl* n) override { udtEnable = n->dwEnable; }
    bool HasRoomSink() override { return roomSink; }
    void OnRecvIpRedirectScPush(const std::string& ip, uint32_t type) override {
        redirects.push_back(ip + "/" + std::to_string(type));
    }
    void OnC2CDataEvent(int value, int extra, VYX_C2CDATA& data) override {
        EXPECT_EQ(value, 1);
        EXPECT_EQ(extra, 0);
        c2c.push_back(data);
    }
    // With 3 the dispatcher accepts pushes; a test sets 1 to have them dropped.
    uint32_t state = 3;
    uint64_t member = 0;
    bool roomSink = true;
    int qos = 0;
    // Audio starts as true so that false after a push proves that a null record was passed, not
    // that nothing was called.
    bool audio = true, net = false;
    tagVideoControl* video = nullptr;
    uint32_t udtEnable = 0xFFFF;
    std::vector<std::string> redirects;
    std::vector<VYX_C2CDATA> c2c;
};

// Serializes a real message, so the dispatcher has to parse the same bytes as from the wire.
CScopePtr<tagPBCmdPacket> PBPush(uint32_t cmd, const pb::GroupVideoBodyReq& body) {
    auto push = MakeRecord<tagPBCmdPacket>();
    push->dwCmd = cmd;
    push->dwSeq = 0x55;
    std::string bytes = body.SerializeAsString();
    push->body.assign(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int>(bytes.size()));
    return push;
}

class PBPushTest : public ::testing::Test {
protected:
    // Makes 77 our own id, which the custom data cases use as target and as sender.
    void SetUp() override { AVGAPI_SetSDKEnv(1, 77, 0, 0); }
    AVScopePtr<CmdProcessor> processor = Make<CmdProcessor>();
    PushTarget target;
};

TEST_F(PBPushTest, ControlPushReachesTheSinkAppliesTransportAndIsAcknowledged) {
    auto& report = testing::TwoSecondReportDouble();
    // The report double is reached by reference and may hold earlier writes; the counts below need
    // an empty start.
    report.writes.clear();
    pb::GroupVideoBodyReq body;
    body.mutable_msg_select_ability_req()
        ->mutable_msg_net_control()
        ->mutable_msg_udt_param()
        ->set_uint32_enable(0x101);
    EXPECT_TRUE(DispatchScPBPush(PBPush(0x11B, body).get(), target, processor.get()));
    EXPECT_EQ(target.qos, 1);
    EXPECT_FALSE(target.audio);
    EXPECT_EQ(target.video, nullptr);
    EXPECT_TRUE(target.net);
    EXPECT_EQ(target.udtEnable, 0x101u);
    ASSERT_EQ(processor->acks.size(), 1u);
    EXPECT_EQ(processor->acks[0].cmd, 0x11C);
    EXPECT_EQ(processor->acks[0].result, 1u);
    // The field with an empty answer: 0x22 is field 4 with wire type 2 (4 * 8 + 2), and 0x00 is
    // its length.
    EXPECT_EQ(processor->acks[0].body, (Bytes{0x22, 0x00}));
    EXPECT_EQ(report.Of(TwoSecondReport::kControlPush).size(), 1u);

    // An empty ability message: three null records, nothing for the report, still acknowledged.
    pb::GroupVideoBodyReq empty;
    // Calling the mutable accessor is enough to make the field present, so the required field 4 is
    // there without content.
    empty.mutable_msg_select_ability_req();
    EXPECT_TRUE(DispatchScPBPush(PBPush(0x11B, empty).get(), target, processor.get()));
    EXPECT_EQ(target.qos, 2);
    EXPECT_FALSE(target.net);
    EXPECT_EQ(processor->acks.size(), 2u);
    EXPECT_EQ(report.Of(TwoSecondReport::kControlPush).size(), 1u);

    // The views carry the transport switch's low byte.
    pb::GroupVideoBodyReq views;
    auto* ability = views.mutable_msg_select_ability_req();
    ability->mutable_msg_video_control()->mutable_msg_view_1();
    ability->mutable_msg_net_control()->mutable_msg_udt_param()->set_uint32_enable(0x101);
    struct ViewTarget : PushTarget {
        void OnRecvQosPush(tagAudioControl*, tagVideoControl* v, tagNetControl*) override {
            // The sentinel tells a missing view apart from the initial 0, which would mean the
            // sink was not called.
            view32 = v && v->pView1 ? v->pView1->dwValue[32] : 0xFFFFFFFF;
        }
        uint32_t view32 = 0;
    } viewTarget;
    EXPECT_TRUE(DispatchScPBPush(PBPush(0x11B, views).get(), viewTarget, processor.get()));
    // The switch 0x101 loses its high byte on the way into the view, which leaves 1.
    EXPECT_EQ(viewTarget.view32, 1u);
}

TEST_F(PBPushTest, MemberListAndRedirect) {
    pb::GroupVideoBodyReq list;
    auto* req = list.mutable_msg_s2c_push_spec_userlist_req();
    for (int i = 0; i < 3; ++i) {
        auto* account = req->add_rpt_msg_account_info();
        account->set_uint64_uin(10 + i);
        // The value needs nine bits, while the record is expected to hold only the low byte, 0xFF.
        account->set_uint32_flag(0x1FF);
        // The middle entry lacks field 3 and is skipped, yet wCount still counts it.
        if (i != 1) account->set_uint32_value3(2);
        if (i == 1) account->set_bool_conn_user(true);
    }
    auto push = PBPush(0x14F, list);
    Sc0x14F_0x150::CCmdCodec codec;
    Sc0x14F_0x150::tagDataRecv* recv = nullptr;
    ASSERT_TRUE(codec.DecodeBuffer(push->body.data, push->body.size, &recv, nullptr));
    CScopePtr<Sc0x14F_0x150::tagDataRecv> held;
    held.Attach(recv);
    EXPECT_EQ(recv->wCount, 3);
    ASSERT_EQ(recv->listUserInfo.size(), 2u);
    // Index 1 is the third entry sent, id 10 + 2, because the second was left out.
    EXPECT_EQ(recv->listUserInfo[1]->u64Uin, 12u);
    EXPECT_EQ(recv->listUserInfo[1]->flag, 0xFF);
    // Only the skipped entry had this flag set; it must not leak into the one after it.
    EXPECT_EQ(recv->listUserInfo[1]->uConnUser, 0u);
    EXPECT_TRUE(DispatchScPBPush(push.get(), target, processor.get()));
    ASSERT_EQ(processor->acks.size(), 1u);
    EXPECT_EQ(processor->acks[0].cmd, 0x150);
    // The tag takes two bytes as a varint: 0x42 + 128 = 194, which is 24 * 8 + 2, so field 24 with
    // an empty answer.
    EXPECT_EQ(processor->acks[0].body, (Bytes{0xC2, 0x01, 0x00}));

    pb::GroupVideoBodyReq redirect;
    redirect.mutable_msg_s2c_ip_redirect_req()->set_str_ip("10.0.0.1");
    EXPECT_FALSE(DispatchScPBPush(PBPush(0x31F, redirect).get(), target, processor.get()));
    EXPECT_TRUE(target.redirects.empty()) << "field 2 is required";
    EXPECT_EQ(processor->acks.size(), 1u);
    redirect.mutable_msg_s2c_ip_redirect_req()->set_uint32_redirect_type(2);
    target.roomSink = false;
    // The body is complete now, but without a room sink the push is refused and, as the count of
    // two below shows, not acknowledged.
    EXPECT_FALSE(DispatchScPBPush(PBPush(0x31F, redirect).get(), target, processor.get()));
    target.roomSink = true;
    EXPECT_TRUE(DispatchScPBPush(PBPush(0x31F, redirect).get(), target, processor.get()));
    EXPECT_EQ(target.redirects, std::vector<std::string>{"10.0.0.1/2"});
    ASSERT_EQ(processor->acks.size(), 2u);
    EXPECT_EQ(processor->acks[1].body, (Bytes{0x82, 0x01, 0x00}));
}

TEST_F(PBPushTest, CustomDataIsTakenOnlyFromAnotherMemberAndNeverAcknowledged) {
    auto c2c = [](uint32_t flag, uint64_t sender, std::vector<uint64_t> targets) {
        pb::GroupVideoBodyReq body;
        auto* req = body.mutable_msg_c2c_signal_transfer_req();
        req->set_uint32_data_flag(flag);
        req->set_uint64_src_uin(sender);
        for (uint64_t t : targets) req->add_rpt_uint64_dst_uin(t);
        req->set_uint64_send_time(1234);
        req->set_bytes_data("{}");
        return body;
    };
    // Sender 100 is a member, 555 is not, and 77 is our own id; the flag decides whether an empty
    // target list is allowed.
    const struct {
        const char* name;
        pb::GroupVideoBodyReq body;
        bool delivered;
    } cases[] = {
        {"flag 0 without targets", c2c(0, 100, {}), false},
        {"flag 0 with one target", c2c(0, 100, {77}), true},
        {"flag 1 without targets", c2c(1, 100, {}), true},
        {"a stranger", c2c(1, 555, {77}), false},
        {"ourselves", c2c(1, 77, {77}), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        target.c2c.clear();
        EXPECT_EQ(DispatchScPBPush(PBPush(0x199, c.body).get(), target, processor.get()), c.delivered);
        EXPECT_EQ(target.c2c.size(), c.delivered ? 1u : 0u);
    }
    target.c2c.clear();
    DispatchScPBPush(PBPush(0x199, c2c(0, 100, {77, 78})).get(), target, processor.get());
    ASSERT_EQ(target.c2c.size(), 1u);
    // The whole target list is handed on in order, including the id that is not ours.
    EXPECT_EQ(target.c2c[0].listDstUin, (std::list<uint64_t>{77, 78}));
    EXPECT_EQ(target.c2c[0].u64SendTime, 1234u);
    EXPECT_EQ(target.c2c[0].strData, "{}");
    // Checked after all the pushes, so it covers the delivered ones as well as the refused.
    EXPECT_TRUE(processor->acks.empty());
}

TEST_F(PBPushTest, PushesOutsideTheRoomOrOfOtherNumbersAreDropped) {
    pb::GroupVideoBodyReq body;
    body.mutable_msg_select_ability_req();
    target.state = 1;
    EXPECT_FALSE(DispatchScPBPush(PBPush(0x11B, body).get(), target, processor.get()));
    // The state is put back so that the next two pushes can fail only by their number or their
    // body.
    target.state = 3;
    EXPECT_FALSE(DispatchScPBPush(PBPush(0x11D, body).get(), target, processor.get()));
    pb::GroupVideoBodyReq wrongField;
    // This field belongs to 0x31F; under 0x11B the body parses but lacks the required field 4.
    wrongField.mutable_msg_s2c_ip_redirect_req();
    EXPECT_FALSE(DispatchScPBPush(PBPush(0x11B, wrongField).get(), target, processor.get()));
    EXPECT_EQ(target.qos, 0);
    EXPECT_TRUE(processor->acks.empty());
}

}  // namespace
}  // namespace korvane::av
