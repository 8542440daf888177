/*
 * Runs the command job and push handler templates against a connection double, without a network
 * or a second thread. A test job sends through the double, which keeps the record, codec and
 * callback; the test then calls Finish to play the connection's answer, and the result travels
 * through the adapter and the job to a recording callback. Pushes go the other way: the handler
 * decodes a packet, asks its family and acknowledges through the double. The generic codec is
 * tested on its own at the end.
 */
#include "room/protocol/avg_cs_cmd_job_t.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "room/protocol/avg_sc_push_handler_t.h"
#include "room/protocol/cs_generic_cmd_codec.h"
#include "runtime/sdk/log_capture_test_util.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

using testing::SdkLogCapture;

// A connection double: records what the jobs hand it and lets the test play the connection's part.
class FakeCsProcessor : public IAVGCsProcessor {
public:
    bool Connect() override { return true; }
    EAVGCS_STATE GetCsState() override {
        return connected ? EAVGCS_STATE_CONNECTED : EAVGCS_STATE_DISCONNECTED;
    }
    // The three send variants share one queue and ignore the safe flag, so a result runs on
    // whichever thread calls Finish.
    bool SendCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool,
                   IAVGCsCmdCallback* cb) override {
        return Queue(send, std::move(codec), cb);
    }
    bool SendPBCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool,
                     IAVGCsCmdCallback* cb) override {
        return Queue(send, std::move(codec), cb);
    }
    bool SendUDTCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool,
                      IAVGCsCmdCallback* cb) override {
        return Queue(send, std::move(codec), cb);
    }
    bool RemoveCsCmdCallback(IAVGCsCmdCallback* cb) override {
        // Counts each request, even one for a callback that is not held, so a test can tell
        // whether a job asked at all.
        ++removed;
        if (cb == callback.get()) callback.reset();
        return true;
    }
    bool ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* ack, CBICmdCodec* codec) override {
        CBIBuffer body;
        // Encodes during the call, because the codec is only borrowed. Without a codec the entry
        // is marked as not encoded; the encoded bytes themselves are dropped.
        acks.push_back(
            {push->wCmd, ack->wAckCmd, ack->dwResult, codec != nullptr && codec->CodeST(ack, body)});
        return true;
    }
    bool ReplyScPBPush(tagPBCmdPacket*, tagScPushDataReply*, CBICmdCodec*) override { return true; }
    bool RecvMergedPacket(const uint8_t*, uint32_t) override { return true; }
    bool SendStream(const uint8_t*, uint32_t, CTLVCodec*, uint32_t, uint8_t) override { return false; }

    // Plays the end of the outstanding command, as the connection does once.
    void Finish(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) {
        // Takes the callback out before calling it. The receiver may send again from inside
        // OnCallback, and clearing afterwards would wipe the callback of that new command. It also
        // makes a second Finish do nothing.
        AVScopePtr<IAVGCsCmdCallback> cb = callback;
        callback.reset();
        if (cb) cb->OnCallback(result, send.get(), reply);
    }

    struct Ack {
        uint16_t push;
        uint16_t ack;
        uint32_t result;
        bool encoded;
    };
    bool connected = true;
    // The result comes back before the send returns, as a reply on the network thread can.
    bool answerAtOnce = false;
    // Counts accepted commands only; a refusal for lack of connection or by the job itself leaves
    // it unchanged.
    int sends = 0;
    int removed = 0;
    AVScopePtr<IAVGCsCmdCallback> callback;
    // Holds the record beyond the sender's own pointer, which ends with Run, so that Finish can
    // still hand it back.
    CScopePtr<tagCsCmdDataSend> send;
    std::unique_ptr<CBICmdCodec> codec;
    std::vector<Ack> acks;

private:
    bool Queue(tagCsCmdDataSend* s, std::unique_ptr<CBICmdCodec> c, IAVGCsCmdCallback* cb) {
        // Refuses before anything is stored, so a later Finish has no callback to reach.
        if (!connected) return false;
        ++sends;
        send = s;
        codec = std::move(c);
        callback = cb;
        // Must come after the callback is stored, or Finish would find none and the early result
        // would be lost.
        if (answerAtOnce) Finish(EAVGCALLBACK_TIMEOUT, nullptr);
        return true;
    }
};

