#include "runtime/sdk/ga_cpu_monitor.h"

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>

#include "runtime/base/xp_time.h"

namespace {

// The previous system-wide reading, shared by all monitors.
std::mutex g_rateLock;
ga_cpu_monitor::CpuTicks g_previous;

bool ReadSystemTicks(ga_cpu_monitor::CpuTicks& ticks) {
    std::ifstream in("/proc/stat");
    std::string label;
    in >> label >> ticks.user >> ticks.nice >> ticks.system >> ticks.idle;
    return static_cast<bool>(in) && label == "cpu";
}

// CPU ticks used by this process (user + system) and its start in ticks since boot.
bool ReadProcessTicks(uint64_t& used, uint64_t& started) {
    std::ifstream in("/proc/self/stat");
    std::string all;
    std::getline(in, all);
    // The command name may hold blanks: fields are counted after its closing parenthesis.
    const size_t close = all.rfind(')');
    if (close == std::string::npos) return false;
    std::istringstream fields(all.substr(close + 2));
    std::string field;
    uint64_t utime = 0, stime = 0;
    for (int index = 3; fields >> field; ++index) {
        if (index == 14) utime = std::stoull(field);
        if (index == 15) stime = std::stoull(field);
        if (index == 22) {
            started = std::stoull(field);
            used = utime + stime;
            return true;
        }
    }
    return false;
}

double UptimeSeconds() {
    std::ifstream in("/proc/uptime");
    double seconds = 0;
    in >> seconds;
    return seconds;
}

}  // namespace

ga_cpu_monitor::ga_cpu_monitor() {
    const long count = sysconf(_SC_NPROCESSORS_ONLN);
    m_cpuCount = count > 0 ? static_cast<uint32_t>(count) : 1;
}

float ga_cpu_monitor::CalcCpuRate(const CpuTicks& before, const CpuTicks& now) {
    const uint64_t busy = (now.user - before.user) + (now.system - before.system);
    const uint64_t all = busy + (now.idle - before.idle) + (now.nice - before.nice);
    if (all == 0) return 0;
    return static_cast<float>(busy) / static_cast<float>(all) * 100.0f;
}

float ga_cpu_monitor::get_cpu_rate() {
    CpuTicks now;
    if (!ReadSystemTicks(now)) return -1;
    std::lock_guard<std::mutex> guard(g_rateLock);
    const float rate = CalcCpuRate(g_previous, now);
    g_previous = now;
    return rate;
}

float ga_cpu_monitor::get_cpu_usage() {
    uint64_t used = 0, started = 0;
    if (!ReadProcessTicks(used, started)) return -1;
    const double ticksPerSecond = static_cast<double>(sysconf(_SC_CLK_TCK));
    const uint64_t nowMs = xp_gettickcount();
    double elapsedSeconds = 0;
    uint64_t usedSince = used;
    if (m_hasPrevious) {
        elapsedSeconds = static_cast<double>(nowMs - m_prevMonotonicMs) / 1000.0;
        usedSince = used - m_prevProcessTicks;
    } else {
        elapsedSeconds = UptimeSeconds() - static_cast<double>(started) / ticksPerSecond;
    }
    m_hasPrevious = true;
    m_prevProcessTicks = used;
    m_prevMonotonicMs = nowMs;
    if (elapsedSeconds <= 0 || ticksPerSecond <= 0) return 0;
    const double percent = static_cast<double>(usedSince) / ticksPerSecond / elapsedSeconds * 100.0;
    // The process's time comes in whole clock ticks (10 ms): over a few milliseconds one tick can read
    // as more than every core was busy, so the share is capped at 100.
    return static_cast<float>(std::min(percent / m_cpuCount, 100.0));
}
