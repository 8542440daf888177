#pragma once

// Datagrams between the engine-pair relay and its two member processes on loopback UDP. All
// numbers are little-endian 32-bit words after a one-byte kind.
//   hello    member                                              member -> relay
//   media    member, tick, packet bytes                          member -> relay
//   request  requester, sender low, sender high, count, seqs     member -> relay
//   deliver  sender low, sender high, tick, net seq, resent byte, packet bytes   relay -> member

#include <cstddef>
#include <cstdint>
#include <span>

namespace TE::pair {

enum class PairKind : uint8_t { kHello = 1, kMedia = 2, kRequest = 3, kDeliver = 4 };

// Largest engine packet carried (bytes) and largest datagram.
inline constexpr size_t kMaxPacketBytes = 2048;
inline constexpr size_t kMaxDatagramBytes = 1 + 5 * 4 + 1 + kMaxPacketBytes;
// Most sequence numbers one request carries.
inline constexpr uint32_t kMaxRequestSeqs = 200;

// One decoded datagram; spans point into the datagram's bytes.
struct PairDatagram {
    PairKind kind{};
    uint32_t member = 0;     // hello, media: the sending member; request: the requester
    uint32_t senderLow = 0;  // request, deliver
    uint32_t senderHigh = 0;
    uint32_t tick = 0;                  // media, deliver: the sender's tick (ms)
    uint32_t netSeq = 0;                // deliver
    bool resent = false;                // deliver
    uint32_t seqCount = 0;              // request: number of sequence numbers
    std::span<const uint8_t> seqBytes;  // request: seqCount little-endian words
    std::span<const uint8_t> packet;    // media, deliver
    // The i-th sequence number of a request (i < seqCount).
    uint32_t Seq(uint32_t i) const;
};

// Decodes bytes: true when they hold one well-formed datagram.
bool DecodePairDatagram(std::span<const uint8_t> bytes, PairDatagram* out);

// Encoders write into out and return the bytes used, or 0 when out is too small or the contents
// are out of range.
size_t EncodeHello(std::span<uint8_t> out, uint32_t member);
size_t EncodeMedia(std::span<uint8_t> out, uint32_t member, uint32_t tick, std::span<const uint8_t> packet);
size_t EncodeRequest(std::span<uint8_t> out, uint32_t requester, uint32_t senderLow, uint32_t senderHigh,
                     std::span<const uint32_t> seqs);
size_t EncodeDeliver(std::span<uint8_t> out, uint64_t sender, uint32_t tick, uint32_t netSeq, bool resent,
                     std::span<const uint8_t> packet);

}  // namespace TE::pair
