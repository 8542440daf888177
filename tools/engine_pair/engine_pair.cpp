// vyx-engine-pair: two engines in two processes talking through a lossy relay. Without --member
// it is the relay and starts both members itself; with --member it is one member.
//
//   vyx-engine-pair [--loss 0.1] [--delay-ms 20] [--jitter-ms 10] [--run-ms 3000] [--seed 26]
//                   [--no-fec] [--no-arq]

#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/engine_pair/pair_member.h"
#include "tools/engine_pair/pair_relay.h"

namespace {

void Usage() {
    std::fprintf(stderr,
                 "usage: vyx-engine-pair [--loss P] [--delay-ms N] [--jitter-ms N] [--run-ms N] [--seed N] "
                 "[--no-fec] [--no-arq]\n");
}

// The path of this program, for starting the members.
std::string SelfPath(const char* argv0) {
    // readlink does not terminate its result, so the string is built from the returned length. If
    // the link cannot be read, the name the program was started with has to do.
    char buf[PATH_MAX] = {};
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string(argv0);
}

}  // namespace

// Fills the options of both roles in one pass, because the role is known only after the whole
// command line is read. Bad usage returns 2; otherwise the exit code is that of the role that ran.
int main(int argc, char** argv) {
    TE::pair::PairRelayOptions relay;
    TE::pair::PairMemberOptions member;
    bool isMember = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const bool hasValue = i + 1 < argc;
        // Moves i on to the value, so each branch may call it only once, and only after hasValue
        // has been checked.
        auto value = [&]() { return std::string(argv[++i]); };
        if (a == "--no-fec") {
            // Set for both roles, like --no-arq and --run-ms. The two bare flags are tested before
            // hasValue so that they may stand last on the command line.
            relay.fec = member.fec = false;
        } else if (a == "--no-arq") {
            relay.arq = member.arq = false;
        } else if (!hasValue) {
            // Reached by an option that lacks its value and by an unknown word in last place.
            Usage();
            return 2;
        } else if (a == "--loss") {
            // atof and atoi give 0 for text that is not a number, so such a value counts as 0 and
            // not as a usage error.
            relay.loss = std::atof(value().c_str());
        } else if (a == "--delay-ms") {
            relay.delayMs = std::atoi(value().c_str());
        } else if (a == "--jitter-ms") {
            relay.jitterMs = std::atoi(value().c_str());
        } else if (a == "--run-ms") {
            relay.runMs = member.runMs = std::atoi(value().c_str());
        } else if (a == "--seed") {
            relay.seed = std::strtoull(value().c_str(), nullptr, 10);
        } else if (a == "--member") {
            isMember = true;
            // The value is this member's own number. This option and the ones below it fill only
            // the member's structure, and the usage text leaves them out.
            member.member = static_cast<uint32_t>(std::atoi(value().c_str()));
        } else if (a == "--peer") {
            member.peer = static_cast<uint32_t>(std::atoi(value().c_str()));
        } else if (a == "--port") {
            member.relayPort = static_cast<uint16_t>(std::atoi(value().c_str()));
        } else if (a == "--tone") {
            member.toneHz = std::atof(value().c_str());
        } else if (a == "--peer-tone") {
            member.peerToneHz = std::atof(value().c_str());
        } else if (a == "--rtt-ms") {
            member.rttMs = std::atoi(value().c_str());
        } else {
            Usage();
            return 2;
        }
    }
    if (isMember) return TE::pair::RunPairMember(member);
    // The relay starts its members from this same executable, so it needs a path to it.
    relay.program = SelfPath(argv[0]);
    return TE::pair::RunPairRelay(relay);
}
