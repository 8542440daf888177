/*
 * Threads wait on a flag that other threads set, built from a pthread mutex and condition
 * variable. Setters change the flag under the mutex and then wake one or all waiters; waiters
 * recheck it in a loop, since a wake-up alone proves nothing. A successful wait clears an
 * auto-reset event before the mutex is released, so one setting of the flag lets one waiter
 * through. Null handles are logged and refused with EINVAL.
 */
#include "runtime/base/xp_event.h"

#include <pthread.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <new>

#include "runtime/base/xp_syslog.h"

// The mutex guards signaled once the event is in use; manual_reset is fixed at creation and needs
// no guard.
struct xpevent {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    uint8_t manual_reset;
    uint8_t signaled;
};

namespace {

constexpr const char* kModule = "event";

// Takes the line from the caller so that the log entry points at the refusing function, not at
// this helper.
int RefuseNull(int line) {
    xpsyslog(esyslog_error, kModule, line, "illegal argument!");
    errno = EINVAL;
    return EINVAL;
}

// Takes the wait's result once the flag is set: an auto-reset event is cleared by its waiter.
void Consume(xpevent* e) {
    if (!e->manual_reset) e->signaled = 0;
}

}  // namespace

extern "C" {

xpevent_t xpevent_create(int manual_reset, int initial_state) {
    auto* e = static_cast<xpevent*>(std::malloc(sizeof(xpevent)));
    if (!e) {
        xpsyslog(esyslog_error, kModule, __LINE__, "out of memory!");
        return nullptr;
    }
    if (pthread_mutex_init(&e->mutex, nullptr) != 0) {
        xpsyslog(esyslog_error, kModule, __LINE__, "failed to create mutex for new event!");
        std::free(e);
        return nullptr;
    }
    // Timed waits measure the monotonic clock, so calendar changes do not stretch them.
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    int rc = pthread_cond_init(&e->cond, &attr);
    pthread_condattr_destroy(&attr);
    if (rc != 0) {
        xpsyslog(esyslog_error, kModule, __LINE__, "failed to create cond for new event!");
        // Undo in reverse order: the mutex already exists at this point and has to be destroyed
        // before its memory is freed.
        pthread_mutex_destroy(&e->mutex);
        std::free(e);
        return nullptr;
    }
    e->manual_reset = manual_reset ? 1 : 0;
    e->signaled = initial_state ? 1 : 0;
    return e;
}

// No thread may be waiting on the event or use it afterwards, because its memory is released here.
int xpevent_destory(xpevent_t event) {
    if (!event) return RefuseNull(__LINE__);
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    std::free(event);
    return 0;
}

int xpevent_signal(xpevent_t event) {
    if (!event) return RefuseNull(__LINE__);
    pthread_mutex_lock(&event->mutex);
    // The flag stays set when nobody is waiting, so a later wait returns at once. Two signals
    // before a wait count as one.
    event->signaled = 1;
    pthread_cond_signal(&event->cond);
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

// On an auto-reset event all waiters wake, but the first to get the mutex clears the flag and the
// others go back to waiting.
int xpevent_broadcast(xpevent_t event) {
    if (!event) return RefuseNull(__LINE__);
    pthread_mutex_lock(&event->mutex);
    event->signaled = 1;
    pthread_cond_broadcast(&event->cond);
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

// The answer may be outdated as soon as the mutex is released, and asking does not consume the
// flag.
int xpevent_issignaled(xpevent_t event) {
    if (!event) return RefuseNull(__LINE__);
    pthread_mutex_lock(&event->mutex);
    int s = event->signaled;
    pthread_mutex_unlock(&event->mutex);
    return s;
}

int xpevent_reset(xpevent_t event) {
    if (!event) return RefuseNull(__LINE__);
    pthread_mutex_lock(&event->mutex);
    event->signaled = 0;
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int xpevent_wait(xpevent_t event) {
    if (!event) return RefuseNull(__LINE__);
    pthread_mutex_lock(&event->mutex);
    while (!event->signaled) pthread_cond_wait(&event->cond, &event->mutex);
    Consume(event);
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int xpevent_timedwait(xpevent_t event, int ms) {
    if (!event) return RefuseNull(__LINE__);
    if (ms == -1) return xpevent_wait(event);
    // Other negative values become a poll: the deadline is now, so an unset flag gives ETIMEDOUT.
    if (ms < 0) ms = 0;
    struct timespec deadline;
    // Must read the same clock that xpevent_create set on the condition variable, since the
    // deadline is an absolute time.
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // tv_nsec has to stay below one second. With ms 1500 and 700000000 ns on the clock, the sum is
    // 1200000000, which becomes one more second and 200000000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    pthread_mutex_lock(&event->mutex);
    int rc = 0;
    // The deadline is absolute, so a spurious wake-up does not lengthen the total wait.
    while (!event->signaled) {
        rc = pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
        if (rc == ETIMEDOUT) break;
    }
    // The flag decides, not rc: if it was set just as the time ran out, the wait still succeeds.
    if (event->signaled) {
        Consume(event);
        rc = 0;
    }
    pthread_mutex_unlock(&event->mutex);
    return rc == ETIMEDOUT ? ETIMEDOUT : 0;
}

}  // extern "C"
