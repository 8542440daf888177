#pragma once
// Small shared services of the SDK: thread and context-state queries, the device-information record,
// a string hash, bounded formatting, long-text logging and wall-clock helpers.

#include <cstdint>
#include <string>

#include "runtime/sdk/av_core_context.h"

namespace korvane::av::util {

// Whether the caller is on the main thread.
bool IsOnMainThreadNow();
// True on the main thread; elsewhere logs the assertion line "AV_ASSERT_MESSAGE <error>" and returns false.
bool CheckOnMainThread(const char* error = "ERROR. AV_ERR_NOT_ON_MAIN_THREAD.");
// 0 on the main thread; otherwise sets text to "not on the main thread" and returns 1007.
int IsOnMainThreadNow(std::string& text);
// The worker task's thread id (0 when it does not run or the schedule cannot be had).
uint32_t GetWorkThreadId();
// Whether the caller is on the worker task's thread.
bool IsWorkThread();

// Registers the SDK context (null unregisters); the context does so when it is created.
void SetAVCoreContext(AVCoreContextQuery* context);
// The registered context, or null.
AVCoreContextQuery* GetAVCoreContext();
// The context is started.
bool IsAVContextStartOK();
// The context is started and its room is entered.
bool IsAVCoreRoomMultiEntered();
// The context is started and its current room has opened its session.
bool IsAVCoreRoomMultiInit();
// The context's room logic and audio logic exist and the room logic is connected (state 3).
bool IsAVCoreRoomMultiConnected();

// Device information carried by reports.
struct tagDeviceInfo {
    std::string device_name;
    std::string os_version;
    std::string hardware;
    uint8_t cpu_score = 0;
};
// Logs and stores the process copy.
void SetDeviceInfo(const tagDeviceInfo& info);
// A copy of the process copy.
tagDeviceInfo GetDeviceInfo();

// 32-bit hash: h = rotl(h, 19) + c over the bytes taken as signed values; 0 for null or empty.
uint32_t calc_string_hash(const char* text);
// printf into a text of at most 1023 characters (longer output is cut).
std::string FormatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Logs text with "%s" in pieces of 800 characters (level 2, tag "VYX"); an empty text logs nothing.
void PrintSeparate(const std::string& text);
// Wall-clock milliseconds since the Unix epoch.
uint64_t GetCurTimeTick();
// Local "%H:%M:%S.mmm", "%Y/%m/%d %H:%M:%S.mmm" and "%Y/%m/%d" of a wall-clock millisecond time.
std::string TimeTick2LocalTime(uint64_t ms);
std::string TimeTick2LocalDateTime(uint64_t ms);
std::string TimeTick2LocalDate(uint64_t ms);
// Always true: the SDK talks HTTPS.
inline bool IsUseHttps() {
    return true;
}

}  // namespace korvane::av::util
