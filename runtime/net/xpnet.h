#pragma once
// The runtime's low-level network functions: byte order, address texts, host-name resolution that
// also works behind NAT64, IP-stack detection and local-network queries. IPv4 addresses travel as
// 32-bit values in network byte order (the in_addr layout, 0 = none); ports in host order.

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

#include "runtime/base/strutf8.h"
#include "runtime/base/xpstl_vector.h"

// IP stack kinds of xpnet_getipstack.
enum xpnet_ipstack : int {
    XPNET_IPSTACK_NONE = 0,
    XPNET_IPSTACK_IPV4 = 1,
    XPNET_IPSTACK_IPV6 = 2,
    XPNET_IPSTACK_DUAL = 3,
};

// Most addresses a resolution stores.
constexpr uint32_t XPNET_MAX_HOST_ADDRS = 10;
// Buffer size that holds any IPv6 address text with its NUL (INET6_ADDRSTRLEN).
constexpr uint32_t XPNET_IPV6_TEXT_SIZE = 46;

// Result of xpnet_gethostbyname_ex: count (0..10), then the addresses in network order.
struct xphostent {
    uint32_t count;
    uint32_t addrs[XPNET_MAX_HOST_ADDRS];
};

// Result of xpnet_gethostbyname6_ex: count (0..10), then socket addresses as the resolver gave them.
struct xphostent6 {
    uint32_t count;
    sockaddr_storage addrs[XPNET_MAX_HOST_ADDRS];
};

// One DNS server address (IPv4 or IPv6 socket address).
union xpnet_sockaddr {
    sockaddr sa;
    sockaddr_in in4;
    sockaddr_in6 in6;
    char raw[128];
};

// The dotted text of one IPv4 address, held by the caller (a value, so any thread may make one).
struct xpnet_ipstr {
    char text[16];
    const char* c_str() const { return text; }
};

// Swap the bytes of 16, 32 and 64-bit values.
uint16_t xpnet_hton16(uint16_t v);
uint16_t xpnet_ntoh16(uint16_t v);
uint32_t xpnet_hton32(uint32_t v);
uint32_t xpnet_ntoh32(uint32_t v);
uint64_t xpnet_hton64(uint64_t v);
uint64_t xpnet_ntoh64(uint64_t v);
uint64_t byteswap_uint64(uint64_t v);

// Dotted IPv4 text to a network-order address (inet_addr); null text gives 0xFFFFFFFF.
uint32_t xpnet_strtoip(const char* text);
// Dotted text of a network-order address, returned by value.
xpnet_ipstr xpnet_iptostr(uint32_t ip);
// inet_pton(family, text, out); a null text gives -1.
int xpnet_strtoip6(int family, const char* text, void* out);
// Text of an IPv4 or IPv6 socket address written to buffer (size bytes); "" for another family.
const char* xpnet_iptostr6(const sockaddr* address, char* buffer, uint32_t size);
// True when the text is shorter than 16 characters (names included).
bool xpnet_isipv4(const char* text);
// Writes "64:ff9b::" + the IPv4 text into out (outSize bytes, cleared first); false for null
// pointers or outSize < 46.
bool xpnet_ipv4toipv6(const char* v4text, char* out, uint32_t outSize);
// (ip AND mask) == net.
bool xpnet_ipinnet(uint32_t ip, uint32_t mask, uint32_t net);
// The calling thread's last system error number.
int xpnet_getlasterror();
// Does nothing.
void xpnet_init();
// Stores and returns the process-wide WAN address (network order).
void xpnet_setwanip(uint32_t ip);
uint32_t xpnet_getwanip();

// The preferred local IPv4 address (network order), or 0. May block for a system query.
uint32_t xpnet_getlocalip();
// First IPv4 interface address that is neither loopback nor link-local: stores it and its netmask,
// returns the network address (mask AND ip); 0 when the listing fails.
uint32_t xpnet_getbroadcast(uint32_t* ip, uint32_t* mask);
// 0 when a default IPv4 gateway was found and stored, -1 otherwise.
int getdefaultgateway(in_addr* gateway);
// 0 when a default IPv6 gateway was found and stored, -1 otherwise.
int getdefaultgateway6(in6_addr* gateway);
// Appends the system resolver's configured name servers, at most 3.
void getdnssvraddrs(korvane::av::xpstl::vector<xpnet_sockaddr>& servers);
// Connects (without sending) a datagram socket of the family to the address; true on success.
bool _test_connect(int family, const sockaddr* address, socklen_t length);
// Whether a public IPv4 / IPv6 address is routable from here.
bool _have_ipv4();
bool _have_ipv6();
// The IP stack kind (xpnet_ipstack). Blocks for routing, resolver and DNS queries.
int xpnet_getipstack();

// Resolves name to its first IPv4 address (network order) or 0; isName is always set to 1.
// Dotted literals other than 0.0.0.0 and 255.255.255.255 are returned without a query.
uint32_t xpnet_gethostbyname(const char* name, uint8_t* isName);
// Fills list with up to 10 IPv4 addresses; true when it holds at least one.
bool xpnet_gethostbyname_ex(const char* name, xphostent* list, uint8_t* isName);
// Appends a resolver answer list's IPv4 addresses (and those recovered from NAT64 IPv6 answers) to
// list in answer order, stopping at 10 stored addresses.
void xpnet_store_answers(const addrinfo* answers, xphostent* list);
// Recovers the IPv4 address behind a NAT64-synthesised IPv6 address; false when it cannot.
bool getipv4fromipv6(const in6_addr* address6, in_addr* address4);
// Stores the resolver's first socket address for name; false for a null name or a resolver error.
bool xpnet_gethostbyname6_ex(const char* name, xphostent6* list, uint8_t* isName);
// Copies the first resolved socket address to out (128 bytes); its IPv4 address when IPv4, else 0.
uint32_t xpnet_gethostbyname6(const char* name, uint8_t* isName, xpnet_sockaddr* out);
