/*
 * Routes one protobuf push by its command number to the room logic. Each handled case decodes the
 * body with the codec of that command, gives the result to the target where there is something to
 * hand over, and, except for custom data, acknowledges with the same codec. The decoded record
 * lives only until its case ends, so the target gets pointers that are valid just for the call. A
 * false result covers pushes that were ignored as well as ones that were refused.
 */
#include "room/protocol/sc_pb_push_dispatch.h"

#include "room/protocol/av_assert.h"
#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/sc_pb_pushes.h"
#include "room/session/avg_env_param.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

constexpr uint32_t kRoomStateInRoom = 3;
// The view value that carries the transport switch (the view conversion leaves it 0).
constexpr size_t kViewTransportEnable = 32;

// Decodes the push body with Codec into a new receive record; null when it does not decode.
template <class Codec>
CScopePtr<typename Codec::ReplyType> Decode(Codec& codec, tagPBCmdPacket* push) {
    typename Codec::ReplyType* raw = nullptr;
    CScopePtr<typename Codec::ReplyType> recv;
    // The raw pointer is taken over only after a successful decode; otherwise the holder stays
    // empty and callers see null.
    if (codec.DecodeBuffer(push->body.data, push->body.size, &raw, nullptr)) recv.Attach(raw);
    return recv;
}

// One acknowledgement, result 1, sent once.
template <class Codec>
void Acknowledge(IAVGCsProcessor* processor, tagPBCmdPacket* push, Codec& codec) {
    // Without a processor the push is still handled, just not acknowledged.
    if (processor == nullptr) return;
    auto ack = MakeRecord<typename Codec::SendType>();
    ack->dwResult = 1;
    processor->ReplyScPBPush(push, ack.get(), &codec);
}

void SetTransportEnable(tagViewStruct* view, uint32_t enable) {
    if (view) view->dwValue[kViewTransportEnable] = enable;
}

}  // namespace

bool DispatchScPBPush(tagPBCmdPacket* push, IScPBPushTarget& target, IAVGCsProcessor* processor) {
    if (push == nullptr) return AVAssertFail();
    // Checked before any decoding, so a push arriving in another state is neither applied nor
    // acknowledged.
    if (target.GetRoomState() != kRoomStateInRoom) return false;
    switch (push->dwCmd) {
        case 0x11B: {
            Sc0x11B_0x11C::CCmdCodec codec;
            auto recv = Decode(codec, push);
            if (!recv) return AVAssertFail();
            // Only the low byte counts: 0x101 gives 1 and 0x100 gives 0. A push without net
            // control also gives 0, which overwrites the switch in the views that are present.
            const uint32_t enable = recv->pNetControl ? (recv->pNetControl->dwEnable & 0xFF) : 0;
            if (tagVideoControl* video = recv->pVideoControl.get()) {
                SetTransportEnable(video->pView1.get(), enable);
                SetTransportEnable(video->pView2.get(), enable);
                SetTransportEnable(video->pView3.get(), enable);
            }
            // Runs after the views were filled in, so the sink already sees the transport switch
            // in them. Any of the three pointers may be null.
            target.OnRecvQosPush(recv->pAudioControl.get(), recv->pVideoControl.get(),
                                 recv->pNetControl.get());
            if (recv->pNetControl) target.OnReceiveUDTParamPb(recv->pNetControl.get());
            Acknowledge(processor, push, codec);
            return true;
        }
        case 0x14F: {
            Sc0x14F_0x150::CCmdCodec codec;
            auto recv = Decode(codec, push);
            if (!recv) return AVAssertFail();
            // Reached only when the body decoded, so a malformed list gets no acknowledgement.
            Acknowledge(processor, push, codec);
            return true;
        }
        case 0x31F: {
            // 799 is 0x31F in decimal.
            VYX_LOGI(LogWriter::kTag, "recv Sc0x31F_0x320 ipredirect cmd[%d] seq[%d] this[%p]", 799,
                     static_cast<int>(push->dwSeq), static_cast<void*>(&target));
            // Without a room sink the redirect is left unacknowledged and its body is not even
            // decoded.
            if (!target.HasRoomSink()) return false;
            Sc0x31F_0x320::CCmdCodec codec;
            auto recv = Decode(codec, push);
            if (!recv) return AVAssertFail();
            target.OnRecvIpRedirectScPush(recv->strIP, recv->dwRedirectType);
            Acknowledge(processor, push, codec);
            return true;
        }
        case 0x199: {
            Sc0x199_0x200::CCmdCodec codec;
            auto recv = Decode(codec, push);
            if (!recv) return AVAssertFail();
            // The sender names itself in the push: only a current member other than us is believed.
            if (recv->u64SrcUin == Util::AVGSDK::GetSelfUin() || !target.IsRoomMember(recv->u64SrcUin)) {
                VYX_LOGE(LogWriter::kTag, "C2C data from a sender that is not a room member dropped");
                return false;
            }
            // Copied into a separate structure, so the target does not depend on the codec's
            // record type.
            VYX_C2CDATA data;
            data.dwFlag = recv->dwFlag;
            data.u64SrcUin = recv->u64SrcUin;
            data.listDstUin = recv->listDstUin;
            data.u64SvrTimestamp = recv->u64SvrTimestamp;
            data.u64SendTime = recv->u64SendTime;
            data.strData = recv->strData;
            // This case sends no acknowledgement, unlike the others; the codec's encoder writes no
            // body either.
            target.OnC2CDataEvent(1, 0, data);
            return true;
        }
        default:
            return false;
    }
}

}  // namespace korvane::av
