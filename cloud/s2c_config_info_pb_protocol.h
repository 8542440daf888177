#pragma once
// Checks and decodes the application server's client-configuration answer (from the server or from
// the cache file) and keeps the configuration digest the next request carries.
//
// The decoded configurations and the digest are read by the engine bridge on the worker task and by
// the context on the main thread while answers arrive: they are kept under one process-wide lock.

#include <cstdint>
#include <mutex>
#include <string>

#include "cloud/config_sys_info_new.h"
#include "cloud/putinfo.pb.h"
#include "runtime/sdk/av_thread_object.h"

namespace korvane::av {

class S2CConfigInfoPBProtocol : public AVWorkerThreadObjectRefCount {
public:
    // Longest error text of a refused answer that reaches the log (bytes).
    static constexpr size_t kMaxErrText = 256;

    // Empties the process-wide digest.
    S2CConfigInfoPBProtocol();

    // Checks an answer and decodes its body into m_ConfigInfo: 0, or -1 when refused.
    virtual int unpack(const char* data, int length);

    // The server-answer configuration and the cached one (copies taken under the lock).
    ConfigSysInfoNew ConfigInfo() const;
    ConfigSysInfoNew LocalConfigInfo() const;
    // Replaces the cached configuration.
    void SetLocalConfigInfo(const ConfigSysInfoNew& info);

    // The process-wide configuration digest (a copy) and its replacement.
    static std::string GetMd5();
    static void SetMd5(const std::string& md5);
    // The lock of the decoded configurations, the digest and the protocol's listeners.
    static std::mutex& Lock();

    // An error text as it may be logged: at most kMaxErrText bytes, anything but printable ASCII
    // written as \xHH, a cut marked with "...".
    static std::string EscapeErrText(const std::string& text);

protected:
    // Decodes the answer's body into m_ConfigInfo: 0, or -1 when it has none.
    virtual int unpackToConfigSysSt();

private:
    // Logs the decoded configuration line by line.
    static void printConfig(const ConfigSysInfoNew& info);

    korvane::im::cs::longconn::putinfo::RspBody m_rsp;  // the answer being decoded
    ConfigSysInfoNew m_ConfigInfo;                      // from a server answer in this run
    ConfigSysInfoNew m_LocalConfigInfo;                 // from the cache file
};

}  // namespace korvane::av
