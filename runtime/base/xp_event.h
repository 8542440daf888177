#pragma once
// Event objects: a flag with waiters, auto-reset (a successful wait clears it) or manual-reset.

extern "C" {

struct xpevent;
typedef xpevent* xpevent_t;

// Creates an event; null when out of memory or the mutex/condition cannot be made (logged).
xpevent_t xpevent_create(int manual_reset, int initial_state);
// Destroys and frees the event; 0, or 22 for null.
int xpevent_destory(xpevent_t event);
// Sets the flag and wakes one waiter; 0, or 22 for null.
int xpevent_signal(xpevent_t event);
// Sets the flag and wakes every waiter; 0, or 22 for null.
int xpevent_broadcast(xpevent_t event);
// The flag (0 or 1); 22 for null.
int xpevent_issignaled(xpevent_t event);
// Clears the flag; 0, or 22 for null.
int xpevent_reset(xpevent_t event);
// Waits until the flag is set (clears it unless manual-reset); 0, or 22 for null.
int xpevent_wait(xpevent_t event);
// As xpevent_wait for at most ms milliseconds (-1: no limit); ETIMEDOUT when the time passed.
int xpevent_timedwait(xpevent_t event, int ms);

}  // extern "C"
