/*
 * Keeps the room stack's environment in one heap object of atomics. AVGAPI_SetSDKEnv stores its
 * four values one after another and the Util::AVGSDK accessors load them singly, so a value is
 * whole by itself but the four do not change as a unit.
 */
#include "room/session/avg_env_param.h"

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

CAVGEnvParam& CAVGEnvParam::GetInstance() {
    // The object behind the static pointer is not deleted, so threads still running at process
    // exit can go on reading it.
    static CAVGEnvParam* instance = new CAVGEnvParam;
    return *instance;
}

bool AVGAPI_SetSDKEnv(uint32_t appId, uint64_t ownId, uint32_t clientType, uint32_t clientVersion) {
    VYX_LOGI(LogWriter::kTag, "AVGAPI_SetSDKEnv sdkAppId = %u, Uin=%s, Type=%u, Ver=%u", appId,
             LogWriter::LogTrimUin(ownId).c_str(), clientType, clientVersion);
    CAVGEnvParam& env = CAVGEnvParam::GetInstance();
    env.m_dwSdkAppId.store(appId);
    env.m_u64SelfUin.store(ownId);
    env.m_dwClientType.store(clientType);
    env.m_dwClientVersion.store(clientVersion);
    return true;
}

int APType2PeerType(int apType) {
    if (apType == 1) return 1;
    if (apType >= 2 && apType <= 7) return 3;
    if (apType >= 8 && apType <= 10) return 2;
    if (apType >= 11 && apType <= 13) return 4;
    return 0;
}

namespace Util {

namespace AVGSDK {
uint32_t GetSdkAppId() {
    return CAVGEnvParam::GetInstance().m_dwSdkAppId.load();
}
uint64_t GetSelfUin() {
    return CAVGEnvParam::GetInstance().m_u64SelfUin.load();
}
uint32_t GetClientType() {
    return CAVGEnvParam::GetInstance().m_dwClientType.load();
}
uint32_t GetClientVersion() {
    return CAVGEnvParam::GetInstance().m_dwClientVersion.load();
}
std::string GetDataDirectory() {
    LogWriter* writer = LogWriter::GetInstance();
    // Without a log writer the result is an empty string.
    return writer ? writer->GetLogFileDir() : std::string();
}
}  // namespace AVGSDK

}  // namespace Util
}  // namespace korvane::av
