/*
 * Turns the relay's and the members' messages into bytes and back. The encoders check the
 * contents, then push the fields through a Writer, whose Done gives the length, or 0 if a field
 * did not fit. DecodePairDatagram reads the same fields in the same order through a Reader and
 * refuses lengths and values outside the limits. A change to the field order must be made on both
 * sides. Decoded packets and sequence lists are views into the input, so that buffer must outlive
 * them.
 */
#include "tools/engine_pair/pair_wire.h"

#include <cstring>

namespace TE::pair {

namespace {

// Sequential little-endian writer that remembers running out of room.
class Writer {
public:
    explicit Writer(std::span<uint8_t> out) : m_out(out) {}
    void Byte(uint8_t v) { Bytes(std::span<const uint8_t>(&v, 1)); }
    void Word(uint32_t v) {
        // Lowest byte first whatever the machine's own order: 0x01020304 is written as 04 03 02
        // 01.
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        Bytes(b);
    }
    void Bytes(std::span<const uint8_t> b) {
        // m_used never exceeds the size, so the subtraction cannot wrap. After one failure later
        // writes are refused too; otherwise a shorter field could still fit and leave a datagram
        // with a gap.
        if (!m_ok || b.size() > m_out.size() - m_used) {
            m_ok = false;
            return;
        }
        // An empty span may hold a null pointer, which memcpy must not be given even for a length
        // of 0.
        if (!b.empty()) std::memcpy(m_out.data() + m_used, b.data(), b.size());
        m_used += b.size();
    }
    size_t Done() const { return m_ok ? m_used : 0; }

private:
    std::span<uint8_t> m_out;
    size_t m_used = 0;
    bool m_ok = true;
};

// Sequential reader: every read checks the length first.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> in) : m_in(in) {}
    bool Byte(uint8_t* v) {
        if (m_pos + 1 > m_in.size()) return false;
        *v = m_in[m_pos++];
        return true;
    }
    bool Word(uint32_t* v) {
        if (m_pos + 4 > m_in.size()) return false;
        *v = LoadWord(m_in.data() + m_pos);
        m_pos += 4;
        return true;
    }
    bool Take(size_t n, std::span<const uint8_t>* out) {
        // Compared by what is left rather than as m_pos + n, which could overflow for a huge n. A
        // failed read leaves the position where it was.
        if (n > m_in.size() - m_pos) return false;
        *out = m_in.subspan(m_pos, n);
        m_pos += n;
        return true;
    }
    std::span<const uint8_t> Rest() const { return m_in.subspan(m_pos); }
    // Works at any alignment. Each byte is widened to unsigned before the shift, since a byte of
    // 0x80 or more shifted by 24 as a signed int would not fit.
    static uint32_t LoadWord(const uint8_t* p) {
        return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
               static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    }

private:
    std::span<const uint8_t> m_in;
    size_t m_pos = 0;
};

}  // namespace

// Does no bounds check: i must be below seqCount. Entry 2 is read from bytes 8 to 11 of seqBytes.
uint32_t PairDatagram::Seq(uint32_t i) const {
    return Reader::LoadWord(seqBytes.data() + 4 * static_cast<size_t>(i));
}

// Fills a local datagram and copies it to out only at the end, so a refused input leaves out
// unchanged.
bool DecodePairDatagram(std::span<const uint8_t> bytes, PairDatagram* out) {
    Reader r(bytes);
    uint8_t kind = 0;
    if (!r.Byte(&kind)) return false;
    PairDatagram d;
    // Any byte value may be held by the enum; unknown ones fall to the default case and are
    // refused.
    d.kind = static_cast<PairKind>(kind);
    switch (d.kind) {
        case PairKind::kHello:
            if (!r.Word(&d.member) || !r.Rest().empty()) return false;
            break;
        case PairKind::kMedia:
            if (!r.Word(&d.member) || !r.Word(&d.tick)) return false;
            d.packet = r.Rest();
            if (d.packet.empty() || d.packet.size() > kMaxPacketBytes) return false;
            break;
        case PairKind::kRequest:
            if (!r.Word(&d.member) || !r.Word(&d.senderLow) || !r.Word(&d.senderHigh) || !r.Word(&d.seqCount))
                return false;
            if (d.seqCount == 0 || d.seqCount > kMaxRequestSeqs) return false;
            // The count must match the remaining bytes exactly: 3 sequence numbers need 12 bytes,
            // and 11 or 13 are refused.
            if (!r.Take(4 * static_cast<size_t>(d.seqCount), &d.seqBytes) || !r.Rest().empty()) return false;
            break;
        case PairKind::kDeliver: {
            uint8_t resent = 0;
            if (!r.Word(&d.senderLow) || !r.Word(&d.senderHigh) || !r.Word(&d.tick) || !r.Word(&d.netSeq) ||
                !r.Byte(&resent) || resent > 1)
                return false;
            d.resent = resent == 1;
            d.packet = r.Rest();
            if (d.packet.empty() || d.packet.size() > kMaxPacketBytes) return false;
            break;
        }
        default:
            return false;
    }
    *out = d;
    return true;
}

size_t EncodeHello(std::span<uint8_t> out, uint32_t member) {
    Writer w(out);
    w.Byte(static_cast<uint8_t>(PairKind::kHello));
    w.Word(member);
    return w.Done();
}

size_t EncodeMedia(std::span<uint8_t> out, uint32_t member, uint32_t tick, std::span<const uint8_t> packet) {
    // The same limits as in the decoder, so what is encoded here is also accepted there.
    if (packet.empty() || packet.size() > kMaxPacketBytes) return 0;
    Writer w(out);
    w.Byte(static_cast<uint8_t>(PairKind::kMedia));
    w.Word(member);
    w.Word(tick);
    w.Bytes(packet);
    return w.Done();
}

size_t EncodeRequest(std::span<uint8_t> out, uint32_t requester, uint32_t senderLow, uint32_t senderHigh,
                     std::span<const uint32_t> seqs) {
    if (seqs.empty() || seqs.size() > kMaxRequestSeqs) return 0;
    Writer w(out);
    w.Byte(static_cast<uint8_t>(PairKind::kRequest));
    w.Word(requester);
    w.Word(senderLow);
    w.Word(senderHigh);
    w.Word(static_cast<uint32_t>(seqs.size()));
    for (uint32_t s : seqs) w.Word(s);
    return w.Done();
}

size_t EncodeDeliver(std::span<uint8_t> out, uint64_t sender, uint32_t tick, uint32_t netSeq, bool resent,
                     std::span<const uint8_t> packet) {
    if (packet.empty() || packet.size() > kMaxPacketBytes) return 0;
    Writer w(out);
    w.Byte(static_cast<uint8_t>(PairKind::kDeliver));
    // The 64-bit id travels as two words, low first: 7 << 32 | 1 becomes 1, then 7.
    w.Word(static_cast<uint32_t>(sender));
    w.Word(static_cast<uint32_t>(sender >> 32));
    w.Word(tick);
    w.Word(netSeq);
    w.Byte(resent ? 1 : 0);
    w.Bytes(packet);
    return w.Done();
}

}  // namespace TE::pair
