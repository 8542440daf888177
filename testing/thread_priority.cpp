/*
 * Requests round-robin real-time scheduling for the calling thread and falls back to a nice value
 * of -10.
 */
#include "testing/thread_priority.h"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace vyx::testing {

bool RaiseThreadPriority() {
    sched_param param{};
    param.sched_priority = 4;
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) == 0) return true;
    // Linux keeps nice values per thread, so the thread id limits this to the caller.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -10);
    return false;
}

}  // namespace vyx::testing
