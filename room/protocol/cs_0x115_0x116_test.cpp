/*
 * Checks the hello exchange at each stage: the receive counters of CHelloInfo, the codec that
 * turns a tagHelloSend into a request, the frame around it, and the job that sends it and passes
 * the answer on. CmdProcessor takes the place of the connection: it keeps what the job sends, and
 * Answer replies to the entry at a given index. The report and quality doubles are shared through
 * accessor functions, so a test clears them just before the step whose output it reads.
 */
#include "room/protocol/cs_0x115_0x116.h"

#include <gtest/gtest.h>

#include "room/protocol/packet_coder.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/room_cmd_test_util.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/session/room_info.h"
#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

namespace pb = im::groupvideo::access;
using testing::CmdProcessor;
using testing::Make;
using testing::QualityStatistics;
using testing::QualityStatisticsNow;
using testing::SdkLogCapture;
using testing::ToBytes;
using testing::TwoSecondReportDouble;

// Only the sequence and length fields are filled, so the byte count rests on wLen and not on a
// payload.
void Receive(CHelloInfo& info, uint32_t seq, uint16_t frameLen = 40) {
    auto packet = MakeRecord<tagStreamPacket>();
    packet->dwSeq = seq;
    packet->wLen = frameLen;
    info.OnRecvStream(packet.get());
}

TEST(HelloInfoTest, ReceivedSequencesGiveSpanGapsAndExpectedPackets) {
    auto info = Make<CHelloInfo>();
    // The first sequence is stored as one less than the first packet's number, 10 - 1 = 9, so last
    // minus first is the expected count: 15 - 9 = 6, against 5 received. The step from 11 to 14 is
    // one gap of 14 - 11 - 1 = 2 packets. The late 12 neither removes that gap nor moves the last
    // sequence back, so 15 follows 14 and opens no second gap.
    for (uint32_t seq : {10u, 11u, 14u, 12u, 15u}) Receive(*info, seq);
    EXPECT_EQ(info->GetFirstSeq(), 9u);
    EXPECT_EQ(info->GetLastSeq(), 15u);
    EXPECT_EQ(info->GetRecvPackets(), 5u);
    EXPECT_EQ(info->GetRecvBytes(), 200u) << "frame length fields summed";
    EXPECT_EQ(info->CalcPacketExpectRecv(), 6u);
    info->LossGaps().ResetEx();
    EXPECT_EQ(info->LossGaps().GetSampleCount(), 1u) << "one gap, from 11 to 14";
    EXPECT_EQ(info->LossGaps().GetSampleValue(), 2u);

    info->Reset(100, 2000);
    EXPECT_EQ(info->GetBeginTime(), 100u);
    EXPECT_EQ(info->GetRecvPackets(), 0u);
    // Zero also means that no first sequence is set. Packet 1 stores 1 - 1 = 0, so packet 2 counts
    // as the first again and stores 2 - 1 = 1. The span is then 2 - 1 = 1 with 2 packets received,
    // and the larger figure is the expected count.
    Receive(*info, 1);
    EXPECT_EQ(info->GetFirstSeq(), 0u) << "sequence 1 leaves the first sequence at 0";
    Receive(*info, 2);
    EXPECT_EQ(info->GetFirstSeq(), 1u) << "so the next packet starts the span again";
    EXPECT_EQ(info->GetLastSeq(), 2u);
    EXPECT_EQ(info->CalcPacketExpectRecv(), 2u) << "the received count when larger than the span";
    info->OnRecvStream(nullptr);
    EXPECT_EQ(info->GetRecvPackets(), 2u);
}

// Runs the codec without a frame head, so the output parses directly as a body. The caller's
// record changes too: encoding attaches the compact statistics to it.
pb::LostDataUploadReq EncodeHello(tagHelloSend& send) {
    Cs0x115_0x116::CCmdCodec codec;
    CBIBuffer out;
    EXPECT_TRUE(codec.CodeST(static_cast<tag_st_obj*>(&send), out));
    pb::GroupVideoBodyReq body;
    EXPECT_TRUE(body.ParseFromArray(out.GetNativeBuf(), static_cast<int>(out.GetSize())));
    return body.msg_lost_data_upload_req();
}

