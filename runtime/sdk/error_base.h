#pragma once
// ErrorBase: translates the application server's and the room server's enter-room return codes into
// public result codes and room failures into error texts; plus the SDK's error texts.

#include <string>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

// Return codes of the application server's enter-room command.
enum AppMultiCsReturnCode : int {};
// Return codes of the room server's enter-room request, as the room logic reports them.
enum InterMuLtiCsReturnCode : int {};

inline constexpr const char* AV_ERR_INFO_REPETITIVE_OPERATION = "repetitive operation";
inline constexpr const char* AV_ERR_EXCLUSIVE_OPERATION_INFO = "exclusive operation";
inline constexpr const char* AV_ERR_HAS_IN_THE_STATE_INFO = "just in the state";
inline constexpr const char* AV_ERR_INVALID_ARGUMENT_INFO = "invalid argument";
inline constexpr const char* AV_ERR_TIMEOUT_INFO = "waiting timeout, please check your network";
inline constexpr const char* AV_ERR_INFO_NOT_ON_MAIN_THREAD = "not on the main thread";
inline constexpr const char* AV_ERR_INFO_CONTEXT_NOT_START = "AVContext did not start";
inline constexpr const char* AV_ERR_ROOM_NOT_EXIST_INFO = "room not exist";
inline constexpr const char* AV_ERR_INFO_UNKNOWN = "unknown error";
inline constexpr const char* AV_ERR_SERVER_FAIL_INFO = "server response error";
inline constexpr const char* AV_ERR_SERVER_CONNECT_ROOM_FAIL_INFO =
    "connect room server response error, mostly arguments wrong.";
inline constexpr const char* AV_ERR_SERVER_REQUEST_ROOM_ADDRESS_FAIL_INFO =
    "request room server address failed";
inline constexpr const char* AV_ERR_SERVER_ROOM_DISSOLVED_INFO = "room dissolved because of overuse";
inline constexpr const char* AV_ERR_HTTP_REQ_FAIL_INFO = "http request failed";
inline constexpr const char* AV_ERR_IMSDK_FAIL_INFO = "imsdk return failed";
inline constexpr const char* AV_ERR_INFO_IMSDK_DECODE_FAIL = "Connect decode fail";
inline constexpr const char* AV_ERR_INFO_IMSDK_UNKNOWN = "Connect unknown error";

class ErrorBase : public AVObject {
public:
    // The mapper of slot 9.
    static bool GetInstance(AVScopePtr<ErrorBase>& out);
    static bool CreateInstance(AVScopePtr<ErrorBase>& out);

    // The public code of an application server code (catch-all 7004).
    int ToAVErrorImpl(AppMultiCsReturnCode code) const;
    // The public code of a room server code (0 and -1 success; catch-all 10001).
    int ToAVErrorImpl(InterMuLtiCsReturnCode code) const;
    // The error text of a failed room request into out (unchanged for 0 and -1); returns 0, 1005
    // (time-out), 10003 (-14) or 10001.
    int ToAVErrorwithStrImpl(InterMuLtiCsReturnCode code, const std::string& command,
                             const std::string& message, std::string& out) const;
};

}  // namespace korvane::av
