/*
 * Thin wrappers pass mutex and read/write-lock calls on to pthread and return its result codes,
 * after refusing a null lock with a log entry and EINVAL. Ownership differs between the two kinds:
 * a mutex lives in storage the caller provides, while a read/write lock is allocated here and
 * freed by its destroy call.
 */
#include "runtime/base/xp_lock.h"

#include <cerrno>
#include <cstdlib>

#include "runtime/base/xp_syslog.h"

namespace {

constexpr const char* kModule = "lock";

// Sets errno as well as returning the code, so callers can check either one.
int RefuseNull(int line) {
    xpsyslog(esyslog_error, kModule, line, "illegal argument!");
    errno = EINVAL;
    return EINVAL;
}

}  // namespace

extern "C" {

xplock_t* xplock_init(xplock_t* m) {
    if (!m) {
        RefuseNull(__LINE__);
        return nullptr;
    }
    if (pthread_mutex_init(m, nullptr) != 0) {
        xpsyslog(esyslog_error, kModule, __LINE__, "faile to init mutex object!");
        return nullptr;
    }
    return m;
}

// Ends the mutex but leaves its memory alone, since that belongs to the caller.
int xplock_destroy(xplock_t* m) {
    return m ? pthread_mutex_destroy(m) : RefuseNull(__LINE__);
}
int xplock_trylock(xplock_t* m) {
    return m ? pthread_mutex_trylock(m) : RefuseNull(__LINE__);
}
int xplock_lock(xplock_t* m) {
    return m ? pthread_mutex_lock(m) : RefuseNull(__LINE__);
}
int xplock_unlock(xplock_t* m) {
    return m ? pthread_mutex_unlock(m) : RefuseNull(__LINE__);
}

xprwlock_t* xprwlock_alloc(void) {
    auto* l = static_cast<xprwlock_t*>(std::malloc(sizeof(xprwlock_t)));
    if (!l) return nullptr;
    if (pthread_rwlock_init(l, nullptr) != 0) {
        xpsyslog(esyslog_error, kModule, __LINE__, "faile to init rwlock object!");
        // An uninitialised lock must not go through pthread_rwlock_destroy, so only its memory is
        // released.
        std::free(l);
        return nullptr;
    }
    return l;
}

int xprwlock_destroy(xprwlock_t* l) {
    if (!l) return RefuseNull(__LINE__);
    int rc = pthread_rwlock_destroy(l);
    if (rc != 0) {
        xpsyslog(esyslog_error, kModule, __LINE__, "faile to destroy rwlock object!");
        // pthread calls return their error instead of setting errno, so it is copied there. The
        // caller still owns the lock after this return.
        errno = rc;
        return rc;
    }
    std::free(l);
    return 0;
}

int xprwlock_tryrdlock(xprwlock_t* l) {
    return l ? pthread_rwlock_tryrdlock(l) : RefuseNull(__LINE__);
}
int xprwlock_rdlock(xprwlock_t* l) {
    return l ? pthread_rwlock_rdlock(l) : RefuseNull(__LINE__);
}
int xprwlock_tryrwlock(xprwlock_t* l) {
    return l ? pthread_rwlock_trywrlock(l) : RefuseNull(__LINE__);
}
int xprwlock_wrlock(xprwlock_t* l) {
    return l ? pthread_rwlock_wrlock(l) : RefuseNull(__LINE__);
}
// Serves read and write holds alike, and releases one hold per call.
int xprwlock_unlock(xprwlock_t* l) {
    return l ? pthread_rwlock_unlock(l) : RefuseNull(__LINE__);
}

}  // extern "C"
