/*
 * Traces network routes on detached threads and writes the findings to the SDK log. Two entry
 * points, one for the signalling host and one for a room server, check the feature flags and the
 * time since the last run under the state lock, then hand the slow work to StartThread. The steps
 * append text to a list owned by the running thread, which is logged in one go at the end.
 * Separate locks cover the shared state, the traceroute and the log output, so a slow trace does
 * not block the public address accessors.
 */
#include "cloud/diagnosis/vyx_net_diagnose_helper_impl.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <thread>

#include "cloud/config/av_flags_manger.h"
#include "cloud/im_channel.h"
#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {
constexpr int kMaxTtl = 30;
constexpr int kProbesPerHop = 3;
constexpr uint64_t kDiagnoseGapS = 3600;
// The 8-byte ICMP header plus 56 bytes of text, which is four copies of 14 characters;
// EchoRequest's fill loop relies on this sum.
constexpr size_t kProbeSize = 64;
constexpr size_t kIcmpHeaderSize = 8;
constexpr uint16_t kTcpingPort = 443;

const char* Word(bool on) {
    return on ? "ture" : "false";
}

std::string Dotted(uint32_t ip) {
    // Reads the bytes in memory order, so an address in network order prints correctly on any
    // host. The longest result, 15 characters, fits with its terminator.
    const auto* b = reinterpret_cast<const uint8_t*>(&ip);
    char text[16];
    std::snprintf(text, sizeof(text), "%d.%d.%d.%d", b[0], b[1], b[2], b[3]);
    return text;
}

void Add(VYXNetDiagnoseHelperImpl::Lines& lines, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void Add(VYXNetDiagnoseHelperImpl::Lines& lines, const char* format, ...) {
    // Text beyond 499 characters is cut off, not split over several lines.
    char buffer[500];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    lines.emplace_back(buffer);
}

// The Internet checksum over len bytes.
uint16_t in_cksum(const uint8_t* data, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i + 1 < len; i += 2) sum += static_cast<uint32_t>(data[i] << 8 | data[i + 1]);
    // An odd last byte counts as the high half of a word padded with zero. Carries are then folded
    // back in: 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF, whose complement is 0.
    if (len % 2) sum += static_cast<uint32_t>(data[len - 1] << 8);
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

// An echo request: identifier ttl, sequence probe, the payload text four times.
std::vector<uint8_t> EchoRequest(int ttl, int probe) {
    std::vector<uint8_t> packet(kProbeSize, 0);
    packet[0] = 8;
    packet[4] = static_cast<uint8_t>(ttl >> 8);
    packet[5] = static_cast<uint8_t>(ttl);
    packet[6] = static_cast<uint8_t>(probe >> 8);
    packet[7] = static_cast<uint8_t>(probe);
    const char* text = "doTraceRoute  ";
    for (size_t i = 0; i < 56; ++i) packet[kIcmpHeaderSize + i] = static_cast<uint8_t>(text[i % 14]);
    // Must be computed while bytes 2 and 3 are still zero, and is stored high byte first to match
    // the way in_cksum reads words.
    const uint16_t sum = in_cksum(packet.data(), packet.size());
    packet[2] = static_cast<uint8_t>(sum >> 8);
    packet[3] = static_cast<uint8_t>(sum);
    return packet;
}

// Uses the steady clock, so changes to the wall clock do not distort a measurement. Fractions are
// dropped: 0 means less than one millisecond, which the output shows as "<1".
long MsSince(std::chrono::steady_clock::time_point start) {
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
            .count());
}
}  // namespace

VYXNetDiagnoseHelperImpl* VYXNetDiagnoseHelperImpl::getInstance() {
    // The static initialiser runs once even with concurrent first calls. The object is not deleted
    // because detached threads keep using its this pointer.
    static VYXNetDiagnoseHelperImpl* instance = [] {
        auto* made = new VYXNetDiagnoseHelperImpl;
        VYXNetDiagnoseHelper::SetInstance(made);
        return made;
    }();
    return instance;
}

uint64_t VYXNetDiagnoseHelperImpl::NowSeconds() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
}

std::unique_ptr<vyx::netdiag::IcmpProbe> VYXNetDiagnoseHelperImpl::NewProbe() {
    return vyx::netdiag::NewIcmpProbe();
}

