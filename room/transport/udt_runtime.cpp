/*
 * Gives the transport library its log output, clock, sleep and waitable events. The log function
 * sits in an atomic, while the tick source is guarded by the global lock for both the swap and the
 * read. Events pair a flag with a mutex and a condition variable: setters change the flag under
 * the mutex, and waiters test it there, so a signal sent before the wait begins is not lost.
 */
#include "room/transport/udt_runtime.h"

#include <atomic>
#include <cerrno>
#include <ctime>
#include <new>

#include "room/transport/udt_interfaces.h"

namespace {
std::atomic<UDTLogFunction> g_logFunction{nullptr};
VLock g_globalLock;
ITickCount* g_tick = nullptr;  // under g_globalLock
}  // namespace

extern "C" bool SetLogFunction(UDTLogFunction function) {
    g_logFunction.store(function);
    return true;
}

extern "C" bool SetUDTTickCount(ITickCount* tick) {
    g_globalLock.Lock();
    g_tick = tick;
    g_globalLock.Unlock();
    return true;
}

void LogWrite(int level, const char* tag, const char* file, int line, const char* function,
              const char* format, ...) {
    // The pointer is loaded once, so a concurrent SetLogFunction(nullptr) cannot slip in between
    // the test and the call. A call already under way may still run the previous function after it
    // was replaced.
    UDTLogFunction log = g_logFunction.load();
    if (!log) return;
    va_list arguments;
    va_start(arguments, format);
    log(level, tag, file, line, function, format, arguments);
    va_end(arguments);
}

uint32_t VGetTickCount() {
    g_globalLock.Lock();
    // The source is called with the lock held, so SetUDTTickCount returns only after a running
    // read has finished with the old source. The lock is not recursive: a GetTickCount that called
    // back into VGetTickCount or SetUDTTickCount would deadlock.
    const uint32_t now = g_tick ? g_tick->GetTickCount() : 0;
    g_globalLock.Unlock();
    return now;
}

void VSleep(uint32_t ms) {
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into left, so a signal does not restart the full
    // time.
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

event_t* event_create(bool manual, bool initial) {
    auto* event = new (std::nothrow) event_t;
    if (!event) return nullptr;
    event->manual = manual;
    event->signalled = initial;
    if (pthread_mutex_init(&event->mutex, nullptr) != 0) {
        delete event;
        return nullptr;
    }
    pthread_condattr_t attr;
    bool ok = pthread_condattr_init(&attr) == 0;
    // The condition must use the same clock as the deadline computed in event_timedwait, as
    // pthread_cond_timedwait compares the two directly.
    ok = ok && pthread_condattr_setclock(&attr, CLOCK_MONOTONIC) == 0 &&
         pthread_cond_init(&event->cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!ok) {
        pthread_mutex_destroy(&event->mutex);
        delete event;
        return nullptr;
    }
    return event;
}

int event_wait(event_t* event) {
    if (!event || pthread_mutex_lock(&event->mutex) != 0) return -1;
    while (!event->signalled) pthread_cond_wait(&event->cond, &event->mutex);
    // Cleared before the mutex is released, so one signal of an automatic event lets a single
    // waiter through.
    if (!event->manual) event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int event_timedwait(event_t* event, uint32_t ms) {
    if (!event) return -1;
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // Both parts are below one second, so one carry is enough: 0.7 s plus 400 ms gives
    // 1,100,000,000 ns, which becomes one more second and 100,000,000 ns.
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    if (pthread_mutex_lock(&event->mutex) != 0) return -1;
    int result = 0;
    while (!event->signalled) {
        const int rc = pthread_cond_timedwait(&event->cond, &event->mutex, &deadline);
        if (rc == ETIMEDOUT) {
            // The event may be set between the time-out and regaining the mutex; that counts as
            // signalled, and an automatic event is then consumed below.
            result = event->signalled ? 0 : 1;
            break;
        }
        if (rc != 0) {
            result = -1;
            break;
        }
    }
    if (result == 0 && !event->manual) event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
    return result;
}

int event_set(event_t* event) {
    if (!event || pthread_mutex_lock(&event->mutex) != 0) return -1;
    // The flag does not count: two sets before a wait release an automatic event once.
    event->signalled = true;
    if (event->manual)
        pthread_cond_broadcast(&event->cond);
    else
        pthread_cond_signal(&event->cond);
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

int event_reset(event_t* event) {
    if (!event || pthread_mutex_lock(&event->mutex) != 0) return -1;
    event->signalled = false;
    pthread_mutex_unlock(&event->mutex);
    return 0;
}

void event_destroy(event_t* event) {
    // No thread may still be waiting on the event or using it, since its mutex and memory go here.
    if (!event) return;
    pthread_cond_destroy(&event->cond);
    pthread_mutex_destroy(&event->mutex);
    delete event;
}
