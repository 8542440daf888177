#pragma once
// VYXNetDiagnoseHelperImpl: the network diagnosis. It writes traces of the network into the SDK log:
// the signalling-path diagnosis (public address, DNS servers, resolution time of the signalling host,
// a traceroute and a TCP ping to each of its addresses) and the room-server trace (a traceroute to one
// room server), each on a short-lived thread of its own and gated by the feature flags 4 (allowed, at
// most hourly) and 8 (forced). It also keeps the client's public address.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/diagnosis/vyx_net_diagnose_helper.h"
#include "platform/netdiag/icmp_probe.h"

namespace korvane::av {

class VYXNetDiagnoseHelperImpl : public VYXNetDiagnoseHelper {
public:
    using Lines = std::vector<std::string>;

    // The process's diagnosis (created on first use, never destroyed) registered as the helper.
    static VYXNetDiagnoseHelperImpl* getInstance();

    // Starts the signalling-path diagnosis when the flags allow it; true when a thread started.
    bool DoSSONetDiagnoseAsyn(bool connectTimeOut);
    void DoInterfaceTraceAysn(uint32_t ip, bool connectTimeOut) override;
    void setPublicIp(const std::string& address) override;
    std::string getPublicIp() override;

    // The diagnosis steps; each appends its lines.
    void DoNetDiagnose(const std::string& host, Lines& lines);
    void OutPutDNSServers(Lines& lines);
    void DoDNSResolution(const std::string& host, Lines& lines);
    // Traceroute and ping of ip (network order), under the trace lock.
    void DoNetTraceRouteAndPing(uint32_t ip, Lines& lines);
    // Three TCP connects to ip on port 443: one result line.
    std::string tcping(uint32_t ip);
    // One result line: prefix, time-to-live, the address and each probe's time (ms, -1 for none).
    static std::string GenTraceResult(const std::string& prefix, const long* times, int count, int ttl,
                                      uint32_t ip);

protected:
    VYXNetDiagnoseHelperImpl() = default;

    // System seams, replaced by tests.
    virtual uint64_t NowSeconds();
    virtual std::unique_ptr<vyx::netdiag::IcmpProbe> NewProbe();
    // Runs fn on a new thread; false when it cannot be started.
    virtual bool StartThread(std::function<void()> fn);
    virtual bool DnsServers(std::vector<vyx::netdiag::DnsServer>& out);
    // Blocking IPv4 lookup: canonical name, aliases and addresses (network order).
    virtual bool ResolveHost(const std::string& host, std::string& cname, std::vector<std::string>& aliases,
                             std::vector<uint32_t>& ips);
    virtual long TcpPingOnce(uint32_t ip);
    // Wait for each probe's answer (ms).
    virtual int ProbeTimeoutMs() { return 3000; }
    // The signalling channel's host.
    virtual std::string SignallingHost();

private:
    void RunSSODiagnose();
    void RunInterfaceTrace(uint32_t ip);

    std::mutex m_stateLock;  // the running flag, the times and the public address
    bool m_bSSODiagnoseRunning = false;
    std::string m_strPublicIp = "0.0.0.0";
    uint64_t m_u64LastSSODiagnose = 0;            // s
    std::map<uint32_t, uint64_t> m_mapTraceTime;  // room server -> s of its last trace
    std::mutex m_traceLock;                       // one traceroute at a time
    std::mutex m_outputLock;                      // one finished diagnosis written at a time
};

}  // namespace korvane::av
