/*
 * Builds and parses the frames a room connection exchanges: binary commands, media streams, server
 * pushes, two UDT forms and protobuf frames. Encoding a command has two layers: the command's own
 * codec turns the send record into a body, then a frame codec wraps it with the sequence, the
 * command and the member number. Decoding runs the other way and checks whom a frame is for before
 * its content is handed out. A protobuf reply takes two calls, DecodePBCmdPacket for the frame and
 * then DecodePBCsCmdPacket for the body inside it.
 */
#include "room/protocol/packet_coder.h"

#include "room/protocol/av_assert.h"
#include "room/protocol/cs_cmd_packet_codec.h"
#include "room/protocol/pb_log_handler.h"
#include "room/protocol/udt_codec_base.h"
#include "room/protocol/udt_codec_base_v2.h"
#include "room/session/avg_env_param.h"
#include "room/session/room_info.h"
#include "runtime/base/xp_time.h"
#include "runtime/bin/bi_record_utils.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {

using multi::room::CsCmdPacketCodec;
using multi::room::CsRequestPacket;
using multi::room::CsResponsePacket;

constexpr uint32_t kCmdEnterReply = 0x10A;  // the enter's answer

// Decodes body with a command's codec into its reply record; *reply gets whatever was created.
bool DecodeReplyBody(CBICmdCodec* codec, const tag_bi_buf& body, tagCsCmdDataSend* send,
                     CScopePtr<tagCsCmdDataReply>& reply) {
    tag_st_obj* record = nullptr;
    bool ok = codec->DecodeBuffer(body.data, body.size, &record, send);
    // A failed decode may still leave a record behind. It is taken over all the same, and ok alone
    // carries the failure.
    auto* typed = dynamic_cast<tagCsCmdDataReply*>(record);
    if (typed) {
        reply.Attach(typed);
    } else if (record) {
        // A record of another type cannot be handed on as a reply, so it is released here and the
        // decode counts as failed even if the codec was content.
        record->Release();
        ok = false;
    }
    // Success without a record is a failure too, which lets callers use the reply without a null
    // test once this returns true.
    return ok && typed != nullptr;
}

// Passes the reference on to the caller, who has to release it. The caller's pointer becomes null
// when no reply was created.
void HandOut(CScopePtr<tagCsCmdDataReply>& reply, tagCsCmdDataReply** out) {
    *out = reply.Detach();
}

// Keeps nothing between calls except the room info; frame codecs and records are locals of each
// call. The room and location numbers are read afresh for every frame, so a frame carries the
// values valid when it is encoded.
class CPacketCoder : public IPacketCoder {
public:
    // A null info is accepted here. The methods that depend on the room then refuse each call.
    explicit CPacketCoder(tagRoomInfo* info) { m_pRoomInfo = info; }

    // Peeks at the sequence and the command without decoding the frame, so the caller can find the
    // matching send record and codec first. At least 22 bytes are required, although only the
    // first nine are read.
    bool DecodeCmdPacketSubCmd(const uint8_t* data, uint32_t len, uint16_t& cmd, uint32_t& seq) override {
        if (data == nullptr || len <= 21) return AVAssertFail();
        // Both values are stored highest byte first, behind the start byte and the two length
        // bytes: 00 00 01 02 gives sequence 258.
        seq = (uint32_t{data[3]} << 24) | (uint32_t{data[4]} << 16) | (uint32_t{data[5]} << 8) | data[6];
        cmd = static_cast<uint16_t>((data[7] << 8) | data[8]);
        return true;
    }

    // Encodes the body before the frame, because the frame codec needs the finished bytes. If the
    // command's codec fails, out has not been touched.
    bool EncodeCsCmdPacket(uint32_t seq, tagCsCmdDataSend* send, CBICmdCodec* codec,
                           CBIBuffer& out) override {
        if (codec == nullptr || send == nullptr || !m_pRoomInfo) return AVAssertFail();
        auto packet = MakeRecord<CsRequestPacket>();
        packet->dwSeq = seq;
        packet->wCmd = send->wSendCmd;
        packet->u64Uin = Util::AVGSDK::GetSelfUin();
        packet->dwRoomID = m_pRoomInfo->GetRoomID();
        packet->dwRoomID2 = m_pRoomInfo->GetLocation();
        CopyAuth(packet->auth);
        CBIBuffer body;
        if (!codec->CodeST(send, body)) return AVAssertFail();
        packet->body.assign(body.GetNativeBuf(), static_cast<int>(body.GetSize()));
        CsCmdPacketCodec frame;
        if (!frame.CodeST(packet.get(), out)) return AVAssertFail();
        return true;
    }

