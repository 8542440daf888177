/*
 * Plays a room member against a server on the loopback address. Each Send method encodes one
 * packet and writes it at once; the socket is read only inside Wait, which queues what arrives
 * until a frame of the wanted command turns up. Enter comes before packets that should name a
 * room, since it stores the room id that they carry. Protobuf and binary requests share one
 * sequence counter, while stream and transport packets take their sequence from the caller.
 */
#pragma once
// Test helper: one scripted room client on TCP or UDP, framing and parsing with the client's codecs.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "room/protocol/cs_cmd_packet_codec.h"
#include "room/protocol/cs_generic_cmd_codec.h"
#include "room/protocol/pb_cmd_packet_codec.h"
#include "room/protocol/proto/group_video_access.pb.h"
#include "room/protocol/sc_push_packet_codec.h"
#include "room/protocol/stream_packet_codec.h"
#include "room/protocol/udt_codec_base.h"
#include "room/protocol/udt_codec_base_v2.h"
#include "runtime/task/task_test_util.h"

namespace vyx::server::testing {

using namespace korvane::av;

// n bytes of fill as a voice member's media: its media head's kind (byte 4) says audio.
inline std::vector<uint8_t> VoiceBytes(size_t n, uint8_t fill) {
    std::vector<uint8_t> bytes(n, fill);
    // With four bytes or fewer there is no kind byte to set, and the result is plain fill.
    if (n > 4) bytes[4] = 1;
    return bytes;
}

class RoomClient {
public:
    using Bytes = std::vector<uint8_t>;
    // A failed connect does not throw, so a test has to ask Connected(). On UDP, connect only
    // fixes the peer address: it can succeed with no server listening, and afterwards send needs
    // no address and recv gets datagrams from that peer alone.
    RoomClient(bool tcp, uint16_t port, uint64_t uin, Bytes signature)
        : m_tcp(tcp), m_uin(uin), m_signature(std::move(signature)) {
        m_fd = socket(AF_INET, tcp ? SOCK_STREAM : SOCK_DGRAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    // On TCP the peer sees the connection end; on UDP it gets no sign that the client is gone.
    ~RoomClient() { close(m_fd); }

    bool Connected() const { return m_connected; }
    int Fd() const { return m_fd; }
    uint64_t Uin() const { return m_uin; }
    uint32_t RoomId() const { return m_roomId; }
    // A mutable reference: a change made through it goes out in the auth field of later protobuf
    // and binary requests.
    Bytes& Signature() { return m_signature; }

    void SendRaw(const Bytes& frame) {
        // MSG_NOSIGNAL makes a write to a closed connection return an error instead of raising
        // SIGPIPE, which would end the test process. The result is dropped, so a failed send shows
        // only as an answer that never comes.
        [[maybe_unused]] ssize_t n = send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL);
    }
    // A protobuf request of cmd with body.
    uint32_t SendPb(uint32_t cmd, const std::string& body) {
        CScopePtr<tagPBCmdPacket> p = MakeRecord<tagPBCmdPacket>();
        // Incremented before use, so a client's first request carries 101; the same number is
        // returned for matching the answer.
        p->dwSeq = ++m_seq;
        p->dwCmd = cmd;
        p->u64Uin = m_uin;
        p->dwRoomID = m_roomId;
        p->auth.assign(m_signature.data(), static_cast<int>(m_signature.size()));
        p->body.assign(reinterpret_cast<const uint8_t*>(body.data()), static_cast<int>(body.size()));
        CPBCmdPacketCodec codec;
        CBIBuffer out;
        // A failed encoding marks the test as failed but does not stop it: the ASSERT macros
        // cannot be used in a function that returns a value.
        EXPECT_TRUE(codec.CodeST(p.get(), out));
        SendRaw(Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()));
        return m_seq;
    }
    // A binary request of cmd with body.
    uint32_t SendBinary(uint16_t cmd, const Bytes& body) {
        CScopePtr<multi::room::CsRequestPacket> p = MakeRecord<multi::room::CsRequestPacket>();
        p->dwSeq = ++m_seq;
        p->wCmd = cmd;
        p->u64Uin = m_uin;
        p->dwRoomID = m_roomId;
        p->auth.assign(m_signature.data(), static_cast<int>(m_signature.size()));
        p->body.assign(body.data(), static_cast<int>(body.size()));
        multi::room::CsCmdPacketCodec codec;
        CBIBuffer out;
        EXPECT_TRUE(codec.CodeST(p.get(), out));
        SendRaw(Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()));
        return m_seq;
    }
    void SendStream(uint32_t seq, const Bytes& data) { SendRaw(StreamBytes(seq, data)); }
    // The stream packet this member sends with seq and data (its clock's stamp on it).
    Bytes StreamBytes(uint32_t seq, const Bytes& data) const {
        // Keeps the low 32 bits of the millisecond clock, which wrap about every 49.7 days.
        return StreamBytes(seq, data, static_cast<uint32_t>(TickMs()));
    }
    // ... stamped stampMs.
    Bytes StreamBytes(uint32_t seq, const Bytes& data, uint32_t stampMs) const {
        // Unlike the requests, this record is given no signature: the member id and the room id
        // are all that name the sender.
        CScopePtr<tagStreamPacket> p = MakeRecord<tagStreamPacket>();
        p->dwSeq = seq;
        p->wCmd = tagStreamPacket::kCmdUp;
        p->u64Uin = m_uin;
        p->dwRoomID = m_roomId;
        p->dwTimeStamp = stampMs;
        p->data.assign(data.data(), static_cast<int>(data.size()));
        CAVGStreamPacketCodec codec;
        CBIBuffer out;
        EXPECT_TRUE(codec.CodeST(p.get(), out));
        return Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize());
    }
    void SendUdt(uint16_t type, uint32_t seq, uint8_t subType, uint32_t counter, const Bytes& data) {
        CScopePtr<UDTCodecBaseEncode_V2> p = MakeRecord<UDTCodecBaseEncode_V2>();
        p->dwSeq = seq;
        p->wType = type;
        p->u64Uin = m_uin;
        p->dwRoomID = m_roomId;
        p->cSubType = subType;
        p->dwCounter = counter;
        p->u64Tick = TickMs();
        // Low 16 bits of the tick already stored, not of a second clock reading, so both stamps
        // agree: tick 70000 gives 4464.
        p->wShortStamp = static_cast<uint16_t>(p->u64Tick);
        p->data.assign(data.data(), static_cast<int>(data.size()));
        UDTCodecBase_V2 codec;
        CBIBuffer out;
        EXPECT_TRUE(codec.CodeST(p.get(), out));
        SendRaw(Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()));
    }
    void SendUdtV1(uint16_t type, uint32_t seq, const Bytes& data) {
        CScopePtr<UDTCodecBaseEncode> p = MakeRecord<UDTCodecBaseEncode>();
        p->dwSeq = seq;
        p->wType = type;
        // This record holds the member id in 32 bits, so only ids below 2^32 arrive whole.
        p->dwUin = static_cast<uint32_t>(m_uin);
        p->dwRoomID = m_roomId;
        p->dwTick = static_cast<uint32_t>(TickMs());
        p->wShortStamp = static_cast<uint16_t>(p->dwTick);
        p->data.assign(data.data(), static_cast<int>(data.size()));
        UDTCodecBase codec;
        CBIBuffer out;
        EXPECT_TRUE(codec.CodeST(p.get(), out));
        SendRaw(Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()));
    }
    void AckPush(const tagScPushPacketRecv& push) {
        CScopePtr<tagScPushPacketReply> ack = MakeRecord<tagScPushPacketReply>();
        // Echoes the push's own sequence instead of drawing from m_seq, because the server files
        // its unacknowledged pushes by that number.
        ack->dwSeq = push.dwSeq;
        // The acknowledgement's command is one above the push's: 0x31F would be answered with
        // 0x320.
        ack->wCmd = static_cast<uint16_t>(push.wCmd + 1);
        ack->u64Uin = m_uin;
        ack->dwRoomID = m_roomId;
        ack->dwResult = 0;
        PutU32Body(*ack);
        CAVGScPushPacketCodec codec;
        CBIBuffer out;
        EXPECT_TRUE(codec.CodeST(ack.get(), out));
        SendRaw(Bytes(out.GetNativeBuf(), out.GetNativeBuf() + out.GetSize()));
    }

    // The next frame whose command is cmd (frames of other commands stay queued); empty after 5 s.
    Bytes Wait(uint32_t cmd, int timeoutMs = 5000) {
        // Fixed once on entry, so a steady flow of other frames cannot prolong the wait.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            // The queue is searched before the socket is read, oldest frame first. A frame left
            // over from an earlier wait therefore satisfies this one, and also makes Silent return
            // false.
            for (auto it = m_frames.begin(); it != m_frames.end(); ++it) {
                if (it->cmd == cmd) {
                    Bytes f = std::move(it->bytes);
                    m_frames.erase(it);
                    return f;
                }
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            // A closed or failing socket ends the wait early, so an empty result does not prove
            // that the whole time passed. With a timeout of 0 only the queue is searched.
            if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return {};
        }
    }
    // True when no frame of cmd arrives within ms.
    bool Silent(uint32_t cmd, int ms) { return Wait(cmd, ms).empty(); }

    // Enters with the given room type, asking up to tries times, waitMs apart (a datagram may be
    // lost); the enter answer's result (1 without one).
    int32_t Enter(uint32_t roomType, int tries = 1, int waitMs = 5000) {
        korvane::im::groupvideo::access::GroupVideoBodyReq req;
        req.mutable_msg_create_room_and_in_req()->set_uint32_room_type(roomType);
        CScopePtr<tagPBCmdPacket> reply;
        // Each try sends a new request with a new sequence, but the first 0x10A frame that decodes
        // ends the loop, whichever try it answers. A late second answer stays queued, and the next
        // Enter would find it first.
        for (int i = 0; i < tries && !reply; ++i) {
            SendPb(0x109, req.SerializeAsString());
            reply = DecodePb(Wait(0x10A, waitMs));
        }
        // The server's own refusal codes are negative, so 1 cannot be mistaken for one of them.
        if (!reply) return 1;
        korvane::im::groupvideo::access::GroupVideoBodyRes res;
        res.ParseFromArray(reply->body.data, static_cast<int>(reply->body.size));
        // Stored whatever the result says: a refusal whose enter message is empty replaces the
        // former room id with the field's default.
        m_roomId = res.msg_create_room_and_in_res().uint32_room_id();
        m_enterRoomType = res.msg_create_room_and_in_res().uint32_room_type();
        EXPECT_EQ(reply->u64Uin, m_uin);
        return reply->nResult;
    }
    uint32_t EnterRoomType() const { return m_enterRoomType; }

    static CScopePtr<tagPBCmdPacket> DecodePb(const Bytes& frame) {
        CScopePtr<tagPBCmdPacket> out;
        if (frame.empty()) return out;
        tagPBCmdPacket* raw = nullptr;
        CPBCmdPacketCodec codec;
        const bool ok = codec.DecodeBuffer(frame.data(), static_cast<uint32_t>(frame.size()), &raw, nullptr);
        // Attached before ok is looked at, so a record the codec left behind on failure is owned
        // by out and released by the reset.
        out.Attach(raw);
        if (!ok) out.reset();
        return out;
    }
    // Same steps as DecodePb for other codecs. Neither type can be deduced from the bytes, so the
    // caller names both, codec first.
    template <class Codec, class Record>
    static CScopePtr<Record> Decode(const Bytes& frame) {
        CScopePtr<Record> out;
        if (frame.empty()) return out;
        Record* raw = nullptr;
        Codec codec;
        const bool ok = codec.DecodeBuffer(frame.data(), static_cast<uint32_t>(frame.size()), &raw, nullptr);
        out.Attach(raw);
        if (!ok) out.reset();
        return out;
    }

    // The sender's clock its media carries, as a client's engine stamps it (monotonic ms).
    static uint64_t TickMs() {
        return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                         std::chrono::steady_clock::now().time_since_epoch())
                                         .count());
    }
