/*
 * Answers small process-wide questions for the SDK: which thread is calling, how far the
 * registered context and its room have come, what device this is, and what the wall clock says.
 * Two pieces of state are shared: a context pointer that is swapped atomically and never owned
 * here, and a device record copied in and out under its own lock. Whoever registers a context must
 * keep it alive until another pointer or null replaces it, because the queries call straight
 * through it.
 */
#include "runtime/sdk/sdk_util.h"

#include <sys/time.h>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/error_base.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/main_thread_help.h"

namespace korvane::av::util {

namespace {

constexpr int kNotOnMainThread = 1007;
constexpr size_t kPrintPiece = 800;

std::atomic<AVCoreContextQuery*> g_context{nullptr};
std::mutex g_deviceLock;
tagDeviceInfo g_device_info;

std::string FormatLocal(uint64_t ms, const char* format, bool with_ms) {
    const time_t seconds = static_cast<time_t>(ms / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    // The longest form with a four-digit year, "2021/08/27 10:20:30.005", takes 23 characters and
    // the terminator, so 32 bytes hold it.
    char text[32];
    size_t n = std::strftime(text, sizeof(text), format, &local);
    if (with_ms)
        std::snprintf(text + n, sizeof(text) - n, ".%03llu", static_cast<unsigned long long>(ms % 1000));
    return text;
}

}  // namespace

bool IsOnMainThreadNow() {
    const uint32_t id = MainThreadHelp::GetInstance()->GetMainThreadId();
    // An id of 0 means that no thread is known, so it must not match a caller.
    return id != 0 && id == CurrentThreadId();
}

bool CheckOnMainThread(const char* error) {
    if (IsOnMainThreadNow()) return true;
    VYX_LOGE(LogWriter::kTag, "AV_ASSERT_MESSAGE %s", error);
    return false;
}

int IsOnMainThreadNow(std::string& text) {
    if (IsOnMainThreadNow()) return 0;
    text = AV_ERR_INFO_NOT_ON_MAIN_THREAD;
    return kNotOnMainThread;
}

uint32_t GetWorkThreadId() {
    AVScopePtr<AVWorkerThreadTaskSchedule> schedule;
    if (!AVWorkerThreadTaskSchedule::GetInstance(schedule)) return 0;
    return schedule->GetThreadId();
}

bool IsWorkThread() {
    const uint32_t id = GetWorkThreadId();
    return id != 0 && id == CurrentThreadId();
}

void SetAVCoreContext(AVCoreContextQuery* context) {
    g_context.store(context);
}

AVCoreContextQuery* GetAVCoreContext() {
    return g_context.load();
}

bool IsAVContextStartOK() {
    // The pointer is loaded once into a local, so the null test and the call concern the same
    // context even if another thread swaps the registration in between.
    AVCoreContextQuery* context = GetAVCoreContext();
    return context && context->GetState() == AVCoreContextQuery::kStateStarted;
}

bool IsAVCoreRoomMultiEntered() {
    AVCoreContextQuery* context = GetAVCoreContext();
    return context && context->GetState() == AVCoreContextQuery::kStateStarted &&
           context->GetRoomState() == AVCoreContextQuery::kRoomStateEntered;
}

bool IsAVCoreRoomMultiInit() {
    AVCoreContextQuery* context = GetAVCoreContext();
    return context && context->GetState() == AVCoreContextQuery::kStateStarted &&
           context->IsCurrentRoomInited();
}

bool IsAVCoreRoomMultiConnected() {
    AVCoreContextQuery* context = GetAVCoreContext();
    return context && context->IsRoomLogicConnected();
}

void SetDeviceInfo(const tagDeviceInfo& info) {
    VYX_LOGI(LogWriter::kTag,
             "SetDeviceInfo. device name = %s, hardware = %s os version = %s, cpu score = %d.",
             info.device_name.c_str(), info.hardware.c_str(), info.os_version.c_str(), info.cpu_score);
    // Taken after the log call, so the lock covers the copy alone.
    std::lock_guard<std::mutex> guard(g_deviceLock);
    g_device_info = info;
}

tagDeviceInfo GetDeviceInfo() {
    std::lock_guard<std::mutex> guard(g_deviceLock);
    return g_device_info;
}

uint32_t calc_string_hash(const char* text) {
    uint32_t h = 0;
    if (!text) return h;
    for (const char* p = text; *p; ++p) {
        // The explicit signed cast gives the same hash on platforms where plain char is unsigned:
        // byte 0xFF adds -1.
        const int32_t c = static_cast<signed char>(*p);
        h = ((h << 19) | (h >> 13)) + static_cast<uint32_t>(c);
    }
    return h;
}

std::string FormatString(const char* format, ...) {
    char text[1024];
    text[0] = '\0';
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(text, sizeof(text), format, arguments);
    va_end(arguments);
    // Only a negative result is a failure; for cut output vsnprintf returns the full length it
    // wanted, which is 1024 or more.
    if (n < 0) {
        VYX_LOGE(LogWriter::kTag, "vsnprintf return error!!! ret = %d", n);
        return {};
    }
    return text;
}

void PrintSeparate(const std::string& text) {
    // Pieces are counted in bytes: a text of 2000 is logged as 800, 800 and 400.
    for (size_t pos = 0; pos < text.size(); pos += kPrintPiece) {
        VYX_LOGI(LogWriter::kTag, "%s", text.substr(pos, kPrintPiece).c_str());
    }
}

uint64_t GetCurTimeTick() {
    timeval now{};
    gettimeofday(&now, nullptr);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_usec) / 1000;
}

std::string TimeTick2LocalTime(uint64_t ms) {
    return FormatLocal(ms, "%H:%M:%S", true);
}

std::string TimeTick2LocalDateTime(uint64_t ms) {
    return FormatLocal(ms, "%Y/%m/%d %H:%M:%S", true);
}

std::string TimeTick2LocalDate(uint64_t ms) {
    return FormatLocal(ms, "%Y/%m/%d", false);
}

}  // namespace korvane::av::util