    // Needs the send record of the request, since the command's codec decodes the reply against
    // it. A failure before the body is reached leaves *reply unwritten, so the caller should set
    // it to null beforehand; a later failure may still hand out a partly decoded reply that has to
    // be released.
    bool DecodeCsCmdPacket(const uint8_t* data, uint32_t len, CBICmdCodec* codec, tagCsCmdDataSend* send,
                           tagCsCmdDataReply** reply) override {
        if (codec == nullptr || send == nullptr || reply == nullptr) return AVAssertFail();
        CsCmdPacketCodec frame;
        CScopePtr<CsResponsePacket> packet;
        CsResponsePacket* raw = nullptr;
        bool ok = frame.DecodeBuffer(data, len, &raw, nullptr);
        // Attached before ok is tested, so a record left by a failed decode is released on return.
        packet.Attach(raw);
        if (!ok || !packet) return AVAssertFail();
        // An answer meant for another member is refused before its body is looked at.
        if (packet->u64Uin != Util::AVGSDK::GetSelfUin()) return AVAssertFail();
        CScopePtr<tagCsCmdDataReply> out;
        ok = DecodeReplyBody(codec, packet->body, send, out);
        if (!ok) {
            HandOut(out, reply);
            return AVAssertFail();
        }
        // Only an answer with result 0 counts as a sign of life here; a refusal by the server
        // leaves the tick alone. The room info may be missing in this method.
        if (packet->dwResult == 0 && m_pRoomInfo) m_pRoomInfo->UpdateDecodeTick();
        // The result and the message travel in the frame, not in the body, so they are set after
        // the body's decode and replace what the command's codec may have put there.
        out->dwResult = packet->dwResult;
        out->strErrMsg = packet->strErrMsg;
        HandOut(out, reply);
        return true;
    }

    // Hands out a media packet only if it decodes and belongs to the current room. On a refusal
    // *out is not written and the decode tick stays as it was.
    bool DecodeStreamPacket(const uint8_t* data, uint32_t len, tagStreamPacket** out) override {
        if (data == nullptr || out == nullptr || !m_pRoomInfo) return AVAssertFail();
        CAVGStreamPacketCodec codec;
        CScopePtr<tagStreamPacket> packet;
        tagStreamPacket* raw = nullptr;
        bool ok = codec.DecodeBuffer(data, len, &raw, nullptr);
        packet.Attach(raw);
        // What the room server sends is outside input: a packet that does not decode, or one of
        // another room (still on its way after the room was entered again), is refused with a line,
        // not an assertion.
        if (!ok || !packet) {
            VYX_LOGE(LogWriter::kTag, "stream packet refused: it does not decode (%u bytes)", len);
            return false;
        }
        if (packet->dwRoomID != m_pRoomInfo->GetRoomID()) {
            // Before the enter's answer gives this connection its room (or after it left it), media
            // the server already relays here has no room to go to: dropped, and nothing is wrong.
            if (m_pRoomInfo->GetRoomID() == 0)
                VYX_LOGI(LogWriter::kTag, "stream packet of room %u dropped: no room on this connection yet",
                         packet->dwRoomID);
            else
                VYX_LOGE(LogWriter::kTag, "stream packet refused: room %u is not this room",
                         packet->dwRoomID);
            return false;
        }
        m_pRoomInfo->UpdateDecodeTick();
        *out = packet.Detach();
        return true;
    }

    // Wraps media data as an upstream packet. No authentication is added, unlike in the command
    // frames.
    bool EncodeStreamPacket(uint32_t seq, const uint8_t* data, uint32_t len, CBIBuffer& out) override {
        if (data == nullptr || !m_pRoomInfo) return AVAssertFail();
        auto packet = MakeRecord<tagStreamPacket>();
        packet->dwSeq = seq;
        packet->wCmd = tagStreamPacket::kCmdUp;
        packet->u64Uin = Util::AVGSDK::GetSelfUin();
        packet->dwRoomID = m_pRoomInfo->GetRoomID();
        packet->dwRoomID2 = m_pRoomInfo->GetLocation();
        // Keeps the low 32 bits of the millisecond clock, which wrap after about 49.7 days, so
        // stamps should be compared by difference.
        packet->dwTimeStamp = static_cast<uint32_t>(xp_gettickcount());
        packet->data.assign(data, static_cast<int>(len));
        CAVGStreamPacketCodec codec;
        if (!codec.CodeST(packet.get(), out)) return AVAssertFail();
        return true;
    }

