/*
 * Converts addresses between number and text, finds the local address and default gateways,
 * detects whether the host speaks IPv4, IPv6 or both, and resolves names. The lookups ending in
 * _ex choose their query by xpnet_getipstack(), which combines UDP connect probes, the routing
 * tables and the DNS servers. Where the caller wants IPv4 addresses, getipv4fromipv6() turns IPv6
 * answers back into them. IPv4 addresses travel as 32-bit values in network order. Name lookups
 * block the calling thread, and the state shared between calls is the atomic WAN address.
 */
#include "runtime/net/xpnet.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/route.h>
#include <netdb.h>
#include <resolv.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/xp_syslog.h"

namespace {

constexpr const char* kTag = "xpnet";
// A globally routable IPv4 address: the reachability probe and the NAT64 probe target.
constexpr const char* kProbeIPv4 = "1.1.1.1";
constexpr uint16_t kProbePort = 65535;
// Hints of every lookup: IPv4-mapped answers where configured, only families the host has.
constexpr int kAiDefault = AI_V4MAPPED | AI_ADDRCONFIG;

// Holds 0 until xpnet_setwanip() is called. Relaxed access is enough because no other data is
// published along with the value.
std::atomic<uint32_t> g_sDwWanIP{0};

// Interface names that stand for the machine's own wired or wireless link.
bool IsPrimaryInterface(const char* name) {
    return std::strncmp(name, "en", 2) == 0 || std::strncmp(name, "eth", 3) == 0 ||
           std::strncmp(name, "wl", 2) == 0;
}

// Interface names of loopback, virtual-machine, container and tethering links.
bool IsIgnoredInterface(const char* name) {
    for (const char* prefix : {"lo", "vmnet", "vnic", "usb", "docker", "veth", "virbr"}) {
        if (std::strncmp(name, prefix, std::strlen(prefix)) == 0) return true;
    }
    return false;
}

bool IsDottedLiteral(const char* name) {
    in_addr address{};
    if (inet_pton(AF_INET, name, &address) != 1) return false;
    return std::strcmp(name, "0.0.0.0") != 0 && std::strcmp(name, "255.255.255.255") != 0;
}

const char* Text6(const in6_addr& address, char (&buffer)[XPNET_IPV6_TEXT_SIZE]) {
    if (!inet_ntop(AF_INET6, &address, buffer, sizeof(buffer))) buffer[0] = '\0';
    return buffer;
}

// Appends address unless the list is full; whether it was stored.
bool Append(xphostent* list, uint32_t address) {
    if (list->count >= XPNET_MAX_HOST_ADDRS) return false;
    list->addrs[list->count++] = address;
    return true;
}

}  // namespace

// These conversions swap bytes unconditionally, which assumes a little-endian host. Swapping twice
// restores the value, so both directions share one operation: 0x1234 becomes 0x3412 and then
// 0x1234 again.
uint16_t xpnet_hton16(uint16_t v) {
    return __builtin_bswap16(v);
}
uint16_t xpnet_ntoh16(uint16_t v) {
    return __builtin_bswap16(v);
}
uint32_t xpnet_hton32(uint32_t v) {
    return __builtin_bswap32(v);
}
uint32_t xpnet_ntoh32(uint32_t v) {
    return __builtin_bswap32(v);
}
uint64_t xpnet_hton64(uint64_t v) {
    return __builtin_bswap64(v);
}
uint64_t xpnet_ntoh64(uint64_t v) {
    return __builtin_bswap64(v);
}
uint64_t byteswap_uint64(uint64_t v) {
    return __builtin_bswap64(v);
}

uint32_t xpnet_strtoip(const char* text) {
    return text ? inet_addr(text) : 0xFFFFFFFFu;
}

// The text is returned by value inside the struct, so calls do not share a buffer. A pointer into
// the temporary is valid until the end of the full expression, which is long enough for the log
// calls below.
xpnet_ipstr xpnet_iptostr(uint32_t ip) {
    xpnet_ipstr out{};
    in_addr address{};
    address.s_addr = ip;
    if (!inet_ntop(AF_INET, &address, out.text, sizeof(out.text))) out.text[0] = '\0';
    return out;
}

