#pragma once

namespace TE {

// The SDK's way out to the network, installed into the network sink node.
class CNetworkSink {
public:
    // Sends one packet: timestamp is the low 32 bits of the buffer's m_llTS, tick its m_nStamp (or
    // the engine tick when that is 0). The result is not used.
    virtual int SendNetPacket(unsigned char* data, int length, int timestamp, unsigned tick) = 0;
    // Present in the interface; the engine never calls it.
    virtual int SendEOS(int) = 0;
    virtual ~CNetworkSink() = default;
};

}  // namespace TE