private:
    static void PutU32Body(tagScPushPacketReply& ack) {
        const uint8_t zero[4] = {};
        ack.body.assign(zero, 4);
    }
    // A received frame, its command read once: a member that waits for one command while frames of
    // others pile up (answers it does not look at) finds it without decoding them all again.
    struct Frame {
        // 0 when the command could not be read; such a frame stays queued unless a wait asks for
        // 0.
        uint32_t cmd;
        Bytes bytes;
    };
    void Keep(Bytes f) {
        const uint32_t cmd = CmdOf(f);
        m_frames.push_back({cmd, std::move(f)});
    }
    static uint32_t CmdOf(const Bytes& f) {
        // Needs at least one byte, which ReadSome ensures: it keeps no empty datagram and no
        // stream frame shorter than 9 bytes.
        if (f[0] == 0x28) {
            auto p = DecodePb(f);
            return p ? p->dwCmd : 0;
        }
        return f.size() >= 9 ? static_cast<uint32_t>((f[7] << 8) | f[8]) : 0;
    }
    bool ReadSome(int timeoutMs) {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        // Larger than any UDP payload over IPv4, so a datagram is never cut short.
        uint8_t buf[65536];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        if (n <= 0) return false;
        if (!m_tcp) {
            Keep(Bytes(buf, buf + n));
            return true;
        }
        // One TCP read may end inside a frame or hold several, so the bytes are collected across
        // calls.
        m_stream.insert(m_stream.end(), buf, buf + n);
        // The client's framing rule: protobuf frames by their two lengths, binary frames by their u16.
        size_t at = 0;
        // Nine bytes are the least that hold the lead byte and both 32-bit lengths of a protobuf
        // frame.
        while (m_stream.size() - at >= 9) {
            const uint8_t* h = m_stream.data() + at;
            // Protobuf lengths leave out 10 bytes of framing, so lengths 20 and 5 give a frame of
            // 35 bytes; the binary u16 already counts the whole frame. Widening to size_t first
            // keeps a high byte of 0x80 or more from overflowing an int when shifted by 24.
            const size_t len =
                h[0] == 0x28 ? 10 + ((size_t{h[1]} << 24 | size_t{h[2]} << 16 | size_t{h[3]} << 8 | h[4]) +
                                     (size_t{h[5]} << 24 | size_t{h[6]} << 16 | size_t{h[7]} << 8 | h[8]))
                             : (size_t{h[1]} << 8 | h[2]);
            // An incomplete frame waits for the next read. A length below 9 stops here too, as a
            // length of 0 would repeat the loop without advancing.
            if (len < 9 || m_stream.size() - at < len) break;
            Keep(Bytes(h, h + len));
            at += len;
        }
        // Erased once after the loop, because h points into this buffer. The call returns true
        // even if no frame was completed, and Wait then reads on with the time left.
        m_stream.erase(m_stream.begin(), m_stream.begin() + static_cast<std::ptrdiff_t>(at));
        return true;
    }

    bool m_tcp;
    int m_fd = -1;
    bool m_connected = false;
    uint64_t m_uin;
    Bytes m_signature;
    uint32_t m_roomId = 0;
    uint32_t m_enterRoomType = 0;
    uint32_t m_seq = 100;
    Bytes m_stream;
    // In order of arrival; a frame leaves only when Wait is asked for its command.
    std::deque<Frame> m_frames;
};

}  // namespace vyx::server::testing