    // Takes a push only if both the member and the room match. While the own room is still 0, a
    // push for room 7 is dropped with an information line; once the room is 8, the same push is an
    // error line.
    bool DecodeScPushPacket(const uint8_t* data, uint32_t len, tagScPushPacketRecv** out) override {
        if (data == nullptr || out == nullptr || !m_pRoomInfo) return AVAssertFail();
        CAVGScPushPacketCodec codec;
        CScopePtr<tagScPushPacketRecv> packet;
        tagScPushPacketRecv* raw = nullptr;
        bool ok = codec.DecodeBuffer(data, len, &raw, nullptr);
        packet.Attach(raw);
        // Outside bytes: a push that does not decode, or names another member or room, is refused.
        if (!ok || !packet) {
            VYX_LOGE(LogWriter::kTag, "server push refused: it does not decode (%u bytes)", len);
            return false;
        }
        if (packet->u64Uin != Util::AVGSDK::GetSelfUin() || packet->dwRoomID != m_pRoomInfo->GetRoomID()) {
            // A push that overtook the enter's answer cannot be matched to a room yet; the member
            // list's fetch brings what it carried.
            if (packet->u64Uin == Util::AVGSDK::GetSelfUin() && m_pRoomInfo->GetRoomID() == 0)
                VYX_LOGI(LogWriter::kTag, "server push of room %u dropped: no room on this connection yet",
                         packet->dwRoomID);
            else
                VYX_LOGE(LogWriter::kTag,
                         "server push 0x%X seq %u refused: addressed to member %llu room %u, not member %llu "
                         "room %u",
                         packet->wCmd, packet->dwSeq, static_cast<unsigned long long>(packet->u64Uin),
                         packet->dwRoomID, static_cast<unsigned long long>(Util::AVGSDK::GetSelfUin()),
                         m_pRoomInfo->GetRoomID());
            return false;
        }
        m_pRoomInfo->UpdateDecodeTick();
        *out = packet.Detach();
        return true;
    }

    // Builds the acknowledgement of a push. It repeats the push's sequence so that the two can be
    // matched, but takes the command and the result from ack.
    bool EncodeScPushPacket(tagScPushPacketRecv* push, tagScPushDataReply* ack, CBICmdCodec* codec,
                            CBIBuffer& out) override {
        if (push == nullptr || ack == nullptr || !m_pRoomInfo) return AVAssertFail();
        auto packet = MakeRecord<tagScPushPacketReply>();
        packet->dwSeq = push->dwSeq;
        packet->wCmd = ack->wAckCmd;
        packet->u64Uin = Util::AVGSDK::GetSelfUin();
        packet->dwRoomID = m_pRoomInfo->GetRoomID();
        packet->dwRoomID2 = m_pRoomInfo->GetLocation();
        packet->dwResult = ack->dwResult;
        if (!AckBody(ack, codec, packet->body)) return AVAssertFail();
        CAVGScPushPacketCodec frame;
        if (!frame.CodeST(packet.get(), out)) return AVAssertFail();
        return true;
    }

    // Wraps data in the first UDT frame form. Null data is allowed with length 0, which gives a
    // frame without payload.
    bool EncodeUDTPacket(uint16_t type, uint32_t seq, const uint8_t* data, uint32_t len,
                         CBIBuffer& out) override {
        if ((data == nullptr && len > 0) || !m_pRoomInfo) return AVAssertFail();
        auto head = MakeRecord<UDTCodecBaseEncode>();
        head->dwSeq = seq;
        head->wType = type;
        // This form has room for just the low 32 bits of the member number; the V2 form carries
        // all 64.
        head->dwUin = static_cast<uint32_t>(Util::AVGSDK::GetSelfUin());
        head->dwRoomID = m_pRoomInfo->GetRoomID();
        head->dwRoomID2 = m_pRoomInfo->GetLocation();
        // The low 16 bits of the millisecond clock, which start over every 65.536 seconds.
        head->wShortStamp = static_cast<uint16_t>(xp_gettickcount());
        head->dwTick = static_cast<uint32_t>(xp_gettickcount());
        head->data.assign(data, static_cast<int>(len));
        UDTCodecBase codec;
        if (!codec.CodeST(head.get(), out)) return AVAssertFail();
        return true;
    }

