/*
 * Unpacks two SOCKS5 layouts that both keep the address at byte 4 and the port at byte 8, and
 * recognises IPv4 text. Outputs are written only after the checks pass, so on false the caller's
 * variables keep their values.
 */
#include "runtime/net/socks5_wire.h"

#include <arpa/inet.h>

#include <cstring>

namespace korvane::av {

namespace {
uint32_t ReadAddress(const uint8_t* p) {
    uint32_t ip;
    std::memcpy(&ip, p, 4);  // already in network order
    return ip;
}
uint16_t ReadPort(const uint8_t* p) {
    // The high byte comes first: 1F 90 gives 0x1F00 | 0x90 = 8080.
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
}  // namespace

bool Socks5ParseReply(std::span<const uint8_t> reply, uint32_t& ip, uint16_t& port) {
    if (reply.size() != kSocks5ReplySize) return false;
    if (reply[0] != 0x05 || reply[1] != 0x00 || reply[2] != 0x00 || reply[3] != 0x01) return false;
    ip = ReadAddress(reply.data() + 4);
    port = ReadPort(reply.data() + 8);
    return true;
}

bool Socks5ParseUdpHeader(std::span<const uint8_t> datagram, uint32_t& ip, uint16_t& port,
                          uint32_t& payloadOffset) {
    // A bare 10-byte header is refused too, so an accepted datagram has at least one payload byte.
    if (datagram.size() <= kSocks5UdpHeaderSize) return false;
    if (datagram[0] != 0 || datagram[1] != 0 || datagram[2] != 0 || datagram[3] != 0x01) return false;
    ip = ReadAddress(datagram.data() + 4);
    port = ReadPort(datagram.data() + 8);
    payloadOffset = kSocks5UdpHeaderSize;
    return true;
}

bool Socks5IsIPv4Literal(const char* text, uint32_t& ip) {
    in_addr address{};
    if (!text || inet_pton(AF_INET, text, &address) != 1) return false;
    ip = address.s_addr;
    return true;
}

}  // namespace korvane::av
