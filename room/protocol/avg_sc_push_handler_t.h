#pragma once
// CAVGScPushHandlerT: the common part of every binary push's handler: decoding the push body with the
// family's codec, letting the family decide, and acknowledging through the room connection.
#include "room/protocol/av_assert.h"
#include "room/protocol/avg_cs_processor.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "runtime/sdk/scope_ptr.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

template <class Recv, class Reply, class Codec, class Sink, class Base = AVObject>
class CAVGScPushHandlerT : public Base {
public:
    // Keeps a weak pointer to the connection; null is ignored.
    void SetCsProcessor(IAVGCsProcessor* processor) {
        if (processor) m_pCsProcessor = processor->template GetWeakPtr<IAVGCsProcessor>();
    }
    // Sets the family's sink.
    void SetSink(Sink* sink) { m_pSink = sink; }

    // Decodes push's body; false (nothing acknowledged) when it does not decode. Otherwise the family's
    // HandleRecvData decides, and a true answer is acknowledged (number push + 1, result 1) once.
    bool RecvScPush(tagScPushPacketRecv* push) {
        if (push == nullptr) return AVAssertFail();
        Codec codec;
        CScopePtr<Recv> recv;
        Recv* raw = nullptr;
        bool ok = codec.DecodeBuffer(push->body.data, push->body.size, &raw, nullptr);
        recv.Attach(raw);
        if (!ok || !recv) return AVAssertFail();
        auto ack = MakeRecord<Reply>();
        ack->wAckCmd = static_cast<uint16_t>(push->wCmd + 1);
        ack->dwResult = 1;
        if (HandleRecvData(recv.get(), ack.get())) {
            AVScopePtr<IAVGCsProcessor> processor;
            if (m_pCsProcessor.GetScopePtr(processor)) processor->ReplyScPush(push, ack.get(), &codec);
        }
        return true;
    }

protected:
    // The family's decision; true acknowledges the push.
    virtual bool HandleRecvData(Recv* recv, Reply* ack) = 0;

    AVScopePtr<Sink> m_pSink;
    AVWeakPtr<IAVGCsProcessor> m_pCsProcessor;
};

}  // namespace korvane::av
