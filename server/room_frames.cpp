/*
 * Recognises, reads and writes the room server's frames in two formats. A binary frame has a
 * 16-bit length after its start byte; a protobuf frame has two 32-bit lengths, for head and body.
 * ClassifyFrame tells from the start byte and command which parser fits, and the parsers do not
 * repeat that choice. They read all fields in order and ask the reader once at the end whether the
 * bytes sufficed. The binary builders write a length of 0 first and fill it in when the frame is
 * complete.
 */
#include "server/room_frames.h"

#include "room/protocol/proto/group_video_access.pb.h"
#include "server/byte_io.h"

namespace vyx::server {
namespace access = korvane::im::groupvideo::access;
namespace {

constexpr uint8_t kBinaryStart = 0x02;
constexpr uint8_t kBinaryEnd = 0x03;
constexpr uint8_t kPbStart = 0x28;
constexpr uint8_t kPbEnd = 0x29;
// The command follows the start byte (1), the length (2) and the sequence (4).
constexpr size_t kCmdOffset = 7;

// High byte first: 0x01 0xA1 is 0x1A1. The caller must have made sure of at least nine bytes.
uint16_t CmdOf(std::span<const uint8_t> frame) {
    return static_cast<uint16_t>((frame[kCmdOffset] << 8) | frame[kCmdOffset + 1]);
}

// The body of a binary frame: every remaining byte but the end byte.
std::span<const uint8_t> AllButEnd(ByteReader& r) {
    // With nothing left there is not even an end byte to leave over, and Left() - 1 would be no
    // valid count.
    if (r.Left() == 0) {
        r.Bytes(1);  // marks the reader short
        return {};
    }
    return r.Bytes(r.Left() - 1);
}

// Parsed frames keep their own bytes this way, instead of pointing into the receive buffer.
Bytes Copy(std::span<const uint8_t> b) {
    return Bytes(b.begin(), b.end());
}

// Sets the 16-bit length at offset 1 once the frame is complete; false when it does not fit.
bool FinishBinary(Bytes& out) {
    // The length counts the whole frame, start and end bytes included, so 65535 is the largest
    // total.
    if (out.size() > 0xFFFF) return false;
    ByteWriter(out).PatchU16(1, static_cast<uint16_t>(out.size()));
    return true;
}

// The fields every binary frame starts with: start byte and length (not checked), sequence, command,
// user id.
template <class Frame>
void ReadHead(ByteReader& r, Frame& f) {
    r.U8();
    r.U16();
    f.seq = r.U32();
    f.cmd = r.U16();
    f.uin = r.U64();
}

// The same fields written, with the length left 0 for FinishBinary.
void WriteHead(ByteWriter& w, uint32_t seq, uint16_t cmd, uint64_t uin) {
    w.U8(kBinaryStart);
    w.U16(0);
    w.U32(seq);
    w.U16(cmd);
    w.U64(uin);
}

}  // namespace

FrameKind ClassifyFrame(std::span<const uint8_t> frame) {
    if (frame.empty()) return FrameKind::kUnknown;
    if (frame[0] == kPbStart) return FrameKind::kProtobuf;
    // The size is tested before CmdOf reads bytes 7 and 8.
    if (frame[0] != kBinaryStart || frame.size() < kCmdOffset + 2) return FrameKind::kUnknown;
    switch (CmdOf(frame)) {
        case 0x17:
            return FrameKind::kStream;
        case 0xA1:
        case 0xA5:
        case 0x1A1:
        case 0x1A5:
            return FrameKind::kUdt;
        case 0x1A:
        case 0x24:
        case 0x2E:
        case 0x63:
            return FrameKind::kPushAck;
        // A command not listed above still counts as a request; it does not become kUnknown.
        default:
            return FrameKind::kBinaryRequest;
    }
}

// Returns 0 while more bytes are needed, -1 when the stream cannot be a valid frame, and otherwise
// the length of the first frame, which may be more than is buffered yet.
int64_t StreamFrameLength(std::span<const uint8_t> buffered) {
    // Nine bytes hold the start byte and both protobuf lengths. Binary frames wait for as many,
    // though their length is known after three.
    if (buffered.size() < 9) return 0;
    ByteReader r(buffered);
    const uint8_t start = r.U8();
    // Stays -1 for an unknown start byte, which the range check below then refuses.
    int64_t total = -1;
    if (start == kPbStart) {
        // Held in 64 bits, because the sum of two 32-bit lengths may not fit in 32.
        const uint64_t head = r.U32();
        const uint64_t body = r.U32();
        // The 10 is the start byte, two 4-byte lengths and the end byte: head 20 and body 100 make
        // 130.
        total = static_cast<int64_t>(head + body + 10);
    } else if (start == kBinaryStart) {
        total = r.U16();
    }
    // A frame must at least hold its own length field; the server takes nothing above 1 MiB.
    if (total < 9 || total > (1 << 20)) return -1;
    return total;
}

// After the common head come two room ids, a signature with a one-byte length (255 bytes at most)
// and the body. The smallest frame, with both of them empty, has 27 bytes.
std::optional<BinaryRequest> ParseBinaryRequest(std::span<const uint8_t> frame) {
    ByteReader r(frame);
    BinaryRequest q;
    ReadHead(r, q);
    q.roomId = r.U32();
    q.roomId2 = r.U32();
    const uint8_t authLen = r.U8();
    q.auth = Copy(r.Bytes(authLen));
    q.body = Copy(AllButEnd(r));
    r.U8();
    if (!r.ok()) return std::nullopt;
    return q;
}

std::optional<PushAck> ParsePushAck(std::span<const uint8_t> frame) {
    ByteReader r(frame);
    PushAck a;
    ReadHead(r, a);
    a.roomId = r.U32();
    // A 32-bit field read only to reach the result behind it.
    r.U32();
    a.result = r.U32();
    // Skips whatever follows the result, so that the last read lands on the end byte.
    AllButEnd(r);
    r.U8();
    if (!r.ok()) return std::nullopt;
    return a;
}

std::optional<StreamPacket> ParseStreamPacket(std::span<const uint8_t> frame) {
    ByteReader r(frame);
    StreamPacket p;
    ReadHead(r, p);
    p.roomId = r.U32();
    p.roomId2 = r.U32();
    p.timestamp = r.U32();
    p.data = Copy(AllButEnd(r));
    r.U8();
    if (!r.ok()) return std::nullopt;
    return p;
}

// Writes the fields in the order ParseStreamPacket reads them. They take 30 bytes besides the
// data, so more than 65505 data bytes give an empty result.
Bytes BuildStreamPacket(const StreamPacket& p) {
    Bytes out;
    ByteWriter w(out);
    WriteHead(w, p.seq, p.cmd, p.uin);
    w.U32(p.roomId);
    w.U32(p.roomId2);
    w.U32(p.timestamp);
    w.Bytes(p.data);
    w.U8(kBinaryEnd);
    if (!FinishBinary(out)) return {};
    return out;
}

std::optional<UdtPacket> ParseUdtPacket(std::span<const uint8_t> frame) {
    if (frame.size() < kCmdOffset + 2) return std::nullopt;
    const uint16_t type = CmdOf(frame);
    ByteReader r(frame);
    UdtPacket p;
    // The version is not a field of its own but follows from the command: 0xA1 is version 1, 0x1A1
    // version 2.
    p.version = type >= 0x100 ? 2 : 1;
    r.U8();
    r.U16();
    p.seq = r.U32();
    p.type = r.U16();
    // Version 1 has the stream sequence first and a 32-bit user id and tick. Version 2 widens both
    // to 64 bits, moves the stream sequence behind the new subtype and adds the extension bytes.
    if (p.version == 1) {
        p.streamSeq = r.U32();
        p.uin = r.U32();
        p.roomId = r.U32();
        p.roomId2 = r.U32();
        p.shortStamp = r.U16();
        p.tick = r.U32();
    } else {
        p.uin = r.U64();
        p.roomId = r.U32();
        p.roomId2 = r.U32();
        p.shortStamp = r.U16();
        p.tick = r.U64();
        p.subType = r.U8();
        p.streamSeq = r.U32();
        // The inner read takes the 16-bit length, the outer one that many bytes.
        p.ext = Copy(r.Bytes(r.U16()));
    }
    p.data = Copy(AllButEnd(r));
    r.U8();
    if (!r.ok()) return std::nullopt;
    return p;
}

std::optional<Bytes> BuildUdtPacket(const UdtPacket& p) {
    if (p.ext.size() > 0xFFFF) return std::nullopt;
    Bytes out;
    ByteWriter w(out);
    w.U8(kBinaryStart);
    w.U16(0);
    w.U32(p.seq);
    w.U16(p.type);
    // The layout follows p.version, while ParseUdtPacket derives it from the type. Both must agree
    // for the packet to be read back: types from 0x100 up need version 2.
    if (p.version == 1) {
        w.U32(p.streamSeq);
        // Version 1 has room for the low 32 bits of the user id only; the tick below is cut the
        // same way.
        w.U32(static_cast<uint32_t>(p.uin));
        w.U32(p.roomId);
        w.U32(p.roomId2);
        w.U16(p.shortStamp);
        w.U32(static_cast<uint32_t>(p.tick));
    } else {
        w.U64(p.uin);
        w.U32(p.roomId);
        w.U32(p.roomId2);
        w.U16(p.shortStamp);
        w.U64(p.tick);
        w.U8(p.subType);
        w.U32(p.streamSeq);
        w.U16(static_cast<uint16_t>(p.ext.size()));
        w.Bytes(p.ext);
    }
    w.Bytes(p.data);
    w.U8(kBinaryEnd);
    if (!FinishBinary(out)) return std::nullopt;
    return out;
}

// An item takes 8 bytes in version 1 and 13 in version 2. A count of 0 gives an empty list, which
// is not the same as nothing for a body that is too short.
std::optional<std::vector<LossItem>> ParseLossRequest(std::span<const uint8_t> body, int version) {
    ByteReader r(body);
    const uint16_t count = r.U16();
    std::vector<LossItem> items;
    // Stops at the first short read, so a count of 65535 over a few bytes does not loop on.
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        LossItem item;
        if (version == 1) {
            item.uin = r.U32();
        } else {
            item.uin = r.U64();
            item.subType = r.U8();
        }
        item.streamSeq = r.U32();
        if (r.ok()) items.push_back(item);
    }
    // Four more bytes must follow the items; their value is not used.
    r.U32();
    if (!r.ok()) return std::nullopt;
    return items;
}