class ITestCallback : public AVObject {
public:
    virtual void OnDone(EAVGCALLBACK_RESULT result, tagCsCmdDataReply* reply) = 0;
};

class RecordingCallback : public ITestCallback {
public:
    void OnDone(EAVGCALLBACK_RESULT result, tagCsCmdDataReply*) override { results.push_back(result); }
    // Results are kept as plain numbers: 0 for success, -1 for failure, -2 for a timeout.
    std::vector<int> results;
};

// A minimal command family over the generic codec.
class TestJob
    : public CAVGCsCmdJobT<tagCsCmdDataSend, tagCsCmdDataReply, Cs0xXX_0xXX::CCmdCodec, ITestCallback> {
public:
    // Stores the user callback only once the send is accepted, so a refused second Run leaves the
    // callback of the outstanding command in place. The reply command is the send command plus
    // one, for example 0x0B and 0x0C.
    bool Run(ITestCallback* callback, uint16_t cmd = 0x0B) {
        auto send = MakeRecord<tagCsCmdDataSend>();
        send->wSendCmd = cmd;
        send->wReplyCmd = cmd + 1;
        if (!SendCsCmd(send.get(), false)) return false;
        m_pUserCallback = callback;
        return true;
    }

protected:
    void Callback(EAVGCALLBACK_RESULT result, tagCsCmdDataSend*, tagCsCmdDataReply* reply) override {
        // Moves the callback to a local and clears the member first, so that a Run started from
        // OnDone can store its own callback without losing it on return.
        AVScopePtr<ITestCallback> callback = m_pUserCallback;
        m_pUserCallback.reset();
        if (callback) callback->OnDone(result, reply);
    }
};

template <class T>
AVScopePtr<T> Make() {
    return AVScopePtr<T>(ScopePtrNew);
}

TEST(CsCmdJobTest, WithoutConnectionRefusesAndNeverCallsBack) {
    auto job = Make<TestJob>();
    auto cb = Make<RecordingCallback>();
    EXPECT_FALSE(job->Run(cb.get()));
    auto processor = Make<FakeCsProcessor>();
    processor->connected = false;
    job->SetCsProcessor(processor.get());
    // Here the job has a connection, so it marks the frame as sent before the double refuses it;
    // the mark must be taken back, which the IsSent check at the end confirms.
    EXPECT_FALSE(job->Run(cb.get())) << "not connected";
    processor->Finish(EAVGCALLBACK_TIMEOUT, nullptr);
    EXPECT_TRUE(cb->results.empty());
    EXPECT_FALSE(job->IsSent());
}

TEST(CsCmdJobTest, AResultBeforeTheSendReturnsLeavesNothingOutstanding) {
    auto processor = Make<FakeCsProcessor>();
    processor->answerAtOnce = true;
    auto job = Make<TestJob>();
    job->SetCsProcessor(processor.get());
    auto cb = Make<RecordingCallback>();
    // The timeout arrives inside SendCsCmd, so the mark is set and cleared before Run goes on. If
    // the job set it only after the send returned, it would stay set and the next Run would be
    // refused.
    ASSERT_TRUE(job->Run(cb.get()));
    EXPECT_FALSE(job->IsSent());
    EXPECT_TRUE(job->Run(cb.get())) << "the next command is not refused as outstanding";
    EXPECT_EQ(processor->sends, 2);
}

