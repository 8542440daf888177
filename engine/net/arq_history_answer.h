#pragma once
// Answers a peer's retransmission record: a request for a packet (subtype 0x9001) is answered with
// the packet from the FEC encoder's history of sent audio packets, carried behind the record in a
// kind-14 packet; subtype 0x9000 is answered with the record alone in a kind-13 packet.
#include <cstdint>

namespace TE {

class CFECEncParser;
class CNetSink;

inline constexpr int ARQ_SUBTYPE_RECORD = 0x9000;
inline constexpr int ARQ_SUBTYPE_PACKET = 0x9001;

// request: the peer's 30-byte record. nowMs: the answering tick. 0 when an answer was queued, -1
// otherwise (unknown subtype, packet not held or not carried).
int AnswerArqRequest(int subtype, const uint8_t* request, uint32_t nowMs, CFECEncParser* enc, CNetSink* sink);

}  // namespace TE