TEST(HelloCodecTest, RequestFieldsCompactStatisticsAndReport) {
    SdkLogCapture log;
    auto send = MakeRecord<tagHelloSend>();
    send->dwByteCount = 1000000;
    send->cFlag = 9;
    // Equal times give no span to divide by. The expected rate matches a span of 2000 ms:
    // 1,000,000 bytes are 8,000,000 bits, which over 2 seconds make 4000 kbit/s.
    send->dwTimeBegin = 50;
    send->dwTimeEnd = 50;
    send->dwRTT = 33;
    send->dwAudioExpect = 100;
    send->dwAudioRecved = 98;
    send->wAvgLossGap = 2;
    TwoSecondReportDouble().writes.clear();
    pb::LostDataUploadReq req = EncodeHello(*send);
    EXPECT_EQ(req.uint32_rate_kbps(), 4000u);
    EXPECT_EQ(req.uint32_flag(), 9u) << "out of range, logged and sent";
    EXPECT_EQ(req.uint32_rtt(), 33u);
    EXPECT_EQ(req.uint32_value12(), 2u);
    // Presence is tested apart from value: these fields must be on the wire even when zero, while
    // the two checked after the loop must be absent.
    for (bool present : {req.has_uint32_value11(), req.has_uint32_value23(), req.has_uint32_value30(),
                         req.has_uint32_audio_bandwidth_status(), req.has_msg_audio_report_state(),
                         req.has_msg_video_report_state()})
        EXPECT_TRUE(present) << "zeros are written";
    EXPECT_FALSE(req.has_uint32_value9() || req.has_uint32_value17());
    EXPECT_EQ(log.Count("Check failed: m_pInST->cFlag <= 7"), 1);
    EXPECT_EQ(log.Count("Check failed: (uint32)m_pInST->dwTimeEnd > (uint32)m_pInST->dwTimeBegin"), 1);
    ASSERT_TRUE(send->pSimpleBodyExt) << "the codec gives the record its compact statistics";
    EXPECT_EQ(send->pSimpleBodyExt->dwRtt, 33u);
    EXPECT_EQ(send->pSimpleBodyExt->dwRecved, 98u);
    EXPECT_EQ(send->pSimpleBodyExt->dwRecvExpect, 100u);
    auto written = TwoSecondReportDouble().Of(TwoSecondReport::kHelloRequest);
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0], req.SerializeAsString());
}

TEST(HelloCodecTest, FrameHeadCarriesTheCompactStatisticsTheCodecAdds) {
    CScopePtr<tagRoomInfo> room;
    room.Attach(new tagRoomInfo);
    IPacketCoder* raw = nullptr;
    ASSERT_TRUE(IPacketCoder::CreateInstance(room.get(), &raw));
    AVScopePtr<IPacketCoder> coder;
    coder.Attach(raw);
    auto send = MakeRecord<tagHelloSend>();  // made without compact statistics
    send->dwRTT = 70;
    send->dwAudioExpect = 12;
    Cs0x115_0x116::CCmdCodec codec;
    CBIBuffer out;
    // The statistics exist only once the codec has run, so the body has to be encoded before the
    // head is written; the other order would give a head without them.
    ASSERT_TRUE(coder->EncodePBCsCmdPacket(5, send.get(), &codec, out));
    const uint8_t* f = out.GetNativeBuf();
    // Bytes 1 to 4 hold the head length, high byte first: 00 00 01 02 would be 258. The head
    // itself starts at byte 9.
    uint32_t headLen = (uint32_t{f[1]} << 24) | (uint32_t{f[2]} << 16) | (uint32_t{f[3]} << 8) | f[4];
    pb::GroupVideoHead head;
    ASSERT_TRUE(head.ParseFromArray(f + 9, static_cast<int>(headLen)));
    ASSERT_TRUE(head.msg_access_head().has_msg_simple_body_ext());
    EXPECT_EQ(head.msg_access_head().msg_simple_body_ext().uint32_rtt(), 70u);
    EXPECT_EQ(head.msg_access_head().msg_simple_body_ext().uint32_recv_expect(), 12u);
}

// Keeps the results in order, so a test sees how many callbacks came as well as their values. A
// callback without a reply leaves sigSize as it was.
class HelloCallback : public IHelloCallback {
public:
    void OnCallback(EAVGCALLBACK_RESULT result, tagHelloSend*, tagHelloReply* reply) override {
        results.push_back(result);
        if (reply) sigSize = reply->bufRoomSig.size;
    }
    std::vector<int> results;
    uint32_t sigSize = 0;
};

