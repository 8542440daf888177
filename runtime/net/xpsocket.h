#pragma once
// Thin wrappers over BSD sockets with the runtime's conventions: a socket handle is a signed 64-bit
// value (-1 = none), results are booleans or byte counts, IPv4 addresses in network order, ports in
// host order. Sends never raise SIGPIPE (MSG_NOSIGNAL).

#include <sys/socket.h>

#include <cstdint>

#include "runtime/base/strutf8.h"

// Descriptors from here on cannot be watched by the select()-based event pump.
constexpr int64_t XPSOCKET_SELECT_LIMIT = 1024;

// Non-blocking IPv4 socket (TCP stream or UDP datagram with broadcast); reuse sets SO_REUSEADDR and
// SO_REUSEPORT. The handle, or -1.
int64_t xpsocket_create(bool tcp, bool reuse);
// The same for the given address family, without log lines.
int64_t xpsocket_create6(bool tcp, bool reuse, int family);
// Blocking IPv4 socket with SO_REUSEADDR; send/receive time-outs in ms when non-zero.
int64_t xpsocket_create_block(bool tcp, uint32_t sendTimeout_ms, uint32_t recvTimeout_ms);
// sock != -1.
bool xpsocket_isvalid(int64_t sock);
// False for -1; else whether the system close succeeded.
bool xpsocket_close(int64_t sock);
// SO_SNDBUF / SO_RCVBUF in bytes; true on success.
bool xpsocket_setsendbufsize(int64_t sock, int size);
bool xpsocket_setrecvbufsize(int64_t sock, int size);
bool xpsocket_getsendbufsize(int64_t sock, int& size);
bool xpsocket_getrecvbufsize(int64_t sock, int& size);
// TCP_NODELAY on or off.
bool xpsocket_setnodelay(int64_t sock, bool on);
// IP_MULTICAST_TTL.
bool xpsocket_setmulticastttl(int64_t sock, uint8_t ttl);
// Joins the multicast group (numeric text) on the interface address (numeric text).
bool xpsocket_joingroup(int64_t sock, const char* group, const char* interfaceAddress);
// Resolves host (blocking for names) and connects; true when connected or in progress.
bool xpsocket_connect(int64_t sock, const char* host, uint16_t port);
// Binds to ip (network order, 0 = any) and port (0 = any).
bool xpsocket_bind(int64_t sock, uint32_t ip, uint16_t port);
bool xpsocket_listen(int64_t sock, int backlog);
// The accepted handle or -1.
int64_t xpsocket_accept(int64_t sock);
// 0 for no socket, no data or length 0 (no system call); else the system result in bytes or -1.
int xpsocket_send(int64_t sock, const void* data, uint32_t length);
int xpsocket_recv(int64_t sock, void* buffer, uint32_t size);
// One datagram to ipText:port; 0 when anything is missing; else the system result.
int xpsocket_sendto(int64_t sock, const void* data, uint32_t length, const char* ipText, uint16_t port);
// One datagram to ip:port (network-order address, 0 = missing).
int xpsocket_sendto(int64_t sock, const void* data, uint32_t length, uint32_t ip, uint16_t port);
// One datagram; 0 when socket, buffer or size is missing; the sender is stored only when bytes came.
int xpsocket_recvfrom(int64_t sock, void* buffer, uint32_t size, uint32_t& ip, uint16_t& port);
// Bytes waiting to be read (FIONREAD); 0 for -1.
int xpsocket_getunreaddatalen(int64_t sock);
// IPv4 peer / own address; false when the system call fails.
bool xpsocket_getpeername(int64_t sock, uint32_t& ip, uint16_t& port);
bool xpsocket_getsockname(int64_t sock, uint32_t& ip, uint16_t& port);
// Any family as text; another family than IPv4/IPv6 gives "" and leaves port untouched.
bool xpsocket_getpeername6(int64_t sock, korvane::av::xp::strutf8& ip, uint16_t& port);
bool xpsocket_getsockname6(int64_t sock, korvane::av::xp::strutf8& ip, uint16_t& port);
// Whether the socket's own address is IPv4.
bool xpsocket_isipv4(int64_t sock);
