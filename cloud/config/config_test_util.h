#pragma once
// Helpers of the cloud configuration tests: recording doubles of the feature flags and the network
// diagnosis, a role configuration document as the configuration service sends it, and the fixture
// with a configuration service on loopback.

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "cloud/cloud_test_util.h"
#include "cloud/config/av_config_convert.h"
#include "cloud/config/av_flags_manger.h"
#include "cloud/diagnosis/vyx_net_diagnose_helper.h"
#include "cloud/im_channel.h"
#include "runtime/sdk/av_task_schedule.h"
#include "testing/https_test_server.h"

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
    std::string getPublicIp() override {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_addresses.empty() ? std::string() : m_addresses.back();
    }
    void DoInterfaceTraceAysn(uint32_t, bool) override {}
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

// The compact JSON text of a value.
inline std::string Compact(const AVConfigValue& value) {
    Json::Value json;
    AVConfigValueToJsonValue(value, json);
    return WriteCompactJson(json);
}

// A configuration service on loopback (HTTPS with the test CA trusted through the CA setting) set as
// the channel's custom host, the worker task running and the SDK log (whose directory is also the
// cache directory) in a private folder.
class ConfigServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        MainThreadHelp::GetInstance()->Init();
        ASSERT_FALSE(vyx::testing::TestCertificates::Get().dir.empty());
        setenv("VYX_CA_FILE", vyx::testing::TestCertificates::Get().ca_file.c_str(), 1);
        ASSERT_TRUE(AVWorkerThreadTaskSchedule::GetInstance(worker));
        worker->StartTask();
        IMChannel::s_CustomHost = "localhost:" + std::to_string(server.Port());
        IMChannel::s_CustomACCHost.clear();
        IMChannel::s_anyCastAddress.clear();
    }
    void TearDown() override { unsetenv("VYX_CA_FILE"); }

    SdkLogCapture log;
    vyx::testing::HttpsTestServer server;
    AVScopePtr<AVWorkerThreadTaskSchedule> worker;
    RecordingConfigSinks sinks;
};

}  // namespace korvane::av::testing
