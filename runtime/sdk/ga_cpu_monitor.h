#pragma once
// ga_cpu_monitor: this process's and the whole system's CPU usage in percent, measured between calls.
#include <cstdint>
#include <mutex>

class ga_cpu_monitor {
public:
    // System-wide tick counts (user, system, idle, nice).
    struct CpuTicks {
        uint64_t user = 0, system = 0, idle = 0, nice = 0;
    };

    ga_cpu_monitor();
    // System-wide usage since the previous call of any monitor (the first call: since boot), percent;
    // -1 when the counters cannot be read.
    float get_cpu_rate();
    // This process's usage of the whole machine since this monitor's previous call (the first call:
    // since the process started), percent; -1 when it cannot be read.
    float get_cpu_usage();

    // (busy delta) / (all delta) x 100 between two readings; 0 when no tick has elapsed.
    static float CalcCpuRate(const CpuTicks& before, const CpuTicks& now);

private:
    uint32_t m_cpuCount;
    bool m_hasPrevious = false;
    uint64_t m_prevProcessTicks = 0;  // clock ticks of CPU time used by the process
    uint64_t m_prevMonotonicMs = 0;
};
