#pragma once
// CAVGCsCmdJobT: the common part of every client command's job: sending the send record through the
// room connection with a fresh codec of the family, one outstanding frame at a time (unless the job is
// re-sendable), and turning the connection's result into the family's HandleReplyData and Callback.
// CAVGCsCmdCallback is the adapter the connection holds: it reaches the job only weakly, so a result
// for a job that is gone is dropped.
#include <atomic>
#include <memory>

#include "room/protocol/av_assert.h"
#include "room/protocol/avg_cs_processor.h"
#include "runtime/sdk/av_object.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

template <class Job>
class CAVGCsCmdCallback : public IAVGCsCmdCallback {
public:
    // Binds the adapter to its job (weakly).
    void SetAdapterHost(Job* job) {
        if (job) m_pJob = job->template GetWeakPtr<Job>();
    }
    // Passes the result to the job while it lives.
    void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataSend* send, tagCsCmdDataReply* reply) override {
        AVScopePtr<Job> job;
        if (!m_pJob.GetScopePtr(job)) return;
        job->CsCmd_OnCallback(result, send, reply);
    }

private:
    AVWeakPtr<Job> m_pJob;
};

template <class Send, class Reply, class Codec, class UserCallback, class Base = AVObject>
class CAVGCsCmdJobT : public Base {
public:
    using JobType = CAVGCsCmdJobT<Send, Reply, Codec, UserCallback, Base>;

    CAVGCsCmdJobT() {
        m_pAdapter.Attach(new CAVGCsCmdCallback<JobType>);
        m_pAdapter->SetAdapterHost(this);
    }
    ~CAVGCsCmdJobT() override { InternalRemoveCallback(); }

    // Keeps a weak pointer to the connection; null is ignored.
    void SetCsProcessor(IAVGCsProcessor* processor) {
        if (processor) m_pCsProcessor = processor->template GetWeakPtr<IAVGCsProcessor>();
    }
    // Sends send in a binary / protobuf frame; false (with the assertion line) when a frame is
    // outstanding and the job is not re-sendable, when there is no connection, or when the connection
    // refuses. safe asks for the result on the main thread.
    bool SendCsCmd(Send* send, bool safe) { return Send_(send, safe, false); }
    bool SendPBCsCmd(Send* send, bool safe) { return Send_(send, safe, true); }

    // The result entry the adapter calls.
    void CsCmd_OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataSend* send, tagCsCmdDataReply* reply) {
        AVScopePtr<JobType> self(this);
        m_bSent = false;
        Send* typedSend = dynamic_cast<Send*>(send);
        Reply* typedReply = dynamic_cast<Reply*>(reply);
        uint32_t sendCmd = send ? send->wSendCmd : 0;
        if (result == EAVGCALLBACK_TIMEOUT) {
            VYX_LOGE(LogWriter::kTag, "ERROR!!! CsCmd(SubCmdSend=0x%X) Timeout", sendCmd);
        } else {
            if (result != EAVGCALLBACK_SUCC) AVAssertFail();
            HandleReplyData(result, typedSend, typedReply);
            if (result != EAVGCALLBACK_SUCC) {
                if (typedReply) {
                    VYX_LOGE(LogWriter::kTag, "ERROR!!! CsCmd(SubCmdSend=0x%02X) Fail, RetCode=%d", sendCmd,
                             static_cast<int>(typedReply->dwResult));
                } else {
                    VYX_LOGE(LogWriter::kTag, "ERROR!!! CsCmd(SubCmdSend=0x%02X) Decode Fail", sendCmd);
                }
            }
        }
        Callback(result, typedSend, typedReply);
        // A caller may already have sent the next command from its callback: that one keeps its callback.
        if (!m_bResendable && m_bDropCallback && !m_bSent) m_pUserCallback.reset();
    }

    // Withdraws the outstanding frame and drops the user callback: no result reaches the family afterwards.
    void InternalRemoveCallback() {
        WithdrawSent();
        m_pUserCallback.reset();
    }

    // Whether a frame of this job is outstanding.
    bool IsSent() const { return m_bSent; }

    // Withdraws the outstanding frame (its result will not arrive) and keeps the user callback.
    void WithdrawSent() {
        if (!m_bSent) return;
        AVScopePtr<IAVGCsProcessor> processor;
        if (m_pCsProcessor.GetScopePtr(processor)) processor->RemoveCsCmdCallback(m_pAdapter.get());
        m_bSent = false;
    }

protected:
    // Turns the reply into the final result: success only with a reply whose result code is 0.
    virtual void HandleReplyData(EAVGCALLBACK_RESULT& result, Send* /*send*/, Reply* reply) {
        result = (result == EAVGCALLBACK_SUCC && reply != nullptr && reply->dwResult == 0)
                     ? EAVGCALLBACK_SUCC
                     : EAVGCALLBACK_FAIL;
    }
    // Passes the outcome to the family's user callback.
    virtual void Callback(EAVGCALLBACK_RESULT result, Send* send, Reply* reply) = 0;

    bool m_bDropCallback = true;
    AVScopePtr<UserCallback> m_pUserCallback;
    AVWeakPtr<IAVGCsProcessor> m_pCsProcessor;
    AVScopePtr<CAVGCsCmdCallback<JobType>> m_pAdapter;
    // Set by the sending thread, cleared by the result, which unsafe sends get on the network thread.
    std::atomic<bool> m_bSent{false};
    bool m_bResendable = false;

private:
    bool Send_(Send* send, bool safe, bool protobuf) {
        if (m_bSent && !m_bResendable) return AVAssertFail();
        AVScopePtr<IAVGCsProcessor> processor;
        if (send == nullptr || !m_pCsProcessor.GetScopePtr(processor)) return AVAssertFail();
        auto codec = std::make_unique<Codec>();
        // Marked before the frame goes out: its result can come back on the network thread before
        // the send returns, and must find the frame marked so that it can clear the mark.
        m_bSent = true;
        bool ok = protobuf ? processor->SendPBCsCmd(send, std::move(codec), safe, m_pAdapter.get())
                           : processor->SendCsCmd(send, std::move(codec), safe, m_pAdapter.get());
        if (!ok) {
            m_bSent = false;
            return AVAssertFail();
        }
        return true;
    }
};

}  // namespace korvane::av