// Follows inet_pton(): 1 when parsed, 0 for malformed text, -1 for an unsupported family and here
// also for null text. out must have room for an in_addr with AF_INET or an in6_addr with AF_INET6.
int xpnet_strtoip6(int family, const char* text, void* out) {
    return text ? inet_pton(family, text, out) : -1;
}

const char* xpnet_iptostr6(const sockaddr* address, char* buffer, uint32_t size) {
    if (!address || !buffer || size == 0) return "";
    const void* bytes = nullptr;
    if (address->sa_family == AF_INET6) {
        bytes = &reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
    } else if (address->sa_family == AF_INET) {
        bytes = &reinterpret_cast<const sockaddr_in*>(address)->sin_addr;
    } else {
        return "";
    }
    return inet_ntop(address->sa_family, bytes, buffer, size) ? buffer : "";
}

bool xpnet_isipv4(const char* text) {
    return text && std::strlen(text) < 16;
}

bool xpnet_ipv4toipv6(const char* v4text, char* out, uint32_t outSize) {
    if (!v4text || !out || outSize < XPNET_IPV6_TEXT_SIZE) return false;
    xpsyslog(esyslog_debug, kTag, __LINE__, "xpnet_ipv4toipv6 try convert ipv4 %s to ipv6", v4text);
    std::memset(out, 0, outSize);
    std::snprintf(out, outSize, "64:ff9b::%s", v4text);
    return true;
}

bool xpnet_ipinnet(uint32_t ip, uint32_t mask, uint32_t net) {
    return (ip & mask) == net;
}
int xpnet_getlasterror() {
    return errno;
}
void xpnet_init() {}
void xpnet_setwanip(uint32_t ip) {
    g_sDwWanIP.store(ip, std::memory_order_relaxed);
}
uint32_t xpnet_getwanip() {
    return g_sDwWanIP.load(std::memory_order_relaxed);
}

// Two passes look for an address. The first walks the kernel's interface list and keeps the latest
// address that passes the filters, stopping at a primary interface; the second runs when the first
// found nothing. With tun0 listed before eth0 the result is eth0's address; with tun0 alone it is
// tun0's. 0 means that neither pass found one.
uint32_t xpnet_getlocalip() {
    uint32_t found = 0;
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock >= 0) {
        ifreq entries[1024 / sizeof(ifreq)] = {};
        ifconf conf{};
        conf.ifc_len = sizeof(entries);
        conf.ifc_req = entries;
        if (ioctl(sock, SIOCGIFCONF, &conf) == 0) {
            const int count = conf.ifc_len / static_cast<int>(sizeof(ifreq));
            for (int i = 0; i < count; ++i) {
                ifreq& entry = entries[i];
                if (entry.ifr_addr.sa_family != AF_INET) continue;
                const uint32_t address = reinterpret_cast<sockaddr_in*>(&entry.ifr_addr)->sin_addr.s_addr;
                // A separate request is used because flags and address share a union in ifreq; the
                // query would overwrite the address in entry.
                ifreq flags{};
                std::memcpy(flags.ifr_name, entry.ifr_name, IFNAMSIZ);
                if (ioctl(sock, SIOCGIFFLAGS, &flags) != 0) continue;
                if (!(flags.ifr_flags & IFF_UP) || (flags.ifr_flags & IFF_LOOPBACK)) continue;
                entry.ifr_name[IFNAMSIZ - 1] = '\0';
                if (IsIgnoredInterface(entry.ifr_name)) continue;
                if ((address & 0xFF) == 0) continue;  // first address byte (network order)
                found = address;
                if (IsPrimaryInterface(entry.ifr_name)) break;
            }
        }
        close(sock);
    }
    if (found != 0) return found;

    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET) continue;
        const uint32_t address = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        const xpnet_ipstr text = xpnet_iptostr(address);
        if (std::strcmp(text.c_str(), "0.0.0.0") == 0 || std::strcmp(text.c_str(), "127.0.0.1") == 0 ||
            std::strncmp(text.c_str(), "169", 3) == 0) {
            continue;
        }
        found = address;
        break;
    }
    freeifaddrs(list);
    return found;
}