TEST(CsCmdJobTest, SecondSendWhileOutstandingIsRefusedAndFirstCallsBackOnce) {
    auto processor = Make<FakeCsProcessor>();
    auto job = Make<TestJob>();
    job->SetCsProcessor(processor.get());
    auto first = Make<RecordingCallback>();
    auto second = Make<RecordingCallback>();
    ASSERT_TRUE(job->Run(first.get()));
    // The job refuses this itself, before reaching the connection, which is why the count of sends
    // stays at 1.
    EXPECT_FALSE(job->Run(second.get()));
    EXPECT_EQ(processor->sends, 1);
    auto reply = MakeRecord<tagCsCmdDataReply>();
    reply->dwResult = 0;
    processor->Finish(EAVGCALLBACK_SUCC, reply.get());
    // Finds no callback left in the double, so the first receiver still has a single result.
    processor->Finish(EAVGCALLBACK_SUCC, reply.get());
    EXPECT_EQ(first->results, std::vector<int>{0});
    EXPECT_TRUE(second->results.empty());
    EXPECT_TRUE(job->Run(second.get())) << "a job can send again once its result arrived";
}

TEST(CsCmdJobTest, UnansweredCommandCallsBackOnceWithTimeoutAndLogsIt) {
    SdkLogCapture log;
    auto processor = Make<FakeCsProcessor>();
    auto job = Make<TestJob>();
    job->SetCsProcessor(processor.get());
    auto cb = Make<RecordingCallback>();
    ASSERT_TRUE(job->Run(cb.get(), 0x11));
    // Run sets neither value, so 3 tries and an interval of 1000 are what a new send record starts
    // with.
    EXPECT_EQ(processor->send->dwTryCount, 3u);
    EXPECT_EQ(processor->send->dwInterval, 1000u);
    processor->Finish(EAVGCALLBACK_TIMEOUT, nullptr);
    // A timeout skips HandleReplyData, which would have turned -2 into -1.
    EXPECT_EQ(cb->results, std::vector<int>{-2});
    EXPECT_NE(log.Text().find("ERROR!!! CsCmd(SubCmdSend=0x11) Timeout"), std::string::npos) << log.Text();
}

TEST(CsCmdJobTest, NonZeroResultCodeGivesFailureAndLogsRetCode) {
    SdkLogCapture log;
    auto processor = Make<FakeCsProcessor>();
    auto job = Make<TestJob>();
    job->SetCsProcessor(processor.get());
    auto cb = Make<RecordingCallback>();
    ASSERT_TRUE(job->Run(cb.get()));
    auto reply = MakeRecord<tagCsCmdDataReply>();
    reply->dwResult = 7;
    // The connection reports success, but result code 7 in the reply makes HandleReplyData turn it
    // into a failure, so the receiver gets -1.
    processor->Finish(EAVGCALLBACK_SUCC, reply.get());
    EXPECT_EQ(cb->results, std::vector<int>{-1});
    EXPECT_NE(log.Text().find("ERROR!!! CsCmd(SubCmdSend=0x0B) Fail, RetCode=7"), std::string::npos)
        << log.Text();

    ASSERT_TRUE(job->Run(cb.get()));
    // The same job can send again after a failure. With no reply there is no code to log, so the
    // other message appears.
    processor->Finish(EAVGCALLBACK_FAIL, nullptr);
    EXPECT_EQ(cb->results, (std::vector<int>{-1, -1}));
    EXPECT_NE(log.Text().find("ERROR!!! CsCmd(SubCmdSend=0x0B) Decode Fail"), std::string::npos);
}

TEST(CsCmdJobTest, DestroyedJobWithdrawsAndGetsNoResult) {
    auto processor = Make<FakeCsProcessor>();
    auto cb = Make<RecordingCallback>();
    AVScopePtr<IAVGCsCmdCallback> adapter;
    {
        auto job = Make<TestJob>();
        job->SetCsProcessor(processor.get());
        ASSERT_TRUE(job->Run(cb.get()));
        // A strong reference keeps the adapter alive past the job. The adapter holds the job only
        // weakly, so the job is still destroyed at the end of this block.
        adapter = processor->callback;
    }
    // The destructor withdraws because a frame was still outstanding; an idle job would not call
    // the connection.
    EXPECT_EQ(processor->removed, 1);
    ASSERT_TRUE(adapter);
    // Plays a result that comes too late: the adapter can no longer reach its job and drops it.
    adapter->OnCallback(EAVGCALLBACK_TIMEOUT, processor->send.get(), nullptr);
    EXPECT_TRUE(cb->results.empty());
}

