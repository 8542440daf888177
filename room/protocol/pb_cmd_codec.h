#pragma once
// Conversions between the protobuf frame record and its serialized head (GroupVideoHead with its
// AccessHead), the compact hello statistics of the access head, and the frame length rule.
#include <cstdint>

#include "runtime/bin/bi_buffer.h"
#include "runtime/bin/bi_records.h"

namespace korvane::im::groupvideo::access {
class SimpleBodyExt;
}

namespace korvane::av {

struct tagPBCmdPacket;
struct tagSimpleBodyExt;

namespace AVGRoomLogic::PBCmdCodec {

// Serializes the head of packet into out: version 1 and AccessHead fields 1 to 8, field 11 when the
// packet carries a result, field 31 when it carries compact hello statistics. False when those fail to
// convert or the head serializes to nothing.
bool CodeGroupVideoHead(tagPBCmdPacket* packet, CBIBuffer& out);
// Parses a serialized head into packet: fails unless it parses with version 1 and an access head with
// sequence and command; takes user id, room ids, signature, result and error text (GBK) when present.
bool DecodeGroupVideoHead(const tag_bi_buf& head, tagPBCmdPacket* packet);
// Whole frame bytes for a head and a body of the given byte lengths.
uint64_t CalcPacketLength(uint32_t headLen, uint32_t bodyLen);
// Copies the values whose presence bit is set; false when either side is null.
bool CodeSimpleBodyExt(const tagSimpleBodyExt* in, im::groupvideo::access::SimpleBodyExt* out);
// The extended room id of the quality report: the decimal text of roomId followed by that of roomExtId
// (each printed as a signed 32-bit number) read back as an unsigned 64-bit number; 0 when that text is
// not a number (a negative first value) or does not fit 64 bits.
uint64_t CalcRoomIDEx(uint32_t roomId, uint32_t roomExtId);

}  // namespace AVGRoomLogic::PBCmdCodec
}  // namespace korvane::av
