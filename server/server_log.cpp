#include "server/server_log.h"

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vyx::server {

namespace {
std::atomic<bool> g_enabled{true};
}  // namespace

void SetServerLogEnabled(bool enabled) {
    g_enabled = enabled;
}

void ServerLog(const char* format, ...) {
    if (!g_enabled) return;
    static std::mutex lock;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    std::lock_guard<std::mutex> guard(lock);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld vyx-server: %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                 now.tv_nsec / 1000000, line);
}

}  // namespace vyx::server
