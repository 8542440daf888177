#pragma once
// Mutex and read/write-lock wrappers returning pthread results (22 for a null lock).

#include <pthread.h>

extern "C" {

typedef pthread_mutex_t xplock_t;
typedef pthread_rwlock_t xprwlock_t;

// Initialises the caller's mutex storage in place; returns m, or null (logged).
xplock_t* xplock_init(xplock_t* m);
// Destroys the mutex; pthread result or 22.
int xplock_destroy(xplock_t* m);
// Tries to lock; 0, EBUSY, or 22.
int xplock_trylock(xplock_t* m);
// Locks; pthread result or 22.
int xplock_lock(xplock_t* m);
// Unlocks; pthread result or 22.
int xplock_unlock(xplock_t* m);

// Allocates a read/write lock; null when it cannot be initialised (logged).
xprwlock_t* xprwlock_alloc(void);
// Destroys and frees the lock; 0, 22, or errno when destruction fails (the lock is then not freed).
int xprwlock_destroy(xprwlock_t* l);
// Tries to lock for reading; pthread result or 22.
int xprwlock_tryrdlock(xprwlock_t* l);
// Locks for reading; pthread result or 22.
int xprwlock_rdlock(xprwlock_t* l);
// Tries to lock for writing; pthread result or 22.
int xprwlock_tryrwlock(xprwlock_t* l);
// Locks for writing; pthread result or 22.
int xprwlock_wrlock(xprwlock_t* l);
// Unlocks either hold; pthread result or 22.
int xprwlock_unlock(xprwlock_t* l);

}  // extern "C"
