#pragma once
// The common part of the protobuf client commands: CPBCmdCodecT puts a family's request message into
// a GroupVideoBodyReq and reads its answer from a GroupVideoBodyRes, handing out no reply record when
// the answer does not decode; CPBCmdJobT sends a request with the safe flag, keeps the last record it
// sent and the caller's callback, and gives the return code a callback reports.
#include <cstdint>
#include <string>
#include <utility>

#include "room/protocol/av_assert.h"
#include "room/protocol/avg_cs_cmd_job_t.h"
#include "runtime/sdk/bi_cmd_codec_base.h"

namespace korvane::im::groupvideo::access {
class GroupVideoBodyReq;
class GroupVideoBodyRes;
}  // namespace korvane::im::groupvideo::access

namespace google::protobuf {
class MessageLite;
}

namespace korvane::av {

namespace pbbody = im::groupvideo::access;

// Serializes a request body into out; false (assertion line) when it serializes to nothing or fails.
bool SerializePBBody(const google::protobuf::MessageLite& body, CBIBuffer& out);
// Parses len bytes as an answer body; false for bytes that do not parse.
bool ParsePBBody(const uint8_t* data, uint32_t len, pbbody::GroupVideoBodyRes& body);

template <class Send, class Reply>
class CPBCmdCodecT : public CBICmdCodecBase<Send, Reply> {
public:
    using CBICmdCodecBase<Send, Reply>::CodeST;
    using CBICmdCodecBase<Send, Reply>::DecodeBuffer;

    // Encodes the request record into out (bytes of the body container).
    bool CodeST(Send* record, CBIBuffer& out) override {
        if (record == nullptr) return false;
        this->m_pSendRecord = record;
        return CodePBBuffer(out);
    }
    // Decodes len bytes into a new reply record; on failure *out gets null.
    bool DecodeBuffer(const uint8_t* data, uint32_t len, Reply** out, Send* send) override {
        this->m_pReplyRecord.Attach(this->CreateReply(send));
        bool ok = DecodePBBuffer(data, len, send);
        if (out) *out = ok ? this->m_pReplyRecord.Detach() : nullptr;
        this->m_pReplyRecord.reset();
        return ok;
    }

protected:
    // Builds the request body from m_pSendRecord and serializes it into out.
    virtual bool CodePBBuffer(CBIBuffer& out) = 0;
    // Parses the answer body and fills m_pReplyRecord.
    virtual bool DecodePBBuffer(const uint8_t* data, uint32_t len, Send* send) = 0;
};

template <class Send, class Reply, class Codec, class UserCallback, class Base = AVObject>
class CPBCmdJobT : public CAVGCsCmdJobT<Send, Reply, Codec, UserCallback, Base> {
protected:
    // Sends send in a protobuf frame with the result on the main thread; on success keeps the record
    // and callback (null allowed).
    bool SendRequest(const CScopePtr<Send>& send, UserCallback* callback) {
        // In place before the command goes out: the reply can come at once, on the network thread. A
        // send that fails puts the earlier record and callback back.
        CScopePtr<Send> lastSend = std::exchange(m_pLastSend, send);
        AVScopePtr<UserCallback> lastCallback = std::exchange(this->m_pUserCallback, AVScopePtr<UserCallback>(callback));
        if (this->SendPBCsCmd(send.get(), true)) return true;
        m_pLastSend = std::move(lastSend);
        this->m_pUserCallback = std::move(lastCallback);
        return false;
    }
    // The kept callback, with the job's own reference dropped unless keep is set; null when there is
    // none or it is being destroyed.
    AVScopePtr<UserCallback> TakeCallback(bool keep = false) {
        AVScopePtr<UserCallback> callback = this->m_pUserCallback;
        if (!keep) this->m_pUserCallback.reset();
        return callback;
    }
    // The reply's result code, or 1 without a reply.
    static int ReturnCode(const Reply* reply) { return reply ? static_cast<int>(reply->dwResult) : 1; }

    CScopePtr<Send> m_pLastSend;  // the last record sent successfully
};

}  // namespace korvane::av
