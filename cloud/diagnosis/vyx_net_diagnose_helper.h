#pragma once
// The network diagnosis as its callers reach it: the role configuration store feeds it the client's
// public address, the room logic asks it to trace the route to a room server and reads the public
// address back. The diagnosis module registers its helper; until then calls go nowhere.

#include <atomic>
#include <cstdint>
#include <string>

namespace korvane::av {

class VYXNetDiagnoseHelper {
public:
    virtual ~VYXNetDiagnoseHelper() = default;
    // Stores the client's public IPv4 address (dotted text).
    virtual void setPublicIp(const std::string& address) = 0;
    // The stored public address ("" before any).
    virtual std::string getPublicIp() = 0;
    // Traces the route to ip (IPv4, network order) in the background when trace is set and the
    // diagnosis is enabled.
    virtual void DoInterfaceTraceAysn(uint32_t ip, bool trace) = 0;

    // Registers the process's helper (null clears it; the caller keeps it alive while registered).
    static void SetInstance(VYXNetDiagnoseHelper* helper) { s_instance.store(helper); }
    // The registered helper, or null.
    static VYXNetDiagnoseHelper* Current() { return s_instance.load(); }

private:
    static inline std::atomic<VYXNetDiagnoseHelper*> s_instance{nullptr};
};

}  // namespace korvane::av
