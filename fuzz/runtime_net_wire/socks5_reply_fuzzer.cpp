// The SOCKS5 CONNECT/BIND/UDP ASSOCIATE reply and the relay's datagram header: only the exact
// IPv4 forms are accepted, and what is taken lies inside the input.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "runtime/net/sock5_proxy_tcp.h"
#include "runtime/net/socks5_wire.h"

using namespace korvane::av;

namespace {
void Check(bool condition) {
    if (!condition) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    uint32_t ip = 0;
    uint16_t port = 0;
    if (Socks5ParseReply(bytes, ip, port)) {
        Check(size == kSocks5ReplySize && data[0] == 5 && data[1] == 0 && data[3] == 1);
        Check(std::memcmp(&ip, data + 4, 4) == 0 && port == (data[8] << 8 | data[9]));
    }
    uint32_t ip2 = 0;
    uint16_t port2 = 0;
    Check(CXPSock5ProxyTCP::ExtractRequestReply(data, static_cast<uint32_t>(size), ip2, port2) ==
          Socks5ParseReply(bytes, ip, port));
    uint32_t offset = 0;
    if (Socks5ParseUdpHeader(bytes, ip, port, offset)) {
        Check(offset == kSocks5UdpHeaderSize && offset < size && data[2] == 0 && data[3] == 1);
    }
    return 0;
}