    // The command number becomes the frame type. The room info is not tested here because
    // EncodeUDTPacket does it.
    bool EncodeUDTCsCmdPacket(uint32_t seq, tagCsCmdDataSend* send, CBICmdCodec* codec,
                              CBIBuffer& out) override {
        if (codec == nullptr || send == nullptr) return AVAssertFail();
        CBIBuffer body;
        if (!codec->CodeST(send, body)) return AVAssertFail();
        return EncodeUDTPacket(send->wSendCmd, seq, body.GetNativeBuf(), body.GetSize(), out);
    }

    bool DecodeUDTCsCmdPacket(const uint8_t* data, uint32_t len, CBICmdCodec* codec, tagCsCmdDataSend* send,
                              tagCsCmdDataReply** reply) override {
        if (codec == nullptr || send == nullptr || reply == nullptr) return AVAssertFail();
        UDTCodecBase frame;
        CScopePtr<UDTCodecBaseDecode> head;
        UDTCodecBaseDecode* raw = nullptr;
        bool ok = frame.DecodeBuffer(data, len, &raw, nullptr);
        head.Attach(raw);
        if (!ok || !head) return AVAssertFail();
        // The frame holds a shortened member number, so the own one is cut the same way before
        // comparing. Comparing with the full number would refuse every member above 4294967295.
        if (head->dwUin != static_cast<uint32_t>(Util::AVGSDK::GetSelfUin())) return AVAssertFail();
        return DecodeUDTReply(head->data, codec, send, reply);
    }

    // The protobuf counterpart of EncodeCsCmdPacket: the same two layers, with the head filled by
    // FillPBHead.
    bool EncodePBCsCmdPacket(uint32_t seq, tagCsCmdDataSend* send, CBICmdCodec* codec,
                             CBIBuffer& out) override {
        if (codec == nullptr || send == nullptr || !m_pRoomInfo) return AVAssertFail();
        auto packet = MakeRecord<tagPBCmdPacket>();
        FillPBHead(*packet, seq, send->wSendCmd);
        CBIBuffer body;
        if (!codec->CodeST(send, body)) return AVAssertFail();
        // Taken after the body: the hello's codec gives the record its compact statistics while encoding.
        packet->pSimpleBodyExt = send->pSimpleBodyExt;
        packet->body.assign(body.GetNativeBuf(), static_cast<int>(body.GetSize()));
        CPBCmdPacketCodec frame;
        if (!frame.CodeST(packet.get(), out)) return AVAssertFail();
        return true;
    }

    // Second step of a protobuf reply: frame must already have come through DecodePBCmdPacket,
    // which checked the member and the room. Those checks are not repeated here.
    bool DecodePBCsCmdPacket(tagPBCmdPacket* frame, CBICmdCodec* codec, tagCsCmdDataSend* send,
                             tagCsCmdDataReply** reply) override {
        if (frame == nullptr || codec == nullptr || send == nullptr || reply == nullptr)
            return AVAssertFail();
        if (m_pRoomInfo) m_pRoomInfo->UpdateDecodeTick();
        // A frame without a result is not an answer to a command. It is refused before the body is
        // decoded, and *reply stays unwritten.
        if (!frame->HasResult()) return AVAssertFail();
        CScopePtr<tagCsCmdDataReply> out;
        bool ok = DecodeReplyBody(codec, frame->body, send, out);
        if (ok) {
            // The signed result is kept as an unsigned value: -1 becomes 4294967295, and casting
            // it back gives -1 again.
            out->dwResult = static_cast<uint32_t>(frame->nResult);
            out->strErrMsg = frame->strErrMsg;
        }
        // Done on failure as well, so the caller may receive a partly decoded reply together with
        // the failure and must release it.
        HandOut(out, reply);
        return ok || AVAssertFail();
    }

