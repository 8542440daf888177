#pragma once
// Helpers of the cloud configuration tests: recording doubles of the feature flags and the network
// diagnosis, and a role configuration document as the configuration service sends it.

#include <mutex>
#include <string>
#include <vector>

#include "cloud/config/av_flags_manger.h"
#include "cloud/diagnosis/vyx_net_diagnose_helper.h"

namespace korvane::av::testing {

// Records the flag texts and public addresses handed on; registered while the object lives.
class RecordingConfigSinks : public AVFlagsManger, public VYXNetDiagnoseHelper {
public:
    RecordingConfigSinks() {
        AVFlagsManger::SetInstance(this);
        VYXNetDiagnoseHelper::SetInstance(this);
    }
    ~RecordingConfigSinks() override {
        AVFlagsManger::SetInstance(nullptr);
        VYXNetDiagnoseHelper::SetInstance(nullptr);
    }
    void UpdateFlagsString(const std::string& text) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_flags.push_back(text);
    }
    void setPublicIp(const std::string& address) override {
        std::lock_guard<std::mutex> guard(m_lock);
        m_addresses.push_back(address);
    }
    std::vector<std::string> Flags() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_flags;
    }
    std::vector<std::string> Addresses() {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_addresses;
    }

private:
    std::mutex m_lock;
    std::vector<std::string> m_flags;
    std::vector<std::string> m_addresses;
};

// A downloaded document with one Opus role named role; extra is spliced into "data" (e.g.
// ", \"sequence\": 7"), remote into the root.
inline std::string ServiceDocument(const std::string& role, const std::string& extra = "",
                                   const std::string& remote = "") {
    return R"({"data": {"anycastIP": "192.0.2.1", "flags": "0x8", "conf": [{"role": ")" + role +
           R"(", "type": 5, "is_default": 1, "audio": {"codec_prof": 4129, "kbps": 48}, "video": {}, "net": {}}])" +
           extra + "}" + remote + "}";
}

}  // namespace korvane::av::testing
