#pragma once
// Runtime threads with cooperative termination, and thread-local slots addressed by the runtime's
// own 32-bit keys (non-negative keys are public; 0x80000000.. are private, see below).

#include <pthread.h>

#include <cstdint>
#include <mutex>

#include "runtime/base/xp_barray.h"

extern "C" {

// Scheduling priority of a runtime thread: 0 lowest, 1 middle, any other value highest.
enum ethread_priority : int {
    ethread_priority_low = 0,
    ethread_priority_normal = 1,
    ethread_priority_high = 2,
};

// Private keys: the thread's name (text pointer, not copied), its thread record, its current task.
constexpr unsigned int XPTHREAD_KEY_NAME = 0x80000000u;
constexpr unsigned int XPTHREAD_KEY_SELF = 0x80000001u;
constexpr unsigned int XPTHREAD_KEY_TASK = 0x80000002u;
// Most distinct runtime keys the process can use.
constexpr int XPTHREAD_KEYS_MAX = 1024;

struct xpthread;
typedef xpthread* xpthread_t;
// A thread function: takes the opaque argument, returns the thread's result.
typedef int (*xpthread_func_t)(void* argument);

// Starts a joinable thread running function(argument); returns its record, or null (errno 22 for a
// null function; null also when memory, the exit event or the thread cannot be had).
xpthread_t xpthread_create(xpthread_func_t function, void* argument, int priority);
// Ends a thread cooperatively (sets its terminate flag) and reclaims it: joins and frees the record
// when called from another thread; from the thread itself only marks it to end and free itself.
// timeout_ms (-1: no limit) bounds the wait of a second terminator; a thread already reclaimed
// gives 0 at once. 0, the join error, or 22 for null.
int xpthread_terminate(xpthread_t thread, int timeout_ms);
// The calling thread's terminate flag (0 or 1); 22 (errno 22) for a thread not made by xpthread_create.
int xpthread_signaled(void);
// The given thread's terminate flag; 22 for null.
int xpthread_signaled2(xpthread_t thread);
// Waits until the thread has ended (joins it unless it is already joined or detached); 22 for null.
int xpthread_waitfor(xpthread_t thread);
// Stores value in the calling thread's slot of a public key; 34 (errno 34) for a negative key,
// 12 (errno 12) when the key table is full.
int xpthread_setspecific(int key, const void* value);
// As xpthread_setspecific for any key, private ones included.
int xpthread_setspecific_private(unsigned int key, const void* value);
// The calling thread's value for key; null when the key was never used in the process.
void* xpthread_getspecific(unsigned int key);
// Stores the calling thread's name (not copied; must outlive the thread's use of it) and names the
// system thread with its first 15 characters (the system's limit); 0 or the slot error.
int xpthread_setname(const char* name);
// The calling thread's full runtime name, or null.
const char* xpthread_getname(void);

}  // extern "C"

// One entry of the key table: the runtime key and its platform slot.
struct xpthread_key_t {
    unsigned int key;
    unsigned int slot;
};

// The process-wide key table (created once, never destroyed). A runtime key gets a slot on first
// use and keeps it for the life of the process. Slots index a per-thread array rather than one
// pthread key each: the system's own limit of 1024 pthread keys is shared with the C library and
// the sanitizers, so it could never hold 1024 runtime keys.
struct thread_local_storage_posix {
    korvane::av::xp::barray<xpthread_key_t, unsigned int, XPTHREAD_KEYS_MAX> keys;
    std::mutex lock;
    unsigned int next_slot = 0;

    // The slot of key, creating it when new; false when the table is full.
    bool insert(unsigned int key, unsigned int& slot);
    // The slot of key; false when the key was never used.
    bool find(unsigned int key, unsigned int& slot);
};

// Creates the key table (run once by get_tls4posix).
void _tls4posix_init_func();
// The process-wide key table; stops the process when it cannot be created.
thread_local_storage_posix* get_tls4posix();
