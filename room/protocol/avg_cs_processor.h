#pragma once
// IAVGCsProcessor: what command jobs and push handlers need of the room connection, and
// IAVGCsCmdCallback, through which the connection reports each command's result.
#include <cstdint>
#include <memory>

#include "runtime/sdk/bi_cmd_codec_base.h"
#include "room/protocol/cs_cmd_data.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

struct tagScPushPacketRecv;
struct tagPBCmdPacket;
class CTLVCodec;

class IAVGCsCmdCallback : public AVObject {
public:
    // The command's outcome: 0 with the decoded reply, -1 with the reply as far as it decoded (or none),
    // -2 with no reply.
    virtual void OnCallback(EAVGCALLBACK_RESULT result, tagCsCmdDataSend* send, tagCsCmdDataReply* reply) = 0;
};

class IAVGCsProcessor : public AVObject {
public:
    // Starts connecting.
    virtual bool Connect() = 0;
    // The current connection state.
    virtual EAVGCS_STATE GetCsState() = 0;
    // Queue send in a binary frame, a protobuf frame or a transport head with its tries and interval.
    // False at once (codec destroyed) unless connected; otherwise the connection owns the codec and ends
    // the command in exactly one OnCallback of callback unless it is withdrawn. safe delivers the result
    // on the main thread.
    virtual bool SendCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                           IAVGCsCmdCallback* callback) = 0;
    virtual bool SendPBCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                             IAVGCsCmdCallback* callback) = 0;
    virtual bool SendUDTCsCmd(tagCsCmdDataSend* send, std::unique_ptr<CBICmdCodec> codec, bool safe,
                              IAVGCsCmdCallback* callback) = 0;
    // Forgets every pending command of callback: no result reaches it afterwards.
    virtual bool RemoveCsCmdCallback(IAVGCsCmdCallback* callback) = 0;
    // Encodes the acknowledgement of a binary or protobuf push with codec (borrowed; null sends the
    // record's raw body) and sends it once.
    virtual bool ReplyScPush(tagScPushPacketRecv* push, tagScPushDataReply* ack, CBICmdCodec* codec) = 0;
    virtual bool ReplyScPBPush(tagPBCmdPacket* push, tagScPushDataReply* ack, CBICmdCodec* codec) = 0;
    // Sends one media packet of len bytes (the bridge's packet with its media head); extension (may be
    // null) and subType serve the transport path, value is not used. False unless connected.
    virtual bool SendStream(const uint8_t* data, uint32_t len, CTLVCodec* extension, uint32_t value,
                            uint8_t subType) = 0;
    // Feeds a reassembled merged packet of len bytes into the receive dispatch.
    virtual bool RecvMergedPacket(const uint8_t* data, uint32_t len) = 0;
};

}  // namespace korvane::av