Bytes BuildDataOutAck(std::span<const uint32_t> seqs) {
    Bytes out;
    ByteWriter w(out);
    w.U16(1);  // resending stays on at the sender
    w.U16(static_cast<uint16_t>(seqs.size()));
    for (uint32_t s : seqs) w.U32(s);
    return out;
}

Bytes BuildBinaryResponse(uint32_t seq, uint16_t cmd, uint64_t uin, uint32_t result, const std::string& text,
                          std::span<const uint8_t> body) {
    Bytes out;
    ByteWriter w(out);
    WriteHead(w, seq, cmd, uin);
    w.U32(result);
    // Cut so that the 16-bit length below matches the text written. The whole frame must still fit
    // as well: a text of 65535 bytes plus the other fields gives an empty result.
    const std::string cut = text.substr(0, 0xFFFF);
    w.U16(static_cast<uint16_t>(cut.size()));
    w.Text(cut);
    w.Bytes(body);
    w.U8(kBinaryEnd);
    if (!FinishBinary(out)) return {};
    return out;
}

// The room id stands where a response has its result. The fixed fields take 22 bytes, which leaves
// at most 65513 for the body.
Bytes BuildBinaryPush(uint32_t seq, uint16_t cmd, uint64_t uin, uint32_t roomId,
                      std::span<const uint8_t> body) {
    Bytes out;
    ByteWriter w(out);
    WriteHead(w, seq, cmd, uin);
    w.U32(roomId);
    w.Bytes(body);
    w.U8(kBinaryEnd);
    if (!FinishBinary(out)) return {};
    return out;
}