bool VYXNetDiagnoseHelperImpl::StartThread(std::function<void()> fn) {
    try {
        // The thread constructor throws when the system cannot create a thread; the false result
        // lets the caller undo or skip its bookkeeping.
        std::thread(std::move(fn)).detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

bool VYXNetDiagnoseHelperImpl::DnsServers(std::vector<vyx::netdiag::DnsServer>& out) {
    return vyx::netdiag::ResolverServers(out);
}

bool VYXNetDiagnoseHelperImpl::ResolveHost(const std::string& host, std::string& cname,
                                           std::vector<std::string>& aliases, std::vector<uint32_t>& ips) {
    hostent entry;
    hostent* result = nullptr;
    char buffer[8192];
    int error = 0;
    // The lookup can return 0 and still find nothing, hence the test of result. The address family
    // is checked because the loop below copies exactly four bytes per address.
    if (gethostbyname_r(host.c_str(), &entry, buffer, sizeof(buffer), &result, &error) != 0 ||
        result == nullptr || result->h_addrtype != AF_INET)
        return false;
    // The entry's pointers lead into the local buffer, so everything is copied into the outputs
    // before returning.
    cname = result->h_name ? result->h_name : "";
    for (char** a = result->h_aliases; a && *a; ++a) aliases.emplace_back(*a);
    for (char** a = result->h_addr_list; a && *a; ++a) {
        uint32_t ip;
        std::memcpy(&ip, *a, sizeof(ip));
        ips.push_back(ip);
    }
    return !ips.empty();
}

long VYXNetDiagnoseHelperImpl::TcpPingOnce(uint32_t ip) {
    return vyx::netdiag::TcpPing(ip, kTcpingPort, ProbeTimeoutMs());
}

std::string VYXNetDiagnoseHelperImpl::SignallingHost() {
    std::string host = IMChannel::s_CustomHost;
    if (host.empty()) host = "app.vyx.localhost";
    // A custom host may carry ":port"; the lookup wants the name.
    const size_t colon = host.find(':');
    return colon == std::string::npos ? host : host.substr(0, colon);
}

void VYXNetDiagnoseHelperImpl::setPublicIp(const std::string& address) {
    VYX_LOGI(LogWriter::kTag, "setPublicIp: %s", address.c_str());
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_strPublicIp = address;
}

std::string VYXNetDiagnoseHelperImpl::getPublicIp() {
    std::lock_guard<std::mutex> guard(m_stateLock);
    VYX_LOGI(LogWriter::kTag, "getPublicIp: %s", m_strPublicIp.c_str());
    return m_strPublicIp;
}

bool VYXNetDiagnoseHelperImpl::DoSSONetDiagnoseAsyn(bool connectTimeOut) {
    AVFlagsManger* flags = AVFlagsManger::GetInstance();
    const bool forced = flags->IsFlagOn(AVFlags::kNetDiagnoseForced);
    const bool allowed = flags->IsFlagOn(AVFlags::kNetDiagnoseAllowed);
    const uint64_t now = NowSeconds();
    bool start = false;
    {
        // The running check and the setting of the flag share one lock scope, so two callers
        // cannot both start. Forcing skips the permission, the hourly gap and the time-out
        // condition, but not the running check.
        std::lock_guard<std::mutex> guard(m_stateLock);
        const int gap = static_cast<int>(now - m_u64LastSSODiagnose);
        const bool running = m_bSSODiagnoseRunning;
        if (forced && !running) VYX_LOGE(LogWriter::kTag, "Force DoInterfaceTrace");
        start = !running &&
                (forced || (allowed && now - m_u64LastSSODiagnose >= kDiagnoseGapS && connectTimeOut));
        VYX_LOGI(LogWriter::kTag,
                 start ? "DoSSONetDiagnose start success: SSODiagnoseRuning %s  IsFlagOn:%s  timeGap:%ds "
                         "connectTimeOut:%s "
                       : "DoSSONetDiagnose start failded: SSODiagnoseRuning %s  IsFlagOn:%s  timeGap:%ds "
                         "connectTimeOut:%s ",
                 Word(running), Word(allowed), gap, Word(connectTimeOut));
        if (!start) return false;
        m_bSSODiagnoseRunning = true;
    }
    // Started after the state lock is released, because RunSSODiagnose takes that lock itself,
    // even when StartThread runs the function inline.
    if (StartThread([this] { RunSSODiagnose(); })) return true;
    std::lock_guard<std::mutex> guard(m_stateLock);
    // Without this reset a failed start would leave the flag set and block later diagnoses.
    m_bSSODiagnoseRunning = false;
    return false;
}

void VYXNetDiagnoseHelperImpl::RunSSODiagnose() {
    const std::string host = SignallingHost();
    Lines lines{"SSONetDiagnose start: " + host};
    DoNetDiagnose(host, lines);
    {
        // The lines are written under the output lock so that those of a room-server trace
        // finishing at the same time do not mix in.
        std::lock_guard<std::mutex> output(m_outputLock);
        for (const std::string& line : lines) VYX_LOGE(LogWriter::kTag, "%s", line.c_str());
    }
    std::lock_guard<std::mutex> guard(m_stateLock);
    // Stamped at the end, so the hour counts from the finish of the run, not from its request.
    m_u64LastSSODiagnose = NowSeconds();
    m_bSSODiagnoseRunning = false;
}

void VYXNetDiagnoseHelperImpl::DoInterfaceTraceAysn(uint32_t ip, bool connectTimeOut) {
    AVFlagsManger* flags = AVFlagsManger::GetInstance();
    const bool forced = flags->IsFlagOn(AVFlags::kNetDiagnoseForced);
    const bool allowed = flags->IsFlagOn(AVFlags::kNetDiagnoseAllowed);
    const uint64_t now = NowSeconds();
    const std::string address = Dotted(ip);
    {
        std::lock_guard<std::mutex> guard(m_stateLock);
        auto it = m_mapTraceTime.find(ip);
        // A server not traced before counts from 0, which makes the gap the whole clock value and
        // passes the check. For one traced at 100000, a request at 103599 is refused and one at
        // 103600 goes ahead, given the flag and a time-out.
        const uint64_t gap = now - (it == m_mapTraceTime.end() ? 0 : it->second);
        if (forced) {
            VYX_LOGE(LogWriter::kTag, "Force DoInterfaceTrace");
        } else if (!connectTimeOut || gap < kDiagnoseGapS || !allowed) {
            VYX_LOGI(LogWriter::kTag,
                     "ip:%s    DoInterfaceTrace start failded: IsFlagOn:%s  timeGap:%ds  connectTimeOut:%s ",
                     address.c_str(), Word(allowed), static_cast<int>(gap), Word(connectTimeOut));
            return;
        }
        VYX_LOGE(LogWriter::kTag,
                 "ip:%s    DoInterfaceTrace start success: IsFlagOn:%s  timeGap:%ds  connectTimeOut:%s ",
                 address.c_str(), Word(allowed), static_cast<int>(gap), Word(connectTimeOut));
    }
    // A failed start records no time, so the next request for this server is not held back. Unlike
    // the signalling diagnosis, the time stored is that of the request.
    if (!StartThread([this, ip] { RunInterfaceTrace(ip); })) return;
    std::lock_guard<std::mutex> guard(m_stateLock);
    m_mapTraceTime[ip] = now;
}

void VYXNetDiagnoseHelperImpl::RunInterfaceTrace(uint32_t ip) {
    Lines lines;
    DoNetTraceRouteAndPing(ip, lines);
    std::lock_guard<std::mutex> output(m_outputLock);
    VYX_LOGE(LogWriter::kTag, "InterfaceTrace start: ");
    const std::string target = Dotted(ip);
    for (const std::string& line : lines)
        VYX_LOGE(LogWriter::kTag, "targetIP:  %s  |%s", target.c_str(), line.c_str());
}

void VYXNetDiagnoseHelperImpl::DoNetDiagnose(const std::string& host, Lines& lines) {
    const std::string publicIp = getPublicIp();
    Add(lines, "public ip : %s", publicIp.empty() ? "parse error" : publicIp.c_str());
    OutPutDNSServers(lines);
    DoDNSResolution(host, lines);
}

void VYXNetDiagnoseHelperImpl::OutPutDNSServers(Lines& lines) {
    std::vector<vyx::netdiag::DnsServer> servers;
    if (!DnsServers(servers)) return;
    int n = 1;
    for (const auto& server : servers) {
        if (server.family == AF_INET) {
            Add(lines, "#%d. IPv4 DNS ip:%s  ", n, server.address.c_str());
        } else if (server.family == AF_INET6) {
            Add(lines, "#%d. IPv6 DNS ip:%s  ", n, server.address.c_str());
        } else {
            Add(lines, "#%d  DNS Undefined family  ", n);
        }
        // Entries of an unknown family also take a number, so the numbers match positions in the
        // resolver's list.
        ++n;
    }
}

void VYXNetDiagnoseHelperImpl::DoDNSResolution(const std::string& host, Lines& lines) {
    std::string cname;
    std::vector<std::string> aliases;
    std::vector<uint32_t> ips;
    const auto start = std::chrono::steady_clock::now();
    const bool ok = ResolveHost(host, cname, aliases, ips);
    // Measured before the result is checked, so a failed lookup reports its duration too.
    const long cost = MsSince(start);
    if (cost == 0) {
        Add(lines, "DNS resolution cost <1 ms  ");
    } else {
        Add(lines, "DNS resolution cost %ld  ms  ", cost);
    }
    if (!ok) {
        Add(lines, "DNS resolution failed");
        return;
    }
    for (size_t i = 0; i < ips.size(); ++i) {
        // The canonical name and aliases belong to the host, so they are written once, ahead of
        // the first address.
        if (i == 0) {
            Add(lines, "DNS resolution url cname: %s", cname.c_str());
            for (size_t a = 0; a < aliases.size(); ++a) {
                Add(lines, "DNS resolution url aliases name #%d:%s", static_cast<int>(a + 1),
                    aliases[a].c_str());
            }
        }
        Add(lines, "DNS resolution ip-%d:%s  ", static_cast<int>(i + 1), Dotted(ips[i]).c_str());
        DoNetTraceRouteAndPing(ips[i], lines);
        lines.push_back(tcping(ips[i]));
    }
}

void VYXNetDiagnoseHelperImpl::DoNetTraceRouteAndPing(uint32_t ip, Lines& lines) {
    // Held for the whole route, so a second trace waits here. If nothing answers, 30 hops of 3
    // probes at the default 3000 ms take about 270 seconds.
    std::lock_guard<std::mutex> trace(m_traceLock);
    std::unique_ptr<vyx::netdiag::IcmpProbe> probe = NewProbe();
    if (!probe || !probe->Open()) {
        lines.emplace_back("create icmp socket error");
        return;
    }
    for (int ttl = 1; ttl <= kMaxTtl; ++ttl) {
        probe->SetTtl(ttl);
        uint32_t hop = 0;
        bool reached = false;
        long times[kProbesPerHop];
        for (int i = 0; i < kProbesPerHop; ++i) {
            const std::vector<uint8_t> packet = EchoRequest(ttl, i + 1);
            const auto sent = std::chrono::steady_clock::now();
            // Preset to lost, so that both a missing and a too short answer leave -1 for
            // GenTraceResult.
            times[i] = -1;
            probe->SendEcho(ip, packet.data(), packet.size());
            const vyx::netdiag::ProbeAnswer answer = probe->Receive(ProbeTimeoutMs());
            if (answer.kind == vyx::netdiag::ProbeAnswer::kNone) continue;
            hop = answer.from;
            // A length of 0 is let through; lengths 1 to 7 cannot hold an ICMP header and are
            // reported.
            if (answer.length != 0 && answer.length < kIcmpHeaderSize) {
                lines.emplace_back("VYX_ICMP_DECODE_ERROR");
                continue;
            }
            times[i] = MsSince(sent);
            // Both conditions are needed: a router's answer or an echo reply from another address
            // does not end the route. The remaining probes of this hop are still sent before the
            // loop stops.
            if (answer.kind == vyx::netdiag::ProbeAnswer::kEchoReply && answer.from == ip) reached = true;
        }
        lines.push_back(GenTraceResult("trace  ", times, kProbesPerHop, ttl, hop));
        if (reached) break;
    }
}

std::string VYXNetDiagnoseHelperImpl::tcping(uint32_t ip) {
    long times[kProbesPerHop];
    for (long& t : times) t = TcpPingOnce(ip);
    // The time-to-live passed here is a fixed label, so these lines show ttl:#30 whatever the real
    // distance.
    return GenTraceResult("tcping ", times, kProbesPerHop, kMaxTtl, ip);
}

std::string VYXNetDiagnoseHelperImpl::GenTraceResult(const std::string& prefix, const long* times, int count,
                                                     int ttl, uint32_t ip) {
    long sum = 0;
    for (int i = 0; i < count; ++i) sum += times[i];
    char line[1024];
    // Relies on no time being below -1: then the sum equals -count just when every probe was lost.
    // {-1, -1, -1} gives -3 and prints stars, while {12, 0, -1} gives 11 and lists each probe.
    if (sum == -count) {
        std::snprintf(line, sizeof(line), "%s ttl:#%2d  :          **********", prefix.c_str(), ttl);
        return line;
    }
    std::string text;
    std::snprintf(line, sizeof(line), "%s ttl:#%2d  :%20s  cost:", prefix.c_str(), ttl, Dotted(ip).c_str());
    text = line;
    for (int i = 0; i < count; ++i) {
        // Each branch yields eight characters for times up to five digits, which keeps the columns
        // aligned across hops.
        if (times[i] > 0) {
            std::snprintf(line, sizeof(line), "%5llu ms", static_cast<unsigned long long>(times[i]));
        } else if (times[i] == 0) {
            std::snprintf(line, sizeof(line), "%5s ms", "<1 ");
        } else {
            std::snprintf(line, sizeof(line), "%s   ", "    *");
        }
        text += line;
    }
    if (text.size() > 1023) text.resize(1023);
    return text;
}

}  // namespace korvane::av
