#pragma once
// The public result codes every public operation and event uses (0 is success).
namespace korvane::av {

inline constexpr int AV_OK = 0;
inline constexpr int AV_ERR_REPETITIVE_OPERATION = 1001;
inline constexpr int AV_ERR_EXCLUSIVE_OPERATION = 1002;
inline constexpr int AV_ERR_HAS_IN_THE_STATE = 1003;
inline constexpr int AV_ERR_INVALID_ARGUMENT = 1004;
inline constexpr int AV_ERR_TIMEOUT = 1005;
inline constexpr int AV_ERR_NOT_IMPLEMENTED = 1006;
inline constexpr int AV_ERR_NOT_ON_MAIN_THREAD = 1007;
inline constexpr int AV_ERR_CONTEXT_NOT_START = 1101;
inline constexpr int AV_ERR_ROOM_NOT_EXIST = 1201;
inline constexpr int AV_ERR_IN_OTHER_ROOM = 7007;
inline constexpr int AV_ERR_UNKNOWN = 65536;
inline constexpr int AV_ERR_CHORUS_WRONG_STATUS = 720001;

}  // namespace korvane::av
