#include "server/server_log.h"

#include <atomic>
#include <cinttypes>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace vyx::server {

namespace {
std::atomic<bool> g_enabled{true};

uint64_t MonotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}
}  // namespace

std::optional<uint64_t> LogLimiter::Admit(const void* key, uint64_t nowMs) {
    // Kinds not seen for a whole period are forgotten, so the table stays as small as the set of
    // formats in use (their suppressed counts are lost with them: a kind forgotten had none pending
    // that a later line could still report usefully).
    if (nowMs - m_lastSweepMs >= m_periodMs) {
        for (auto it = m_kinds.begin(); it != m_kinds.end();)
            it = nowMs - it->second.periodStartMs >= 2 * m_periodMs && it->second.suppressed == 0
                     ? m_kinds.erase(it)
                     : std::next(it);
        m_lastSweepMs = nowMs;
    }
    auto [it, added] = m_kinds.try_emplace(key);
    Kind& kind = it->second;
    if (added || nowMs - kind.periodStartMs >= m_periodMs) {
        kind.periodStartMs = nowMs;
        kind.written = 0;
    }
    if (kind.written >= m_burst) {
        ++kind.suppressed;
        return std::nullopt;
    }
    ++kind.written;
    const uint64_t before = kind.suppressed;
    kind.suppressed = 0;
    return before;
}

void SetServerLogEnabled(bool enabled) {
    g_enabled = enabled;
}

void ServerLog(const char* format, ...) {
    if (!g_enabled) return;
    static std::mutex lock;
    static LogLimiter limiter(kLogBurst, kLogPeriodMs);
    std::optional<uint64_t> leftOut;
    {
        std::lock_guard<std::mutex> guard(lock);
        leftOut = limiter.Admit(format, MonotonicMs());
    }
    if (!leftOut) return;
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
    if (*leftOut > 0)
        std::fprintf(stderr, "%02d:%02d:%02d.%03ld vyx-server: (%" PRIu64 " more lines like the next one left out)\n",
                     local.tm_hour, local.tm_min, local.tm_sec, now.tv_nsec / 1000000, *leftOut);
    std::fprintf(stderr, "%02d:%02d:%02d.%03ld vyx-server: %s\n", local.tm_hour, local.tm_min, local.tm_sec,
                 now.tv_nsec / 1000000, line);
}

}  // namespace vyx::server