uint32_t xpnet_getbroadcast(uint32_t* ip, uint32_t* mask) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return 0;
    uint32_t network = 0;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !it->ifa_netmask) continue;
        const uint32_t address = reinterpret_cast<sockaddr_in*>(it->ifa_addr)->sin_addr.s_addr;
        if (address == inet_addr("127.0.0.1")) continue;
        // Link-local 169.254.x.x: both leading bytes carry all the bits of 169 and 254.
        if ((address & 0xFEA9) == 0xFEA9) continue;
        const uint32_t netmask = reinterpret_cast<sockaddr_in*>(it->ifa_netmask)->sin_addr.s_addr;
        if (ip) *ip = address;
        if (mask) *mask = netmask;
        network = netmask & address;
        break;
    }
    freeifaddrs(list);
    return network;
}

int getdefaultgateway(in_addr* gateway) {
    if (!gateway) return -1;
    // /proc/net/route: Iface Destination Gateway Flags ... with addresses as hex in network order.
    std::ifstream table("/proc/net/route");
    std::string line;
    // Skips the header line; a table that could not be opened also fails here.
    if (!std::getline(table, line)) return -1;
    int result = -1;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string name;
        unsigned long destination = 0, via = 0, flags = 0;
        if (!(fields >> name >> std::hex >> destination >> via >> flags)) continue;
        if (destination != 0 || !(flags & RTF_GATEWAY)) continue;
        if (!IsPrimaryInterface(name.c_str())) continue;
        gateway->s_addr = static_cast<uint32_t>(via);
        result = 0;  // the last matching route wins
    }
    return result;
}

int getdefaultgateway6(in6_addr* gateway) {
    if (!gateway) return -1;
    // /proc/net/ipv6_route: dest dest_len src src_len next_hop metric refcnt use flags iface (hex).
    std::ifstream table("/proc/net/ipv6_route");
    std::string line;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string destination, destinationLength, source, sourceLength, nextHop;
        if (!(fields >> destination >> destinationLength >> source >> sourceLength >> nextHop)) continue;
        // A default route has an all-zero destination and prefix length 00. The size check keeps
        // the substr() calls below within 32 digits.
        if (destination != std::string(32, '0') || destinationLength != "00" || nextHop.size() != 32)
            continue;
        if (nextHop == std::string(32, '0')) continue;
        for (int i = 0; i < 16; ++i) {
            // Two hex digits make one byte: a next hop starting with fe80 gives 0xfe for byte 0
            // and 0x80 for byte 1.
            gateway->s6_addr[i] = static_cast<uint8_t>(std::stoul(nextHop.substr(i * 2, 2), nullptr, 16));
        }
        return 0;
    }
    return -1;
}

void getdnssvraddrs(korvane::av::xpstl::vector<xpnet_sockaddr>& servers) {
    struct __res_state state {};
    if (res_ninit(&state) != 0) return;
    const int count = std::min(state.nscount, 3);
    for (int i = 0; i < count; ++i) {
        xpnet_sockaddr slot{};
        // glibc keeps IPv6 servers in the extension array and IPv4 servers in nsaddr_list, so a
        // null extension pointer selects the IPv4 entry.
        if (state._u._ext.nsaddrs[i] != nullptr) {
            std::memcpy(&slot.in6, state._u._ext.nsaddrs[i], sizeof(sockaddr_in6));
        } else {
            std::memcpy(&slot.in4, &state.nsaddr_list[i], sizeof(sockaddr_in));
        }
        servers.Add(slot);
    }
    res_nclose(&state);
}