std::optional<PbFrame> ParsePbFrame(std::span<const uint8_t> frame) {
    ByteReader r(frame);
    r.U8();
    const uint32_t headLen = r.U32();
    const uint32_t bodyLen = r.U32();
    std::span<const uint8_t> head = r.Bytes(headLen);
    std::span<const uint8_t> body = r.Bytes(bodyLen);
    r.U8();
    // Checked before head is parsed, since its bytes count only if the frame really held them.
    if (!r.ok() || headLen == 0) return std::nullopt;
    access::GroupVideoHead parsed;
    if (!parsed.ParseFromArray(head.data(), static_cast<int>(head.size()))) return std::nullopt;
    if (!parsed.has_uint32_version() || parsed.uint32_version() != 1 || !parsed.has_msg_access_head())
        return std::nullopt;
    const access::AccessHead& h = parsed.msg_access_head();
    if (!h.has_uint32_seq() || !h.has_uint32_sub_cmd()) return std::nullopt;
    PbFrame f;
    f.seq = h.uint32_seq();
    f.cmd = h.uint32_sub_cmd();
    // Set only when present, so a frame without a user id differs from one whose id is 0. The room
    // id and result work alike.
    if (h.has_uint64_uin()) f.uin = h.uint64_uin();
    if (h.has_uint32_room_id()) f.roomId = h.uint32_room_id();
    // No such distinction here: a missing sub id reads as its default, and BuildPbFrame leaves out
    // a 0.
    f.roomId2 = h.uint32_room_sub_id();
    f.auth.assign(h.bytes_room_sig().begin(), h.bytes_room_sig().end());
    if (h.has_int32_result()) f.result = h.int32_result();
    f.errText = h.str_err_msg();
    f.body = Copy(body);
    return f;
}

// Leaves out fields that are unset or empty, so that ParsePbFrame finds them absent again. Both
// lengths have 32 bits, so the 65535-byte limit of binary frames does not apply.
std::optional<Bytes> BuildPbFrame(const PbFrame& f) {
    access::GroupVideoHead head;
    head.set_uint32_version(1);
    access::AccessHead* h = head.mutable_msg_access_head();
    h->set_uint32_seq(f.seq);
    h->set_uint32_sub_cmd(f.cmd);
    if (f.uin) h->set_uint64_uin(*f.uin);
    if (f.roomId) h->set_uint32_room_id(*f.roomId);
    if (f.roomId2) h->set_uint32_room_sub_id(f.roomId2);
    if (!f.auth.empty()) h->set_bytes_room_sig(f.auth.data(), f.auth.size());
    if (f.result) h->set_int32_result(*f.result);
    if (!f.errText.empty()) h->set_str_err_msg(f.errText);
    std::string headBytes;
    if (!head.SerializeToString(&headBytes)) return std::nullopt;
    Bytes out;
    ByteWriter w(out);
    w.U8(kPbStart);
    w.U32(static_cast<uint32_t>(headBytes.size()));
    w.U32(static_cast<uint32_t>(f.body.size()));
    w.Text(headBytes);
    w.Bytes(f.body);
    w.U8(kPbEnd);
    return out;
}

}  // namespace vyx::server
