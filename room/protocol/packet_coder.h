#pragma once
// IPacketCoder: builds and parses every frame of one room connection (binary command requests and
// responses, binary pushes and acknowledgements, stream packets, protobuf frames and transport heads),
// taking the room ids and authentication bytes from the room's tagRoomInfo and the own id from the
// room stack's environment. Stateless between calls: safe on the connection's task, the engine's send
// thread and the transport's receive thread at once. Every operation returns true on success and logs
// the assertion line on failure; after a failure the output buffer is not to be used.
#include <cstdint>

#include "runtime/sdk/bi_cmd_codec_base.h"
#include "room/protocol/cs_cmd_data.h"
#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/protocol/stream_packet_codec.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/av_object.h"

namespace korvane::av {

struct tagRoomInfo;

class IPacketCoder : public AVObject {
public:
    // Creates a coder bound to info (one reference added) and hands it out with one reference. A null
    // info or one already being released leaves the coder without a room: every operation that needs
    // the room then fails. False only for a null out.
    static bool CreateInstance(tagRoomInfo* info, IPacketCoder** out);

    // Sequence (offsets 3-6) and command (7-8) of a binary frame; fails for 21 bytes or fewer.
    virtual bool DecodeCmdPacketSubCmd(const uint8_t* data, uint32_t len, uint16_t& cmd, uint32_t& seq) = 0;
    // Binary command request: 27 bytes + authentication + the codec's body.
    virtual bool EncodeCsCmdPacket(uint32_t seq, tagCsCmdDataSend* send, CBICmdCodec* codec,
                                   CBIBuffer& out) = 0;
    // Binary command response addressed to the own id; *reply gets the command's reply record with the
    // result code and error text (the partly decoded record, without them, when the body fails).
    virtual bool DecodeCsCmdPacket(const uint8_t* data, uint32_t len, CBICmdCodec* codec,
                                   tagCsCmdDataSend* send, tagCsCmdDataReply** reply) = 0;
    // Stream packet of the current room (any sender).
    virtual bool DecodeStreamPacket(const uint8_t* data, uint32_t len, tagStreamPacket** out) = 0;
    // Stream packet 0x17 of len data bytes stamped with the ms tick.
    virtual bool EncodeStreamPacket(uint32_t seq, const uint8_t* data, uint32_t len, CBIBuffer& out) = 0;
    // Binary push addressed to the own id in the current room.
    virtual bool DecodeScPushPacket(const uint8_t* data, uint32_t len, tagScPushPacketRecv** out) = 0;
    // Binary acknowledgement of push; the body is codec's encoding of ack, or ack's raw body without codec.
    virtual bool EncodeScPushPacket(tagScPushPacketRecv* push, tagScPushDataReply* ack, CBICmdCodec* codec,
                                    CBIBuffer& out) = 0;
    // Version-1 transport packet of the given type around len data bytes.
    virtual bool EncodeUDTPacket(uint16_t type, uint32_t seq, const uint8_t* data, uint32_t len,
                                 CBIBuffer& out) = 0;
    // A command inside a version-1 transport head (the command number as the packet type).
    virtual bool EncodeUDTCsCmdPacket(uint32_t seq, tagCsCmdDataSend* send, CBICmdCodec* codec,
                                      CBIBuffer& out) = 0;
    virtual bool DecodeUDTCsCmdPacket(const uint8_t* data, uint32_t len, CBICmdCodec* codec,
                                      tagCsCmdDataSend* send, tagCsCmdDataReply** reply) = 0;
    // Protobuf request frame.
    virtual bool EncodePBCsCmdPacket(uint32_t seq, tagCsCmdDataSend* send, CBICmdCodec* codec,
                                     CBIBuffer& out) = 0;
    // The reply carried by a parsed protobuf frame; fails unless the frame carries a result.
    virtual bool DecodePBCsCmdPacket(tagPBCmdPacket* frame, CBICmdCodec* codec, tagCsCmdDataSend* send,
                                     tagCsCmdDataReply** reply) = 0;
    // Protobuf acknowledgement of push (result in the access head).
    virtual bool EncodePBScPushPacket(tagPBCmdPacket* push, tagScPushDataReply* ack, CBICmdCodec* codec,
                                      CBIBuffer& out) = 0;
    // Parses any protobuf frame; a frame with a head must be addressed to the own id and, once the room
    // id is known, to the current room.
    virtual bool DecodePBCmdPacket(const uint8_t* data, uint32_t len, tagPBCmdPacket** out) = 0;
    // Version-2 transport packet with an extension of extLen bytes; ignored is not read.
    virtual bool EncodeUDTPacket_V2(uint16_t type, uint32_t seq, const uint8_t* data, uint32_t len,
                                    const uint8_t* ext, uint32_t extLen, CBIBuffer& out, uint32_t ignored,
                                    uint8_t subType, uint32_t counter) = 0;
    // A command inside a version-2 transport head.
    virtual bool EncodeUDTCsCmdPacket_V2(uint32_t seq, tagCsCmdDataSend* send, CBICmdCodec* codec,
                                         CBIBuffer& out) = 0;
    virtual bool DecodeUDTCsCmdPacket_V2(const uint8_t* data, uint32_t len, CBICmdCodec* codec,
                                         tagCsCmdDataSend* send, tagCsCmdDataReply** reply) = 0;
};

}  // namespace korvane::av