// Connecting a UDP socket sends nothing; the kernel just looks for a route and a source address.
// Success therefore says that the host has a route for this address, not that the remote end
// answers.
bool _test_connect(int family, const sockaddr* address, socklen_t length) {
    int sock = socket(family, SOCK_DGRAM, IPPROTO_UDP);
    if (sock < 0) return false;
    int rc;
    do {
        rc = connect(sock, address, length);
    } while (rc != 0 && errno == EINTR);
    int closed;
    do {
        closed = close(sock);
    } while (closed != 0 && errno == EINTR);
    return rc == 0;
}

bool _have_ipv4() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(kProbePort);
    address.sin_addr.s_addr = inet_addr(kProbeIPv4);
    return _test_connect(AF_INET, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

bool _have_ipv6() {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(kProbePort);
    // With the remaining bytes zero this is 2000::, the start of the global unicast range, so
    // link-local connectivity alone gives no route to it.
    address.sin6_addr.s6_addr[0] = 0x20;
    return _test_connect(AF_INET6, reinterpret_cast<sockaddr*>(&address), sizeof(address));
}

namespace {

// Whether the resolver synthesises an IPv6 address for the IPv4 probe (NAT64/DNS64 in front).
bool CanSynthesizeIPv6() {
    addrinfo hints{};
    hints.ai_flags = kAiDefault;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    int rc = getaddrinfo(kProbeIPv4, "80", &hints, &answers);
    if (rc != 0) {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "xpnet_synthesize_ipv6 getaddrinfo error: errorno %d error %s", rc, gai_strerror(rc));
        return false;
    }
    bool synthesized = false;
    // One IPv6 answer settles it, since the name looked up is an IPv4 literal with no IPv6 address
    // of its own.
    for (addrinfo* it = answers; it && !synthesized; it = it->ai_next) {
        if (it->ai_family == AF_INET) {
            xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_synthesize_ipv6 get an ipv4 ip");
        } else if (it->ai_family == AF_INET6) {
            char text[XPNET_IPV6_TEXT_SIZE];
            xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_synthesize_ipv6 synthesized an ipv6 -> %s ",
                     Text6(reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr, text));
            synthesized = true;
        } else {
            xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_synthesize_ipv6 get an unknown ai family type");
        }
    }
    freeaddrinfo(answers);
    return synthesized;
}

// Runs when IPv6 works but the IPv4 probe, the IPv4 default route or an IPv4 DNS server is
// missing. IPv6 only is reported when synthesis works; otherwise the answer is dual stack, with or
// without IPv4, so that lookups ask for both families.
int Nat64Probe() {
    if (CanSynthesizeIPv6()) {
        xpsyslog(esyslog_notice, kTag, __LINE__,
                 "xpnet::xpnet_getipstack:  ipv6 only, can synthesize, this is real ipv6-only, exciting!");
        return XPNET_IPSTACK_IPV6;
    }
    if (_have_ipv4()) {
        xpsyslog(esyslog_notice, kTag, __LINE__,
                 "xpnet::xpnet_getipstack:  ipv6 only, cannot synthesize, but has ip v4, so let's just treat "
                 "it as "
                 "dual stack");
    } else {
        xpsyslog(
            esyslog_error, kTag, __LINE__,
            "xpnet::xpnet_getipstack:  ipv6 only, cannot synthesize and no ipv4, this is something you never "
            "wish to happen...");
    }
    return XPNET_IPSTACK_DUAL;
}

}  // namespace

