#pragma once
// The process-wide client configuration protocol object.

#include <mutex>
#include <string>
#include <vector>

#include "cloud/c2s_config_info_pb_protocol.h"
#include "cloud/i_config_pb_protocol.h"
#include "cloud/s2c_config_info_pb_protocol.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/task/asyn_call.h"

namespace korvane::av {

class ConfigPBProtocol : public IConfigPBProtocol,
                         public AVMultiThreadObject<AVWorkerThreadTaskSchedule>,
                         public CAsynCall {
public:
    // The cache file's name in the log directory.
    static constexpr const char* kCacheName = "av_system.config";
    // Largest cache file read (bytes); a bigger file is not decoded.
    static constexpr size_t kMaxCacheBytes = 64 * 1024;

    ConfigPBProtocol();
    ~ConfigPBProtocol() override;

    int Init(uint64_t tinyId, const AVEngineCommon::tagTerminalInfo& info) override;
    int GetConfigRequest(char*& buffer, unsigned& size) override;
    int UnpackPBConfigInfo(const char* data, int length) override;
    void UpdateSelfUIN(uint64_t tinyId) override;
    ConfigSysInfoNew GetConfigSysInfoNew() override;
    void registerConfigPush(ConfigPushFunc func) override;
    void unregisterConfigPush(ConfigPushFunc func) override;
    void loadLocalConfig(AVCallback* callback) override;

    // The cache file's path: the log directory, a "/" when missing, the name; empty without a
    // log directory.
    static std::string CachePath();
    // Checks and decodes cache bytes with a temporary decoder: 0 with out set, or -1.
    static int DecodeCache(const std::string& bytes, ConfigSysInfoNew& out);
    // Reads the cache file (up to kMaxCacheBytes) and decodes it into the local copy: 0 or -1.
    int readConfigFromNative();

    static ConfigPBProtocol* instance;

private:
    // Writes bytes to the cache file on the worker task (hops there from elsewhere).
    void saveConfigInNative(std::string bytes);
    // Runs the cache read on the worker task, then completes callback with 0.
    void readConfigFromNativeAsy(AVCallback* callback);

    std::mutex m_requestLock;  // guards the request builder
    C2SConfigInfoPBProtocol m_c2s;
    AVScopePtr<S2CConfigInfoPBProtocol> m_s2c;
    std::vector<ConfigPushFunc> m_listeners;  // under S2CConfigInfoPBProtocol::Lock()
};

}  // namespace korvane::av