    // Acknowledges a protobuf push under the sequence of that push, with the command taken from
    // ack.
    bool EncodePBScPushPacket(tagPBCmdPacket* push, tagScPushDataReply* ack, CBICmdCodec* codec,
                              CBIBuffer& out) override {
        if (push == nullptr || ack == nullptr || !m_pRoomInfo) return AVAssertFail();
        auto packet = MakeRecord<tagPBCmdPacket>();
        FillPBHead(*packet, push->dwSeq, ack->wAckCmd);
        // Added to the flags already there: this marks the frame as carrying a result, which a
        // plain command sent by EncodePBCsCmdPacket does not do.
        packet->dwFlags |= tagPBCmdPacket::kFlagResult;
        packet->nResult = static_cast<int32_t>(ack->dwResult);
        if (!AckBody(ack, codec, packet->body)) return AVAssertFail();
        CPBCmdPacketCodec frame;
        if (!frame.CodeST(packet.get(), out)) return AVAssertFail();
        return true;
    }

    // First step for every protobuf frame, replies and pushes alike: it decodes the frame and
    // checks its addressee but leaves the body encoded. The caller picks the codec from the
    // command in the returned packet.
    bool DecodePBCmdPacket(const uint8_t* data, uint32_t len, tagPBCmdPacket** out) override {
        if (data == nullptr || out == nullptr || !m_pRoomInfo) return AVAssertFail();
        if (len < tagPBCmdPacket::kMinDecodeLen) return AVAssertFail();
        CPBCmdPacketCodec codec;
        CScopePtr<tagPBCmdPacket> packet;
        tagPBCmdPacket* raw = nullptr;
        bool ok = codec.DecodeBuffer(data, len, &raw, nullptr);
        packet.Attach(raw);
        if (!ok || !packet) return AVAssertFail();
        // Only frames addressed to this client and, once the room is known, to this room are taken, as
        // for binary pushes. A frame without head carries no command and no result, so nothing acts on it.
        if (packet->dwHeadLen != 0) {
            // A frame with a head has to name its member: a missing number is refused just like a
            // foreign one.
            if (!(packet->dwFlags & tagPBCmdPacket::kFlagUin) ||
                packet->u64Uin != Util::AVGSDK::GetSelfUin()) {
                return AVAssertFail();
            }
            // An enter's answer names no room when the enter named none: one that comes again once the
            // room is known (the channel sends a command again at the next whole second, and the server
            // answers each copy) is the same answer, dropped as a duplicate, not a frame of another room.
            const uint32_t roomId = m_pRoomInfo->GetRoomID();
            const bool named = packet->dwFlags & tagPBCmdPacket::kFlagRoomID;
            // With room 7 known, a frame naming 7 passes and one naming 8 is refused; a frame
            // naming no room passes only as the enter's answer. While the own room is 0, none of
            // this is tested, or the answer that brings the room number could not get in.
            if (roomId != 0 && (named ? packet->dwRoomID != roomId : packet->dwCmd != kCmdEnterReply))
                return AVAssertFail();
        }
        m_pRoomInfo->UpdateDecodeTick();
        *out = packet.Detach();
        return true;
    }

    // The second UDT form adds an extension block, a sub type and a counter. Payload and extension
    // may each be null only when their length is 0.
    bool EncodeUDTPacket_V2(uint16_t type, uint32_t seq, const uint8_t* data, uint32_t len,
                            const uint8_t* ext, uint32_t extLen, CBIBuffer& out, uint32_t /*ignored*/,
                            uint8_t subType, uint32_t counter) override {
        if ((data == nullptr && len > 0) || (ext == nullptr && extLen > 0) || !m_pRoomInfo)
            return AVAssertFail();
        auto head = MakeRecord<UDTCodecBaseEncode_V2>();
        // The clock is read once for both stamps, so the short one is exactly the low 16 bits of
        // the full one: tick 70000 gives 4464.
        uint64_t tick = xp_gettickcount();
        head->dwSeq = seq;
        head->wType = type;
        head->u64Uin = Util::AVGSDK::GetSelfUin();
        head->dwRoomID = m_pRoomInfo->GetRoomID();
        head->dwRoomID2 = m_pRoomInfo->GetLocation();
        head->wShortStamp = static_cast<uint16_t>(tick);
        head->u64Tick = tick;
        head->cSubType = subType;
        head->dwCounter = counter;
        head->ext.assign(ext, static_cast<int>(extLen));
        head->data.assign(data, static_cast<int>(len));
        UDTCodecBase_V2 codec;
        if (!codec.CodeST(head.get(), out)) return AVAssertFail();
        return true;
    }

