#pragma once
// The network diagnosis as the role configuration store feeds it: the client's public address that
// the configuration service reported. The diagnosis module registers its helper; until then the
// address goes nowhere.

#include <atomic>
#include <string>

namespace korvane::av {

class VYXNetDiagnoseHelper {
public:
    virtual ~VYXNetDiagnoseHelper() = default;
    // Stores the client's public IPv4 address (dotted text).
    virtual void setPublicIp(const std::string& address) = 0;

    // Registers the process's helper (null clears it; the caller keeps it alive while registered).
    static void SetInstance(VYXNetDiagnoseHelper* helper) { s_instance.store(helper); }
    // The registered helper, or null.
    static VYXNetDiagnoseHelper* Current() { return s_instance.load(); }

private:
    static inline std::atomic<VYXNetDiagnoseHelper*> s_instance{nullptr};
};

}  // namespace korvane::av
