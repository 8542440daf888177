#pragma once
// The descriptor event pump of the runtime's I/O tasks: at most 64 registrations (one per
// descriptor), each with the events it waits for, a callback, a release callback and an optional
// deadline, polled with select() once per loop turn. A pump is used on one thread only; no lock.

#include <cstdint>

#include "runtime/base/xp_barray.h"

extern "C" {

// Event bits.
enum xpfe_event : int {
    XPFE_TIMEOUT = 1,
    XPFE_READABLE = 2,
    XPFE_WRITABLE = 4,
    XPFE_ERROR = 8,
};

// Most registrations of one pump.
constexpr int XPFE_MAX_FDS = 64;

struct xpfe;
typedef xpfe* xpfe_t;
// Called on the pump's thread with the delivered events.
typedef void (*xpfe_callback_t)(xpfe_t pump, int64_t fd, int events, void* user_data);
// Called once when a registration ends with no events left; the place to let go of user_data.
typedef void (*xpfe_release_t)(xpfe_t pump, int64_t fd, void* user_data);

// A new empty pump; null when out of memory.
xpfe_t xpfe_alloc(void);
// Frees the pump without calling any callback.
void xpfe_free(xpfe_t pump);
// The number of registrations.
int xpfe_fdsize(xpfe_t pump);
// Forgets every registration without calling any callback.
void xpfe_clearup(xpfe_t pump);
// Registers fd for events; persistent holds the readable/writable bits that stay registered after
// they fire. 0, or 22 (no events, or a descriptor select() cannot hold), 17 (already registered),
// 12 (64 registrations); errno is set the same.
int xpfe_add(xpfe_t pump, int64_t fd, int events, int persistent, xpfe_callback_t callback, void* user_data,
             xpfe_release_t release);
// Registers fd one-shot; timeout_ms != 0 sets a deadline that far ahead (fires 1). Failures as xpfe_add.
int xpfe_addonce(xpfe_t pump, int64_t fd, int events, xpfe_callback_t callback, void* user_data,
                 int timeout_ms, xpfe_release_t release);
// 1 when fd is registered, else 0.
int xpfe_is_added(xpfe_t pump, int64_t fd);
// Adds events to fd's registration; 9 (errno 9) when fd is not registered.
int xpfe_set(xpfe_t pump, int64_t fd, int events);
// Removes events; with none left the registration ends (release callback). 9 when not registered.
int xpfe_unset(xpfe_t pump, int64_t fd, int events);
// One turn: select() with a 1 ms time-out and dispatch; the number of registrations that fired.
int xpfe_loop(xpfe_t pump);

}  // extern "C"

// One registration.
struct feitem {
    long long fd;
    int events;
    int persistent;
    xpfe_callback_t callback;
    xpfe_release_t release;
    void* user_data;
    int64_t deadline_sec;  // calendar time; both 0: no deadline
    int32_t deadline_usec;
    long long sequence;  // process-wide registration counter
};

struct xpfe {
    korvane::av::xp::barray<feitem, long long, XPFE_MAX_FDS> items;
};
