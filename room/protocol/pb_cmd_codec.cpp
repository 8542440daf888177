/*
 * Converts between the protobuf frame record and its serialized head, and holds two small
 * calculations, the frame length and the extended room id. Encoding copies the record into the
 * access head, adds the client type and version from the SDK environment and serializes; decoding
 * parses, checks the mandatory fields and then fills the record, marking in dwFlags that a user
 * id, room id or result came. The functions keep no state between calls. Failed conversions return
 * through AVAssertFail, whereas the room id calculation answers 0.
 */
#include "room/protocol/pb_cmd_codec.h"

#include <charconv>
#include <cstdio>

#include "room/protocol/av_assert.h"
#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/session/avg_env_param.h"
#include "runtime/bin/bi_record_utils.h"

namespace korvane::av::AVGRoomLogic::PBCmdCodec {

namespace pb = im::groupvideo::access;

bool CodeGroupVideoHead(tagPBCmdPacket* packet, CBIBuffer& out) {
    if (packet == nullptr) return AVAssertFail();
    pb::GroupVideoHead head;
    head.set_uint32_version(1);
    pb::AccessHead* access = head.mutable_msg_access_head();
    access->set_uint32_seq(packet->dwSeq);
    access->set_uint32_sub_cmd(packet->dwCmd);
    access->set_uint64_uin(packet->u64Uin);
    access->set_uint32_room_id(packet->dwRoomID);
    access->set_uint32_room_sub_id(packet->dwRoomID2);
    access->set_bytes_room_sig(reinterpret_cast<const char*>(packet->auth.data), packet->auth.size);
    access->set_uint32_client_type(Util::AVGSDK::GetClientType());
    access->set_uint32_client_version(Util::AVGSDK::GetClientVersion());
    // HasResult decides, not the value, so a result of 0 is still written.
    if (packet->HasResult()) access->set_int32_result(packet->nResult);
    // The mutable accessor creates the sub-message, so it must stay behind the null check;
    // otherwise a head without statistics would carry an empty one.
    if (packet->pSimpleBodyExt &&
        !CodeSimpleBodyExt(packet->pSimpleBodyExt.get(), access->mutable_msg_simple_body_ext())) {
        return AVAssertFail();
    }
    std::string bytes;
    if (!head.SerializeToString(&bytes) || bytes.empty()) return AVAssertFail();
    if (!out.CopyFrom(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()))) {
        return AVAssertFail();
    }
    return true;
}

bool DecodeGroupVideoHead(const tag_bi_buf& head, tagPBCmdPacket* packet) {
    if (packet == nullptr) return AVAssertFail();
    pb::GroupVideoHead msg;
    if (!msg.ParseFromArray(head.data, static_cast<int>(head.size))) return AVAssertFail();
    if (!msg.has_uint32_version() || !msg.has_msg_access_head() || msg.uint32_version() != 1)
        return AVAssertFail();
    const pb::AccessHead& access = msg.msg_access_head();
    // This is the last check that can fail, and the record is written only after it, so a refused
    // head leaves packet untouched. An absent optional field keeps whatever the record held
    // before.
    if (!access.has_uint32_seq() || !access.has_uint32_sub_cmd()) return AVAssertFail();
    packet->dwSeq = access.uint32_seq();
    packet->dwCmd = access.uint32_sub_cmd();
    if (access.has_uint64_uin()) {
        packet->u64Uin = access.uint64_uin();
        packet->dwFlags |= tagPBCmdPacket::kFlagUin;
    }
    if (access.has_uint32_room_id()) {
        packet->dwRoomID = access.uint32_room_id();
        packet->dwFlags |= tagPBCmdPacket::kFlagRoomID;
    }
    if (access.has_uint32_room_sub_id()) packet->dwRoomID2 = access.uint32_room_sub_id();
    if (access.has_bytes_room_sig()) {
        const std::string& sig = access.bytes_room_sig();
        packet->auth.assign(reinterpret_cast<const uint8_t*>(sig.data()), static_cast<int>(sig.size()));
    }
    if (access.has_int32_result()) {
        packet->nResult = access.int32_result();
        packet->dwFlags |= tagPBCmdPacket::kFlagResult;
    }
    if (access.has_str_err_msg() && !access.str_err_msg().empty()) {
        const std::string& text = access.str_err_msg();
        bi_gbk2utf16(text.data(), static_cast<uint32_t>(text.size()), packet->strErrMsg);
    }
    return true;
}

uint64_t CalcPacketLength(uint32_t headLen, uint32_t bodyLen) {
    // The 10 are two marker bytes and two 4-byte lengths. Widening headLen first makes the whole
    // sum 64-bit: 0xFFFFFFFF and a 1-byte body give 4294967306 instead of wrapping.
    return uint64_t{headLen} + bodyLen + 10;
}

bool CodeSimpleBodyExt(const tagSimpleBodyExt* in, pb::SimpleBodyExt* out) {
    if (in == nullptr || out == nullptr) return AVAssertFail();
    if (in->cMask & tagSimpleBodyExt::kHasRtt) out->set_uint32_rtt(in->dwRtt);
    if (in->cMask & tagSimpleBodyExt::kHasRecved) out->set_uint32_recved(in->dwRecved);
    if (in->cMask & tagSimpleBodyExt::kHasRecvExpect) out->set_uint32_recv_expect(in->dwRecvExpect);
    return true;
}

uint64_t CalcRoomIDEx(uint32_t roomId, uint32_t roomExtId) {
    // Each value takes at most 11 characters, as in -2147483648, so both and the terminator need
    // 23 bytes.
    char text[32];
    int n = std::snprintf(text, sizeof(text), "%d%d", static_cast<int32_t>(roomId),
                          static_cast<int32_t>(roomExtId));
    if (n <= 0 || n >= static_cast<int>(sizeof(text))) return 0;
    uint64_t value = 0;
    // Like a plain decimal read, digits are taken up to the first other character (the second value's
    // minus sign); unlike it, a negative start or an overflow gives 0 instead of a wrapped number.
    auto [end, error] = std::from_chars(text, text + n, value);
    if (error != std::errc() || end == text) return 0;
    return value;
}

}  // namespace korvane::av::AVGRoomLogic::PBCmdCodec
