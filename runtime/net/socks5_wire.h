#pragma once
// Byte formats of the SOCKS5 client: the CONNECT/BIND/UDP ASSOCIATE reply and the header of a
// datagram relayed through a UDP ASSOCIATE relay. Addresses in network order, ports in host order.

#include <cstdint>
#include <span>

namespace korvane::av {

// Bytes of a success reply carrying an IPv4 address (the only reply the client accepts).
constexpr uint32_t kSocks5ReplySize = 10;
// Bytes of a relay header with an IPv4 address (reserved 2, FRAG 1, type 1, address 4, port 2).
constexpr uint32_t kSocks5UdpHeaderSize = 10;

// A success reply: exactly 10 bytes 05 00 00 01, address (4), port (2). Stores the address and port
// and returns true; false (nothing stored) for anything else.
bool Socks5ParseReply(std::span<const uint8_t> reply, uint32_t& ip, uint16_t& port);

// A relayed datagram: at least 11 bytes starting 00 00 00 01 (FRAG 0, IPv4 source). Stores the
// source address and port and the payload offset (10); false for anything else.
bool Socks5ParseUdpHeader(std::span<const uint8_t> datagram, uint32_t& ip, uint16_t& port,
                          uint32_t& payloadOffset);

// Whether text is a dotted IPv4 literal (four decimal parts); stores it in network order.
bool Socks5IsIPv4Literal(const char* text, uint32_t& ip);

}  // namespace korvane::av