TEST(HelloJobTest, AnswersReachTheCallbackAndTheReportWithoutTheSignature) {
    SdkLogCapture log;
    CmdProcessor processor;
    auto info = Make<CHelloInfo>();
    auto job = Make<Cs0x115_0x116::CCsCmdJob>();
    job->SetCsProcessor(&processor);
    ASSERT_TRUE(job->Init(info.get()));
    auto callback = Make<HelloCallback>();
    tagHelloSend* raw = nullptr;
    ASSERT_TRUE(job->CreateSendData(&raw));
    CScopePtr<tagHelloSend> first;
    first.Attach(raw);
    EXPECT_EQ(first->dwTryCount, 1u);
    EXPECT_EQ(first->dwInterval, 2000u);
    ASSERT_TRUE(job->Hello(first.get(), callback.get()));
    ASSERT_TRUE(job->Hello(first.get(), callback.get())) << "re-sendable while the first is unanswered";
    EXPECT_FALSE(processor.sent[0].safe);

    pb::GroupVideoBodyRes res;
    pb::LostDataUploadRes* answer = res.mutable_msg_lost_data_upload_res();
    answer->set_bytes_room_sig("secret-signature");
    answer->set_uint32_svr_value(21);
    answer->add_rpt_msg_report_res();
    answer->set_uint32_room_type(2);
    TwoSecondReportDouble().writes.clear();
    QualityStatistics().Reset();
    processor.Answer(0, ToBytes(res.SerializeAsString()), 0);
    EXPECT_EQ(callback->results, std::vector<int>{0});
    EXPECT_EQ(callback->sigSize, 16u) << "the reply record keeps the new signature for the room logic";
    EXPECT_EQ(QualityStatisticsNow().serverValues, std::vector<uint32_t>{21});
    auto written = TwoSecondReportDouble().Of(TwoSecondReport::kHelloAnswer);
    ASSERT_EQ(written.size(), 1u);
    pb::LostDataUploadRes copy;
    ASSERT_TRUE(copy.ParseFromString(written[0]));
    // The signature is taken out of the reported copy only; the reply still had its 16 characters
    // when the callback ran.
    EXPECT_FALSE(copy.has_bytes_room_sig());
    EXPECT_EQ(copy.uint32_svr_value(), 21u);
    EXPECT_EQ(written[0].find("secret-signature"), std::string::npos);
    EXPECT_EQ(log.Count("secret-signature"), 0);

    ASSERT_TRUE(job->Hello(first.get(), callback.get()));
    pb::GroupVideoBodyRes other;
    other.mutable_msg_create_room_and_in_res();
    // Index 2 is the third send: 0 was answered above, and 1 is the repeated hello, left
    // unanswered. The body parses but holds another command's answer, hence -1.
    processor.Answer(2, ToBytes(other.SerializeAsString()), 0);
    EXPECT_EQ(callback->results, (std::vector<int>{0, -1})) << "an answer without field 3";
}

TEST(HelloJobTest, RefusedHelloStillStartsTheNextPeriod) {
    CmdProcessor processor;
    processor.state = EAVGCS_STATE_CONNECTING;
    auto info = Make<CHelloInfo>();
    auto job = Make<Cs0x115_0x116::CCsCmdJob>();
    job->SetCsProcessor(&processor);
    ASSERT_TRUE(job->Init(info.get()));
    Receive(*info, 5);
    auto send = MakeRecord<tagHelloSend>();
    // The end of the refused period becomes the start of the next, 77 as begin time and 1234 as
    // begin tick, and the packet counted before is dropped.
    send->dwTimeEnd = 77;
    send->dwUTimeEnd = 1234;
    EXPECT_FALSE(job->Hello(send.get(), nullptr));
    EXPECT_EQ(info->GetRecvPackets(), 0u);
    EXPECT_EQ(info->GetBeginTime(), 77u);
    EXPECT_EQ(info->GetBeginTick(), 1234u);
    EXPECT_FALSE(job->Hello(nullptr, nullptr));
    EXPECT_FALSE(job->Init(nullptr));
}

}  // namespace
}  // namespace korvane::av