// The connect probes alone do not decide. IPv4 without an IPv6 default route is IPv4 only; IPv6
// without an IPv4 default route goes to Nat64Probe(). If both families remain, the DNS servers
// decide: IPv4 servers alone give IPv4, IPv6 servers alone go to Nat64Probe(), and both or none
// give dual stack.
int xpnet_getipstack() {
    const bool have4 = _have_ipv4();
    const bool have6 = _have_ipv6();
    xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_getipstack have_ipv4:%d have_ipv6:%d", have4, have6);

    in6_addr gateway6{};
    if (getdefaultgateway6(&gateway6) != 0 && have4) {
        xpsyslog(esyslog_notice, kTag, __LINE__,
                 "xpnet::xpnet_getipstack:  0 != getdefaultgateway6(&addr6_gateway) && have_ipv4  ");
        return XPNET_IPSTACK_IPV4;
    }
    if (IN6_IS_ADDR_UNSPECIFIED(&gateway6) && have4) {
        xpsyslog(esyslog_notice, kTag, __LINE__,
                 "xpnet::xpnet_getipstack:   addr6_gateway:   IN6_IS_ADDR_UNSPECIFIED(&addr6_gateway) && "
                 "have_ipv4");
        return XPNET_IPSTACK_IPV4;
    }
    in_addr gateway{};
    if (getdefaultgateway(&gateway) != 0 && have6) {
        xpsyslog(esyslog_notice, kTag, __LINE__,
                 "xpnet::xpnet_getipstack:   (0 != getdefaultgateway(&addr_gateway) && have_ipv6");
        return Nat64Probe();
    }
    if ((gateway.s_addr == INADDR_NONE || gateway.s_addr == INADDR_ANY) && have6) {
        xpsyslog(esyslog_notice, kTag, __LINE__,
                 "xpnet::xpnet_getipstack: (INADDR_NONE == addr_gateway.s_addr || INADDR_ANY == "
                 "addr_gateway.s_addr) && have_ipv6");
        return Nat64Probe();
    }
    // The sum relies on the two family constants adding up to XPNET_IPSTACK_DUAL. It is 0 when
    // neither probe succeeded, and that 0 is returned as the result.
    const int local = (have4 ? XPNET_IPSTACK_IPV4 : 0) + (have6 ? XPNET_IPSTACK_IPV6 : 0);
    if (local != XPNET_IPSTACK_DUAL) {
        xpsyslog(esyslog_notice, kTag, __LINE__,
                 "xpnet::xpnet_getipstack: XPNET_IPSTACK_DUAL != local_stack");
        return local == XPNET_IPSTACK_IPV6 ? Nat64Probe() : local;
    }
    korvane::av::xpstl::vector<xpnet_sockaddr> servers;
    getdnssvraddrs(servers);
    int dns = 0;
    for (uint32_t i = 0; i < servers.size(); ++i) {
        if (servers[i].sa.sa_family == AF_INET) dns |= XPNET_IPSTACK_IPV4;
        if (servers[i].sa.sa_family == AF_INET6) dns |= XPNET_IPSTACK_IPV6;
    }
    xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet::xpnet_getipstack: dns_ip_stack = %d", dns);
    if (dns == 0) return XPNET_IPSTACK_DUAL;
    if (dns == XPNET_IPSTACK_IPV6) return Nat64Probe();
    return dns;
}

uint32_t xpnet_gethostbyname(const char* name, uint8_t* isName) {
    if (isName) *isName = 1;
    if (!name) return 0;
    if (IsDottedLiteral(name)) return inet_addr(name);
    xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_gethostbyname: Begin gethostbyname %s", name);
    // getaddrinfo is the thread-safe form of the system query (the old call shares one result buffer).
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &answers);
    xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_gethostbyname: End gethostbyname %s", name);
    if (rc != 0 || !answers) return 0;
    const uint32_t address = reinterpret_cast<sockaddr_in*>(answers->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(answers);
    xpsyslog(esyslog_debug, kTag, __LINE__, "xpnet_gethostbyname  %s", xpnet_iptostr(address).c_str());
    return address;
}

