/*
 * Wraps an unnamed semaphore that starts at zero, so Acquire waits until a Signal has supplied a
 * count.
 */
#include "engine/os/sys_semaphore.h"

#include <cerrno>
#include <ctime>

namespace TE {

CZOFTSysSemaphore::CZOFTSysSemaphore() {
    sem_init(&m_sem, 0, 0);
}

CZOFTSysSemaphore::~CZOFTSysSemaphore() {
    sem_destroy(&m_sem);
}

int CZOFTSysSemaphore::Acquire() {
    int rc;
    do {
        rc = sem_wait(&m_sem);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : 1;
}

int CZOFTSysSemaphore::Acquire(int ms) {
    // A zero wait still takes a count that is already available.
    if (ms < 0) ms = 0;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // The nanosecond field must stay below one second: 0.7 s plus 500 ms gives 1200000000, which
    // carries to one second and 200000000.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    int rc;
    do {
        // The deadline is absolute, so retrying after an interrupting signal does not lengthen the
        // wait.
        rc = sem_clockwait(&m_sem, CLOCK_MONOTONIC, &deadline);
    } while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : 1;
}

int CZOFTSysSemaphore::Signal() {
    return sem_post(&m_sem) == 0 ? 0 : -1;
}

}  // namespace TE
