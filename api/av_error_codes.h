#pragma once
// The public result codes under the names the SDK's own code and logs use; the values are the public
// header's, so the two cannot drift apart.
#include "vyx/vyx_result_codes.h"

namespace korvane::av {

inline constexpr int AV_OK = vyx::kOk;
inline constexpr int AV_ERR_REPETITIVE_OPERATION = vyx::kErrRepetitiveOperation;
inline constexpr int AV_ERR_EXCLUSIVE_OPERATION = vyx::kErrExclusiveOperation;
inline constexpr int AV_ERR_HAS_IN_THE_STATE = vyx::kErrHasInTheState;
inline constexpr int AV_ERR_INVALID_ARGUMENT = vyx::kErrInvalidArgument;
inline constexpr int AV_ERR_TIMEOUT = vyx::kErrTimeout;
inline constexpr int AV_ERR_NOT_IMPLEMENTED = vyx::kErrNotImplemented;
inline constexpr int AV_ERR_NOT_ON_MAIN_THREAD = vyx::kErrNotOnMainThread;
inline constexpr int AV_ERR_CONTEXT_NOT_START = vyx::kErrContextNotStarted;
inline constexpr int AV_ERR_ROOM_NOT_EXIST = vyx::kErrRoomNotExist;
inline constexpr int AV_ERR_IN_OTHER_ROOM = vyx::kErrInOtherRoom;
inline constexpr int AV_ERR_UNKNOWN = vyx::kErrUnknown;
inline constexpr int AV_ERR_CHORUS_WRONG_STATUS = vyx::kErrChorusWrongStatus;

}  // namespace korvane::av