// Recovers the IPv4 address behind a synthesised IPv6 address. The last four bytes are the
// candidate: 64:ff9b::c000:201 gives 192.0.2.1. The resolver must then turn that candidate back
// into the same 16 bytes; without this check the tail of a native IPv6 address would pass for an
// IPv4 address. address4 is written on a match and otherwise left alone.
bool getipv4fromipv6(const in6_addr* address6, in_addr* address4) {
    if (!address6 || !address4) return false;
    uint32_t words[4];
    std::memcpy(words, address6->s6_addr, sizeof(words));
    xpsyslog(esyslog_notice, kTag, __LINE__, "getipv4fromipv6 ipv6 %u %u %u %u", words[0], words[1], words[2],
             words[3]);
    const uint32_t embedded = words[3];
    addrinfo hints{};
    hints.ai_flags = kAiDefault;
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    int rc = getaddrinfo(xpnet_iptostr(embedded).c_str(), "80", &hints, &answers);
    if (rc != 0) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "getipv4fromipv6 getaddrinfo error: errorno %d error %s", rc,
                 gai_strerror(rc));
        return false;
    }
    bool matched = false;
    for (addrinfo* it = answers; it; it = it->ai_next) {
        char text[XPNET_IPV6_TEXT_SIZE];
        if (it->ai_family == AF_INET6) {
            const in6_addr& answer = reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr;
            xpsyslog(esyslog_notice, kTag, __LINE__, "getipv4fromipv6 ipv6 ip -> %s \n", Text6(answer, text));
            if (std::memcmp(answer.s6_addr, address6->s6_addr, 16) == 0) matched = true;
        } else if (it->ai_family == AF_INET) {
            xpsyslog(esyslog_notice, kTag, __LINE__, "getipv4fromipv6 ipv4 ip -> %s\n",
                     xpnet_iptostr(reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr.s_addr).c_str());
        } else {
            xpsyslog(esyslog_notice, kTag, __LINE__, "getipv4fromipv6 other \n");
        }
    }
    freeaddrinfo(answers);
    if (matched) address4->s_addr = embedded;
    return matched;
}

// Turns a getaddrinfo() chain into IPv4 addresses, in answer order, until the list is full. An
// IPv6 answer costs another lookup in getipv4fromipv6() and is dropped when no IPv4 address can be
// recovered. The caller still owns answers and must free it.
void xpnet_store_answers(const addrinfo* answers, xphostent* list) {
    for (const addrinfo* it = answers; it && list->count < XPNET_MAX_HOST_ADDRS; it = it->ai_next) {
        if (it->ai_family == AF_INET) {
            xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_gethostbyname_ex get an ipv4 ip");
            Append(list, reinterpret_cast<sockaddr_in*>(it->ai_addr)->sin_addr.s_addr);
        } else if (it->ai_family == AF_INET6) {
            in_addr address4{};
            if (getipv4fromipv6(&reinterpret_cast<sockaddr_in6*>(it->ai_addr)->sin6_addr, &address4)) {
                xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_gethostbyname_ex converted ipv4 %s \n",
                         xpnet_iptostr(address4.s_addr).c_str());
                Append(list, address4.s_addr);
            }
        } else {
            xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_gethostbyname_ex get an unknown ai family type");
        }
    }
}

