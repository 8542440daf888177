#pragma once

// One member of the engine pair: its own engine, made through the factory on virtual audio
// devices (a tone as microphone, a speaker kept in memory), joined to the relay by a UDP socket on
// loopback. It reports what it heard of the other member on stdout and in its exit code.

#include <cstdint>

namespace TE::pair {

struct PairMemberOptions {
    uint32_t member = 1;        // own member id
    uint32_t peer = 2;          // the other member's id
    uint16_t relayPort = 0;     // UDP port of the relay on 127.0.0.1
    double toneHz = 440.0;      // own microphone's tone
    double peerToneHz = 660.0;  // the tone the other member's microphone plays
    int runMs = 3000;           // how long the engine runs after it is ready
    int rttMs = 60;             // round trip given to retransmission (ms)
    int jitterMinMs = 200;      // least delay of the jitter buffers, as a room configures it (ms)
    bool fec = true;            // send with Reed-Solomon parity
    int fecData = 4;            // packets per parity group
    int fecParity = 2;          // parity packets per group
    bool arq = true;            // request lost packets again
    int heardWithinMs = 1500;   // the peer's tone must be heard this soon after the start
};

// Runs the member to the end: 0 when the peer's tone was heard in time, stayed continuous and the
// peer's stream was announced; 1 otherwise; 2 when the engine or the socket could not be set up.
int RunPairMember(const PairMemberOptions& options);

}  // namespace TE::pair
