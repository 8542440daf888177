#pragma once
// CAVGEnvParam: the room stack's process-wide environment (own tiny id, client type and version,
// application id), written once by the context's start and read from every thread; the accessors of
// Util::AVGSDK over it and the wall-clock tick of the room stack.
#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/sdk/sdk_util.h"

namespace korvane::av {

class CAVGEnvParam {
public:
    // The process environment, created on first use and never destroyed; all values 0 until set.
    static CAVGEnvParam& GetInstance();

    std::atomic<uint64_t> m_u64SelfUin{0};
    std::atomic<uint32_t> m_dwClientType{0};
    std::atomic<uint32_t> m_dwClientVersion{0};
    std::atomic<uint32_t> m_dwSdkAppId{0};
};

// Stores the application id, own tiny id, client type and client version (logged with the id masked);
// always true.
bool AVGAPI_SetSDKEnv(uint32_t appId, uint64_t ownId, uint32_t clientType, uint32_t clientVersion);

// Access-point type to peer type: 1 -> 1, 2..7 -> 3, 8..10 -> 2, 11..13 -> 4, anything else 0.
int APType2PeerType(int apType);

namespace Util {

// Wall-clock milliseconds since 1970: the SDK's one clock for report and room times.
using ::korvane::av::util::GetCurTimeTick;
// Local time of a wall-clock tick (ms): "%Y/%m/%d %H:%M:%S.mmm", "%H:%M:%S.mmm", "%Y/%m/%d".
using ::korvane::av::util::TimeTick2LocalDate;
using ::korvane::av::util::TimeTick2LocalDateTime;
using ::korvane::av::util::TimeTick2LocalTime;

namespace AVGSDK {
// The stored application id, own tiny id, client type and client version (0 before AVGAPI_SetSDKEnv).
uint32_t GetSdkAppId();
uint64_t GetSelfUin();
uint32_t GetClientType();
uint32_t GetClientVersion();
// The log writer's log-file directory.
std::string GetDataDirectory();
}  // namespace AVGSDK

}  // namespace Util
}  // namespace korvane::av