// True means that list holds at least one address; count is reset first, so a failed lookup leaves
// an empty list. A literal skips both stack detection and lookup.
bool xpnet_gethostbyname_ex(const char* name, xphostent* list, uint8_t* isName) {
    if (isName) *isName = 1;
    if (!list) return false;
    list->count = 0;
    if (!name) return false;
    if (IsDottedLiteral(name)) {
        Append(list, inet_addr(name));
        return true;
    }
    const int stack = xpnet_getipstack();
    if (stack == XPNET_IPSTACK_IPV6) {
        // IPv6 only: every answer is a synthesised address whose IPv4 address is recovered.
        hostent result{}, *answer = nullptr;
        // Backing store for the result: h_addr_list points into it, so it must live until the loop
        // is done.
        char scratch[8192];
        int error = 0;
        if (gethostbyname2_r(name, AF_INET6, &result, scratch, sizeof(scratch), &answer, &error) == 0 &&
            answer && answer->h_addrtype == AF_INET6) {
            for (char** it = answer->h_addr_list; *it && list->count < XPNET_MAX_HOST_ADDRS; ++it) {
                in6_addr address6;
                std::memcpy(&address6, *it, sizeof(address6));
                char text[XPNET_IPV6_TEXT_SIZE];
                xpsyslog(esyslog_notice, kTag, __LINE__, "_gethostbyname2foripv6 %s ipv6 ip -> %s \n", name,
                         Text6(address6, text));
                in_addr address4{};
                if (getipv4fromipv6(&address6, &address4)) {
                    xpsyslog(esyslog_notice, kTag, __LINE__, "_gethostbyname2foripv6 converted ipv4 %s \n",
                             xpnet_iptostr(address4.s_addr).c_str());
                    Append(list, address4.s_addr);
                }
            }
            // Once the lookup itself has succeeded there is no fallback, even if no address could
            // be recovered. getaddrinfo() below runs after a failed lookup.
            return list->count > 0;
        }
        xpsyslog(esyslog_error, kTag, __LINE__, "_gethostbyname2foripv6 failed with error");
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "xpnet_gethostbyname_ex _gethostbyname2foripv6 failed, fallback to getaddrinfo.");
    }
    addrinfo hints{};
    hints.ai_flags = kAiDefault;
    // An IPv4-only host asks for IPv4 alone; the other cases, including the IPv6 fallback, take
    // both families and let xpnet_store_answers() convert.
    hints.ai_family = stack == XPNET_IPSTACK_IPV4 ? AF_INET : AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* answers = nullptr;
    int rc = getaddrinfo(name, "80", &hints, &answers);
    if (rc != 0) {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "xpnet_gethostbyname_ex getaddrinfo error: errorno %d error %s", rc, gai_strerror(rc));
        return false;
    }
    xpnet_store_answers(answers, list);
    freeaddrinfo(answers);
    return list->count > 0;
}

// Stores just the first answer, so count is 0 or 1 even if the name has more addresses. Unlike
// xpnet_gethostbyname_ex() it keeps an IPv6 address as it is, and a literal goes through
// getaddrinfo() too.
bool xpnet_gethostbyname6_ex(const char* name, xphostent6* list, uint8_t* isName) {
    if (isName) *isName = 1;
    if (!list) return false;
    list->count = 0;
    if (!name) return false;
    addrinfo hints{};
    hints.ai_flags = kAiDefault;
    // With AF_INET6, AI_V4MAPPED lets a name that has IPv4 records alone come back as
    // ::ffff:a.b.c.d.
    hints.ai_family = xpnet_getipstack() == XPNET_IPSTACK_IPV6 ? AF_INET6 : AF_UNSPEC;
    xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_gethostbyname6_ex: Begin gethostbyname %s", name);
    addrinfo* answers = nullptr;
    int rc = getaddrinfo(name, nullptr, &hints, &answers);
    xpsyslog(esyslog_notice, kTag, __LINE__, "xpnet_gethostbyname6_ex: End gethostbyname %s", name);
    if (rc != 0 || !answers) {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "xpnet_gethostbyname6_ex error, ai_family:%d, domain:%s, error:%d", hints.ai_family, name,
                 rc);
        return false;
    }
    // Cleared first because a sockaddr_in is shorter than the storage; the bytes behind it stay
    // zero.
    list->addrs[0] = sockaddr_storage{};
    std::memcpy(&list->addrs[0], answers->ai_addr,
                std::min<size_t>(answers->ai_addrlen, sizeof(sockaddr_storage)));
    list->count = 1;
    freeaddrinfo(answers);
    return true;
}

// The return value carries IPv4 alone: for an IPv6 answer it is 0 while out is still filled. If
// the lookup fails, the result is 0 and out is untouched.
uint32_t xpnet_gethostbyname6(const char* name, uint8_t* isName, xpnet_sockaddr* out) {
    xphostent6 list{};
    if (!xpnet_gethostbyname6_ex(name, &list, isName) || list.count == 0) return 0;
    if (out) std::memcpy(out, &list.addrs[0], sizeof(xpnet_sockaddr));
    if (list.addrs[0].ss_family != AF_INET) return 0;
    return reinterpret_cast<sockaddr_in*>(&list.addrs[0])->sin_addr.s_addr;
}
