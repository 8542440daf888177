#pragma once
// Packet and buffer helpers of the FEC and network tests.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/graph/parser_notify.h"
#include "engine/packet/zoft_fmt.h"

namespace TE::fectest {

using Bytes = std::vector<uint8_t>;

// A buffer over a fresh block of blockSize bytes (at least the data) holding data.
inline CRefPtr<CDatBuf> Buf(const Bytes& data, int blockSize = 0) {
    CRefPtr<CDatBuf> buf = MakeRefObj<CDatBuf>();
    const int size = std::max(blockSize, static_cast<int>(data.size()));
    if (size > 0) {
        CRefPtr<CDatBlk> blk = MakeRefObj<CDatBlk>();
        blk->Alloc(size);
        std::memset(blk->GetData(), 0, static_cast<size_t>(size));
        if (!data.empty()) std::memcpy(blk->GetData(), data.data(), data.size());
        buf->m_pBlk = blk;
    }
    buf->m_nLength = static_cast<int>(data.size());
    return buf;
}

inline Bytes BytesOf(const CDatBuf* buf) {
    const std::span<uint8_t> p = buf->Payload();
    return Bytes(p.begin(), p.end());
}

// A version-3 voice packet (20 ms Opus at 48 kHz, 960 samples per sequence step) with one frame
// of frameBytes bytes whose content depends on seq.
inline Bytes VoicePacket(uint16_t seq, int frameBytes = 40, uint8_t kind = FMT_KIND_VOICE) {
    zoft_fmt_param p{};
    p.size = sizeof(p);
    p.flags = 0x3E;
    p.kind = kind;
    p.seq = seq;
    p.ts = 960u * seq;
    p.channels = 1;
    p.mode = 7;
    p.codec = 14;
    p.duration = 1;
    Bytes frame(static_cast<size_t>(frameBytes));
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(seq * 7 + i * 13 + 1);
    Bytes out(static_cast<size_t>(frameBytes) + 64);
    zoft_fmt_enc_ctx ctx;
    zoft_fmt_enc_begin_v3(&p, out.data(), static_cast<int>(out.size()), &ctx);
    zoft_fmt_enc_payload_v3(&ctx, frame.data(), frameBytes);
    int len = 0;
    zoft_fmt_enc_end_v3(&ctx, &len);
    out.resize(static_cast<size_t>(len));
    return out;
}

// A voice buffer as the DAvur encoder hands it on: m_llTS carries the sequence.
inline CRefPtr<CDatBuf> VoiceBuf(uint16_t seq, int frameBytes = 40, int blockSize = 2560) {
    CRefPtr<CDatBuf> b = Buf(VoicePacket(seq, frameBytes), blockSize);
    b->m_llTS = seq;
    b->m_nFlags = DBF_SELF_BUILT;
    return b;
}

inline zoft_fmt_desc Decode(const Bytes& b) {
    zoft_fmt_desc d;
    zoft_fmt_decode(b.data(), static_cast<int>(b.size()), &d);
    return d;
}

// Hands out fresh 2560-byte buffers; records what is pushed and sent downstream.
class PoolNotify : public CParserNotify {
public:
    explicit PoolNotify(int size = 2560) : m_nSize(size) {}
    int NotifyBuffer(int, CDatBuf* buf) override {
        if (buf) pushed.emplace_back(buf);
        return 0;
    }
    int GetOutputBuffer(int, CDatBuf** out) override {
        if (empty) return -1;
        *out = Buf({}, m_nSize).Detach();
        return 0;
    }
    int GetInputBuffer(int, CDatBuf** out) override { return GetOutputBuffer(0, out); }
    int PullInput(int, CDatBuf*, bool) override { return -1; }
    int SendNotifyUpstream(int, int, SysGenericType_t, SysGenericType_t) override { return 0; }
    int SendNotifyDownstream(int, int id, SysGenericType_t, SysGenericType_t) override {
        notifies.push_back(id);
        return 0;
    }
    int GetDownstreamParserStreamType(int, int, CParStrmType**) override { return 3; }
    bool empty = false;
    std::vector<CRefPtr<CDatBuf>> pushed;
    std::vector<int> notifies;

private:
    int m_nSize;
};

}  // namespace TE::fectest
