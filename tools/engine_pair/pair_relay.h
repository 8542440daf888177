#pragma once

// The engine pair's relay: starts two member processes (member ids 1 and 2) and carries their
// packets between them over loopback UDP through the seeded media relay, which loses, delays and
// resends packets as set.

#include <cstdint>
#include <string>

namespace TE::pair {

struct PairRelayOptions {
    std::string program;  // the member program (this program, started with --member)
    uint64_t seed = 26;   // seed of the relay's random choices
    double loss = 0.10;   // random loss per delivery
    int delayMs = 20;     // one-way delay
    int jitterMs = 10;    // extra delay, uniform 0..jitterMs
    int runMs = 3000;     // each member's run after its engine is ready
    bool fec = true;
    bool arq = true;
};

// Runs both members to their end and prints the relay's figures: 0 when both members passed,
// otherwise the first failing member's exit code (3 when a member had to be killed).
int RunPairRelay(const PairRelayOptions& options);

}  // namespace TE::pair
