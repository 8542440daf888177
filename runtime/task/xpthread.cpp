#include "runtime/task/xpthread.h"

#include <sched.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_set>

#include "runtime/base/xp_event.h"
#include "runtime/base/xp_syslog.h"

// The thread record. Its memory is shared by the creator's handle and the running thread and is
// freed when both have let go (refs); the handle is given up exactly once (owner_released), and
// the system thread is joined or detached exactly once (claimed).
struct xpthread {
    pthread_t handle{};
    std::atomic<uint32_t> self_id{0};
    std::atomic<uint32_t> terminate{0};
    xpevent_t exit_event = nullptr;
    std::atomic<uint8_t> self_free{0};
    xpthread_func_t function = nullptr;
    void* argument = nullptr;

    std::atomic<int> refs{2};
    std::atomic<bool> owner_released{false};
    std::atomic<bool> claimed{false};
};

namespace {

constexpr const char* kTag = "thread";

thread_local void* t_slots[XPTHREAD_KEYS_MAX];

pthread_once_t g_tls_once = PTHREAD_ONCE_INIT;
std::atomic<thread_local_storage_posix*> g_tls{nullptr};

uint32_t SelfId32() {
    return static_cast<uint32_t>(pthread_self());
}

// Every record not yet freed. A terminator looks its record up here instead of probing the system
// thread, which may be gone: a record that is no longer listed belongs to a thread already reclaimed.
// Never destroyed: detached threads may still leave the set while the process exits.
std::mutex& g_live_lock = *new std::mutex;
std::unordered_set<xpthread*>& g_live = *new std::unordered_set<xpthread*>;

// Takes a reference on a listed record; false when it has been freed.
bool Ref(xpthread* t) {
    std::lock_guard<std::mutex> guard(g_live_lock);
    if (!g_live.count(t)) return false;
    t->refs.fetch_add(1);
    return true;
}

void Unref(xpthread* t) {
    {
        std::lock_guard<std::mutex> guard(g_live_lock);
        if (t->refs.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
        g_live.erase(t);
    }
    xpevent_destory(t->exit_event);
    delete t;
}

void ReleaseOwner(xpthread* t) {
    if (!t->owner_released.exchange(true)) Unref(t);
}

void* ThreadEntry(void* param) {
    auto* t = static_cast<xpthread*>(param);
    t->self_id.store(SelfId32());
    int result = xpthread_setspecific_private(XPTHREAD_KEY_SELF, t);
    if (result == 0) result = t->function(t->argument);
    xpthread_setspecific_private(XPTHREAD_KEY_SELF, nullptr);
    t->terminate.store(1);
    xpevent_broadcast(t->exit_event);
    if (t->self_free.load()) ReleaseOwner(t);
    Unref(t);
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

int SchedPriority(const pthread_attr_t& attr, int priority) {
    int policy = SCHED_OTHER;
    pthread_attr_getschedpolicy(&attr, &policy);
    int lo = sched_get_priority_min(policy);
    int hi = sched_get_priority_max(policy);
    if (priority == ethread_priority_low) return lo;
    if (priority == ethread_priority_normal) return (lo + hi) / 2;
    return hi;
}

}  // namespace

bool thread_local_storage_posix::insert(unsigned int key, unsigned int& out) {
    std::lock_guard<std::mutex> guard(lock);
    if (xpthread_key_t* found = keys.find(key); found != keys.end()) {
        out = found->slot;
        return true;
    }
    xpthread_key_t* entry = keys.insert(key);
    if (entry == keys.end()) return false;
    entry->slot = next_slot++;
    out = entry->slot;
    return true;
}

bool thread_local_storage_posix::find(unsigned int key, unsigned int& out) {
    std::lock_guard<std::mutex> guard(lock);
    xpthread_key_t* found = keys.find(key);
    if (found == keys.end()) return false;
    out = found->slot;
    return true;
}

void _tls4posix_init_func() {
    auto* table = new (std::nothrow) thread_local_storage_posix;
    if (!table) return;
    g_tls.store(table);
    // Log lines name their thread through the name slot.
    syslog_threadname_hook(&xpthread_getname);
}

thread_local_storage_posix* get_tls4posix() {
    pthread_once(&g_tls_once, &_tls4posix_init_func);
    thread_local_storage_posix* table = g_tls.load();
    if (!table) {
        xpsyslog(esyslog_error, kTag, __LINE__, "tls4posix init failed!");
        std::abort();
    }
    return table;
}

extern "C" {

xpthread_t xpthread_create(xpthread_func_t function, void* argument, int priority) {
    if (!function) {
        errno = EINVAL;
        return nullptr;
    }
    auto* t = new (std::nothrow) xpthread;
    if (!t) return nullptr;
    t->exit_event = xpevent_create(1, 0);
    if (!t->exit_event) {
        delete t;
        return nullptr;
    }
    t->function = function;
    t->argument = argument;
    get_tls4posix();

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_JOINABLE);
    sched_param param{};
    param.sched_priority = SchedPriority(attr, priority);
    pthread_attr_setschedparam(&attr, &param);
    {
        std::lock_guard<std::mutex> guard(g_live_lock);
        g_live.insert(t);
    }
    int rc = pthread_create(&t->handle, &attr, &ThreadEntry, t);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        {
            std::lock_guard<std::mutex> guard(g_live_lock);
            g_live.erase(t);
        }
        xpevent_destory(t->exit_event);
        delete t;
        errno = rc;
        return nullptr;
    }
    return t;
}

int xpthread_terminate(xpthread_t thread, int timeout_ms) {
    if (!thread) {
        errno = EINVAL;
        return EINVAL;
    }
    // Keeps the record alive while this call uses it, whoever else lets go meanwhile. A record
    // already freed means its thread was reclaimed: nothing is left to do.
    if (!Ref(thread)) return 0;
    if (thread->self_id.load() == SelfId32()) {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "^^^^^^^^^^^^^^^^^^ xpthread_terminate try to kill self!!!! ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
        thread->terminate.store(1);
        thread->self_free.store(1);
        // Nobody will join a thread that ends itself: detach it, unless a joiner is already waiting.
        if (!thread->claimed.exchange(true)) pthread_detach(pthread_self());
        Unref(thread);
        return 0;
    }
    uint32_t expected = 0;
    if (!thread->terminate.compare_exchange_strong(expected, 1)) {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "^^^^^^^^^^^^^^^^^^ xpthread_terminate thread already terminating !!!! "
                 "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
    }
    if (!thread->claimed.exchange(true)) {
        xpsyslog(
            esyslog_notice, kTag, __LINE__,
            "^^^^^^^^^^^^^^^^^^ xpthread_terminate thread terminate by other ^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
        int rc = pthread_join(thread->handle, nullptr);
        if (rc != 0) {
            xpsyslog(esyslog_error, kTag, __LINE__,
                     "^^^^^^^^^^^^^^^^^^ xpthread_terminate join failed^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
            Unref(thread);
            return rc;
        }
        xpsyslog(esyslog_notice, kTag, __LINE__,
                 "^^^^^^^^^^^^^^^^^^ xpthread_terminate thread terminate by other, join returned "
                 "^^^^^^^^^^^^^^^^^^^^^^^^^^^^^");
    } else {
        // Another terminator joins it, or it ends itself: wait for the function to return.
        xpevent_timedwait(thread->exit_event, timeout_ms);
    }
    if (!thread->self_free.load()) ReleaseOwner(thread);
    Unref(thread);
    return 0;
}

int xpthread_signaled(void) {
    auto* t = static_cast<xpthread*>(xpthread_getspecific(XPTHREAD_KEY_SELF));
    if (!t) {
        errno = EINVAL;
        return EINVAL;
    }
    return static_cast<int>(t->terminate.load(std::memory_order_relaxed));
}

int xpthread_signaled2(xpthread_t thread) {
    if (!thread) {
        errno = EINVAL;
        return EINVAL;
    }
    return static_cast<int>(thread->terminate.load(std::memory_order_relaxed));
}

int xpthread_waitfor(xpthread_t thread) {
    if (!thread) {
        errno = EINVAL;
        return EINVAL;
    }
    if (!Ref(thread)) return 0;
    int rc = thread->claimed.exchange(true) ? xpevent_wait(thread->exit_event)
                                            : pthread_join(thread->handle, nullptr);
    Unref(thread);
    return rc;
}

int xpthread_setspecific(int key, const void* value) {
    if (key < 0) {
        errno = ERANGE;
        return ERANGE;
    }
    return xpthread_setspecific_private(static_cast<unsigned int>(key), value);
}

int xpthread_setspecific_private(unsigned int key, const void* value) {
    unsigned int slot = 0;
    if (!get_tls4posix()->insert(key, slot)) {
        errno = ENOMEM;
        return ENOMEM;
    }
    t_slots[slot] = const_cast<void*>(value);
    return 0;
}

void* xpthread_getspecific(unsigned int key) {
    unsigned int slot = 0;
    if (!get_tls4posix()->find(key, slot)) return nullptr;
    return t_slots[slot];
}

int xpthread_setname(const char* name) {
    int rc = xpthread_setspecific_private(XPTHREAD_KEY_NAME, name);
    if (rc == 0 && name) {
        // The system keeps at most 15 characters; the runtime's slot keeps the full name.
        char system_name[16] = {};
        std::strncpy(system_name, name, sizeof(system_name) - 1);
        pthread_setname_np(pthread_self(), system_name);
    }
    return rc;
}

const char* xpthread_getname(void) {
    return static_cast<const char*>(xpthread_getspecific(XPTHREAD_KEY_NAME));
}

}  // extern "C"
