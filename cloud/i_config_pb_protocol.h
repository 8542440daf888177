#pragma once
// The client configuration protocol: builds the client-information report, decodes the server's
// answer, keeps the answer in the cache file "av_system.config" and serves the decoded configuration.

#include <cstdint>

#include "cloud/av_engine_common.h"
#include "cloud/config_sys_info_new.h"
#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class IConfigPBProtocol {
public:
    // A listener of decoded configurations.
    using ConfigPushFunc = void (*)(const ConfigSysInfoNew& info);

    virtual ~IConfigPBProtocol() = default;
    // Keeps the tiny id and the terminal record for the next request; 0.
    virtual int Init(uint64_t tinyId, const AVEngineCommon::tagTerminalInfo& info) = 0;
    // Builds the request into buffer (capacity size bytes): 0 with size the bytes written, -1 when
    // it does not fit.
    virtual int GetConfigRequest(char*& buffer, unsigned& size) = 0;
    // Checks and decodes an answer, caches it and tells the listeners: 0, or negative when refused.
    virtual int UnpackPBConfigInfo(const char* data, int length) = 0;
    // Replaces the tiny id of the next request.
    virtual void UpdateSelfUIN(uint64_t tinyId) = 0;
    // The server answer's configuration when there is one, else the cached copy (read now when
    // none was read yet), else the defaults.
    virtual ConfigSysInfoNew GetConfigSysInfoNew() = 0;
    // Adds a listener unless it is listed; removes the first equal entry.
    virtual void registerConfigPush(ConfigPushFunc func) = 0;
    virtual void unregisterConfigPush(ConfigPushFunc func) = 0;
    // Reads the cache file on the worker task, then completes callback with 0 and an empty text.
    virtual void loadLocalConfig(AVCallback* callback) = 0;

    // The process-wide protocol object, created on first use.
    static IConfigPBProtocol* GetInstance();
    // Destroys it and clears the instance.
    static void DestoryInstance();
};

}  // namespace korvane::av