// A push family whose body is one u32.
struct TestPushRecv : tagScPushDataRecv {
    uint32_t dwValue = 0;
};
struct TestPushAck : tagScPushDataReply {
    uint32_t dwZero = 0;
};
// The roles are swapped compared with a command: the acknowledgement is what gets encoded, and the
// push is what gets decoded.
class TestPushCodec : public CBICmdCodecBase<TestPushAck, TestPushRecv> {
protected:
    void SetCodeStruct() override { PutU32(m_pSendRecord->dwZero); }
    void SetDecodeStruct(TestPushAck*) override { GetU32(m_pReplyRecord->dwValue); }
};
class ITestSink : public AVObject {};
class TestPushHandler : public CAVGScPushHandlerT<TestPushRecv, TestPushAck, TestPushCodec, ITestSink> {
public:
    uint32_t seen = 0;

protected:
    bool HandleRecvData(TestPushRecv* recv, TestPushAck*) override {
        seen = recv->dwValue;
        // A value of 0 declines the push, which lets a test separate a push that fails to decode
        // from one the family turns down.
        return recv->dwValue != 0;
    }
};

TEST(ScPushHandlerTest, DecodedPushIsAcknowledgedShortOneIsNot) {
    auto processor = Make<FakeCsProcessor>();
    auto handler = Make<TestPushHandler>();
    handler->SetCsProcessor(processor.get());
    auto push = MakeRecord<tagScPushPacketRecv>();
    push->wCmd = 0x23;
    const uint8_t body[4] = {0, 0, 0, 9};

    // Three bytes are too few for the u32, so decoding fails and no acknowledgement goes out.
    push->body.assign(body, 3);
    EXPECT_FALSE(handler->RecvScPush(push.get()));
    EXPECT_TRUE(processor->acks.empty());

    push->body.assign(body, 4);
    EXPECT_TRUE(handler->RecvScPush(push.get()));
    EXPECT_EQ(handler->seen, 9u);
    ASSERT_EQ(processor->acks.size(), 1u);
    // The handler above leaves the acknowledgement untouched, so the shared template supplies both
    // the command, 0x23 plus one, and the result 1.
    EXPECT_EQ(processor->acks[0].ack, 0x24);
    EXPECT_EQ(processor->acks[0].result, 1u);
    EXPECT_TRUE(processor->acks[0].encoded);

    const uint8_t zero[4] = {};
    push->body.assign(zero, 4);
    EXPECT_TRUE(handler->RecvScPush(push.get())) << "decoded, but the family declines";
    // Still the one acknowledgement from the push before: declining returns true but sends
    // nothing.
    EXPECT_EQ(processor->acks.size(), 1u);
}

TEST(GenericCmdCodecTest, BodyOutAsIsAndWholeReplyBodyIn) {
    Cs0xXX_0xXX::CCmdCodec codec;
    auto send = MakeRecord<tagCsCmdDataSend>();
    send->wReplyCmd = 0x4D;
    const uint8_t bytes[3] = {1, 2, 3};
    send->body.assign(bytes, 3);
    CBIBuffer out;
    ASSERT_TRUE(codec.CodeST(send.get(), out));
    EXPECT_EQ(out.GetSize(), 3u);
    tagCsCmdDataReply* reply = nullptr;
    ASSERT_TRUE(codec.DecodeBuffer(bytes, 3, &reply, send.get()));
    // The reply command is not in the three bytes; it comes from the send record passed along with
    // them.
    EXPECT_EQ(reply->wReplyCmd, 0x4D);
    EXPECT_EQ(reply->body.size, 3u);
    // DecodeBuffer hands out a raw pointer with a reference that the caller has to give back.
    reply->Release();
    TestPushCodec other;
    // The record is not a TestPushAck, so the codec must refuse it instead of reading fields it
    // does not have.
    EXPECT_FALSE(static_cast<CBICmdCodec&>(other).CodeST(send.get(), out)) << "a record of another family";
}

}  // namespace
}  // namespace korvane::av
