#pragma once
// CXPPacketCombiner: cuts a received byte stream into whole packets with a head length and a
// packet-length function. It owns the receive buffer and the partial packet between readable
// events and does no I/O of its own: the bytes come from a Source (the socket's receive queue).

#include <cstdint>
#include <memory>

namespace korvane::av {

// Given the first headLength bytes of a packet: true and the packet's total length (head included).
using XPGetPacketLength = bool (*)(const uint8_t* head, uint32_t headLength, uint32_t& totalLength);

class CXPPacketCombiner {
public:
    // Packets of this many bytes or more are refused (bytes).
    static constexpr uint32_t kMaxPacketLen = 1048576;
    // Room added above a packet that outgrows the buffer (bytes).
    static constexpr uint32_t kGrowSlack = 128;

    // Where received bytes are taken from.
    class Source {
    public:
        virtual ~Source() = default;
        // Bytes waiting to be read; 0 or less when none.
        virtual int Waiting() = 0;
        // Reads at most n bytes into to; the count read, 0 or less on failure.
        virtual int Read(uint8_t* to, uint32_t n) = 0;
    };

    enum class Step {
        kNone,    // nothing complete yet (or nothing to read)
        kPacket,  // a whole packet is in Packet(), packetLength bytes
        kBroken,  // the head was rejected: the stream cannot be cut any further
    };

    // Accepted when fn is set and 1 <= headLength <= maxPacketLength (bytes); sets the receive maximum.
    // A different head length is refused while a packet is half read.
    bool Configure(uint32_t headLength, XPGetPacketLength fn, uint32_t maxPacketLength);
    bool Configured() const { return m_headLength != 0 && m_getPacketLength && m_maxPacketSize != 0; }

    // One readable event: reads the rest of the head, else the rest of the packet (at most what is
    // waiting); on the head's completion reads the whole body too when all of it is waiting. At most
    // one packet completes per call.
    Step Receive(Source& source, uint32_t& packetLength);
    // The last completed packet; valid until the next Receive.
    const uint8_t* Packet() const { return m_buffer.get(); }

    // Whether bytes[0, length) is exactly one whole packet by the length function.
    bool IsWholePacket(const uint8_t* bytes, uint32_t length) const;

    uint32_t HeadLength() const { return m_headLength; }
    // The largest packet the buffer takes without growing (bytes).
    uint32_t MaxPacketSize() const { return m_maxPacketSize; }
    // Bytes of the current partial packet.
    uint32_t Received() const { return m_count; }

private:
    // Called when the head has just completed; false when it is rejected.
    bool AcceptHead();

    XPGetPacketLength m_getPacketLength = nullptr;
    uint32_t m_headLength = 0;
    uint32_t m_maxPacketSize = 0;
    std::unique_ptr<uint8_t[]> m_buffer;
    uint32_t m_capacity = 0;  // bytes allocated in m_buffer
    uint32_t m_count = 0;     // bytes of the current packet received
    uint32_t m_total = 0;     // its total length, 0 until its head is read
};

}  // namespace korvane::av
