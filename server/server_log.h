#pragma once
// The backend's log: one line per event on standard error, stamped with the wall-clock time, whole
// lines even when several threads log at once. Secrets (tickets, signatures, keys) are never passed
// here; a line may give a secret's length.
// Lines are rate-limited by their format: a format may write kLogBurst lines per kLogPeriodMs; the
// lines beyond are counted, and the next line of that format written after the period says how many
// were left out. A peer that sends garbage in a loop thus cannot fill the disk with the log.
#include <cstdarg>
#include <cstdint>
#include <map>
#include <optional>

namespace vyx::server {

void ServerLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Turns the log off (the fuzz target, whose millions of lines would only slow it) or on again.
void SetServerLogEnabled(bool enabled);

inline constexpr uint32_t kLogBurst = 100;
inline constexpr uint64_t kLogPeriodMs = 10000;

// The rate limit of the log, apart from the clock and the output (not thread-safe: the log holds its
// lock around it).
class LogLimiter {
public:
    LogLimiter(uint32_t burst, uint64_t periodMs) : m_burst(burst), m_periodMs(periodMs) {}
    // Whether a line of kind key may be written at nowMs (monotonic): nothing when it is left out,
    // else the number of lines of that kind left out before it (to be reported with it).
    std::optional<uint64_t> Admit(const void* key, uint64_t nowMs);
    // Kinds tracked (tests; kinds idle for a whole period are forgotten).
    size_t Tracked() const { return m_kinds.size(); }

private:
    struct Kind {
        uint64_t periodStartMs = 0;
        uint32_t written = 0;     // lines written in this period
        uint64_t suppressed = 0;  // lines left out since the last one written
    };
    uint32_t m_burst;
    uint64_t m_periodMs;
    uint64_t m_lastSweepMs = 0;
    std::map<const void*, Kind> m_kinds;
};

}  // namespace vyx::server