    // Sends a command in the V2 form with no extension and with sub type and counter 0.
    bool EncodeUDTCsCmdPacket_V2(uint32_t seq, tagCsCmdDataSend* send, CBICmdCodec* codec,
                                 CBIBuffer& out) override {
        if (codec == nullptr || send == nullptr) return AVAssertFail();
        CBIBuffer body;
        if (!codec->CodeST(send, body)) return AVAssertFail();
        return EncodeUDTPacket_V2(send->wSendCmd, seq, body.GetNativeBuf(), body.GetSize(), nullptr, 0, out,
                                  0, 0, 0);
    }

    // Like DecodeUDTCsCmdPacket, but compares the full member number. Neither form checks the
    // room.
    bool DecodeUDTCsCmdPacket_V2(const uint8_t* data, uint32_t len, CBICmdCodec* codec,
                                 tagCsCmdDataSend* send, tagCsCmdDataReply** reply) override {
        if (codec == nullptr || send == nullptr || reply == nullptr) return AVAssertFail();
        UDTCodecBase_V2 frame;
        CScopePtr<UDTCodecBaseDecode_V2> head;
        UDTCodecBaseDecode_V2* raw = nullptr;
        bool ok = frame.DecodeBuffer(data, len, &raw, nullptr);
        head.Attach(raw);
        if (!ok || !head) return AVAssertFail();
        if (head->u64Uin != Util::AVGSDK::GetSelfUin()) return AVAssertFail();
        return DecodeUDTReply(head->data, codec, send, reply);
    }

private:
    // Reads the room info without a null test, so callers must have made it. The length is not
    // limited here; the binary request's codec fails above 255 bytes.
    void CopyAuth(tag_bi_buf& out) const {
        CBIBuffer sig = m_pRoomInfo->GetSig();
        out.assign(sig.GetNativeBuf(), static_cast<int>(sig.GetSize()));
    }

    // Fills the head fields that commands and push acknowledgements share. Callers have to test
    // the room info first and add flags afterwards.
    void FillPBHead(tagPBCmdPacket& packet, uint32_t seq, uint32_t cmd) const {
        packet.dwSeq = seq;
        packet.dwCmd = cmd;
        packet.u64Uin = Util::AVGSDK::GetSelfUin();
        packet.dwRoomID = m_pRoomInfo->GetRoomID();
        packet.dwRoomID2 = m_pRoomInfo->GetLocation();
        CopyAuth(packet.auth);
    }

    // Without a codec the body already stored in ack goes out as it is; with one, ack itself is
    // encoded and its stored body is not used directly.
    static bool AckBody(tagScPushDataReply* ack, CBICmdCodec* codec, tag_bi_buf& body) {
        if (codec == nullptr) {
            body = ack->body;
            return true;
        }
        CBIBuffer bytes;
        if (!codec->CodeST(ack, bytes)) return false;
        body.assign(bytes.GetNativeBuf(), static_cast<int>(bytes.GetSize()));
        return true;
    }

    // Shared end of both UDT decoders. No result is copied from the frame, so dwResult stays as
    // the command's codec left it.
    static bool DecodeUDTReply(const tag_bi_buf& data, CBICmdCodec* codec, tagCsCmdDataSend* send,
                               tagCsCmdDataReply** reply) {
        CScopePtr<tagCsCmdDataReply> out;
        bool ok = DecodeReplyBody(codec, data, send, out);
        HandOut(out, reply);
        // The assertion is raised only when ok is false, because the right side is not evaluated
        // otherwise.
        return ok || AVAssertFail();
    }

    CScopePtr<tagRoomInfo> m_pRoomInfo;
};

}  // namespace

// Fails only when out is null. A null info is not refused here but shows up later, when a method
// needs the room.
bool IPacketCoder::CreateInstance(tagRoomInfo* info, IPacketCoder** out) {
    if (out == nullptr) return AVAssertFail();
    // Frames are parsed from here on: the protobuf library's complaints belong in the SDK log.
    InstallProtobufLogHandler();
    *out = new CPacketCoder(info);
    return true;
}

}  // namespace korvane::av
