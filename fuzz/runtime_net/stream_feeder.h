#pragma once
// Drives a CXPPacketCombiner the way the combining socket does on the event pump: a byte stream
// arrives in pieces of arbitrary sizes, and after every arrival readable events are run while bytes
// are waiting. Checks what must hold whatever the stream: every event with bytes waiting makes
// progress, at most one packet's bytes are taken ahead of delivery, delivered packets are the
// stream's bytes in order and pass the send-side whole-packet test, and a close decision comes only
// for a head the length function refuses or that announces an impossible total.

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "runtime/net/packet_combiner.h"

namespace vyx::fuzz {

using korvane::av::CXPPacketCombiner;
using korvane::av::XPGetPacketLength;

inline void Check(bool condition) {
    if (!condition) std::abort();
}

// The socket's receive queue: bytes that arrived and were not read yet. A read may be made to fail
// once, as a receive error would.
class QueueSource : public CXPPacketCombiner::Source {
public:
    void Arrive(const uint8_t* bytes, size_t length) {
        m_pending.insert(m_pending.end(), bytes, bytes + length);
    }
    void FailNextRead() { m_failNext = true; }
    int Waiting() override { return static_cast<int>(m_pending.size() - m_readPos); }
    int Read(uint8_t* to, uint32_t n) override {
        if (m_failNext) {
            m_failNext = false;
            return -1;
        }
        const size_t count = std::min<size_t>(n, m_pending.size() - m_readPos);
        std::memcpy(to, m_pending.data() + m_readPos, count);
        m_readPos += count;
        return static_cast<int>(count);
    }
    // Bytes taken by reads so far (offset into the stream).
    size_t Consumed() const { return m_readPos; }
    const uint8_t* Stream() const { return m_pending.data(); }

private:
    std::vector<uint8_t> m_pending;
    size_t m_readPos = 0;
    bool m_failNext = false;
};

// Feeds the rest of the input to combiner (already configured with headLength and fn) in pieces;
// onPacket(bytes, length) gets every delivered packet. Piece sizes and events (a failing read, a
// new receive maximum) are taken from the input's tail, the stream's bytes from its front.
template <class OnPacket>
void FeedStream(FuzzedDataProvider& input, CXPPacketCombiner& combiner, uint32_t headLength,
                XPGetPacketLength fn, OnPacket&& onPacket) {
    QueueSource source;
    size_t delivered = 0;  // stream offset of the first byte not yet delivered
    while (input.remaining_bytes() > 0) {
        const uint8_t control = input.ConsumeIntegral<uint8_t>();
        const size_t scale = (control & 0x3) + 1;
        const size_t pieceLength = input.ConsumeIntegralInRange<size_t>(1, 64) * scale * scale;
        if ((control & 0x70) == 0x70) {
            // Reconfiguring with another receive maximum must keep the partial packet intact.
            const uint32_t maximum = input.ConsumeIntegralInRange<uint32_t>(headLength, 4096);
            Check(combiner.Configure(headLength, fn, maximum));
        }
        const std::vector<uint8_t> piece = input.ConsumeBytes<uint8_t>(pieceLength);
        if (piece.empty()) break;
        source.Arrive(piece.data(), piece.size());
        bool failing = (control & 0x80) != 0;
        if (failing) source.FailNextRead();

        while (source.Waiting() > 0) {
            const size_t before = source.Consumed();
            uint32_t length = 0;
            const CXPPacketCombiner::Step step = combiner.Receive(source, length);
            if (step == CXPPacketCombiner::Step::kBroken) {
                // The head at the delivery point is what the length function could not accept.
                Check(source.Consumed() - delivered == headLength);
                uint32_t total = 0;
                const bool measured = fn(source.Stream() + delivered, headLength, total);
                Check(!measured || total < headLength || total >= CXPPacketCombiner::kMaxPacketLen);
                return;  // the socket closes here
            }
            if (step == CXPPacketCombiner::Step::kPacket) {
                Check(length >= headLength && length < CXPPacketCombiner::kMaxPacketLen);
                Check(source.Consumed() - delivered == length);
                Check(std::memcmp(combiner.Packet(), source.Stream() + delivered, length) == 0);
                Check(combiner.IsWholePacket(combiner.Packet(), length));
                Check(combiner.Received() == 0);
                onPacket(combiner.Packet(), length);
                delivered += length;
            } else {
                // Nothing read only when the read failed; the pump would call again.
                Check(source.Consumed() > before || failing);
                Check(source.Consumed() - delivered == combiner.Received());
                Check(combiner.Received() < CXPPacketCombiner::kMaxPacketLen);
            }
            failing = false;
        }
    }
    Check(source.Consumed() - delivered == combiner.Received());
}

}  // namespace vyx::fuzz
