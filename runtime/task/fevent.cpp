/*
 * Polls a bounded set of descriptors with select() and turns readiness, errors and passed
 * deadlines into callbacks. Registration stores an item with a fresh sequence number; a turn
 * builds the descriptor sets from the items, collects copies of those that fired, then dispatches
 * from the copies. Callbacks may change the registrations meanwhile, so a copy is matched against
 * the live item by descriptor and sequence before its callback and again after it. A registration
 * left with no events is erased first and then handed to its release callback.
 */
#include "runtime/task/fevent.h"

#include <sys/select.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "runtime/base/xp_syslog.h"
#include "runtime/base/xp_time.h"

namespace {

constexpr const char* kTag = "fevent";

std::atomic<long long> g_sequence{0};

int Fail(int code, const char* message) {
    if (message) xpsyslog(esyslog_error, kTag, __LINE__, "%s", message);
    errno = code;
    return code;
}

// Microseconds decide only when the seconds tie, and a deadline equal to now has passed: for a
// deadline of 11 s 150000 us, 11 s 149999 us is still too early.
bool DeadlinePassed(const feitem& item, const timeval& now) {
    if (item.deadline_sec == 0 && item.deadline_usec == 0) return false;
    if (now.tv_sec != item.deadline_sec) return now.tv_sec > item.deadline_sec;
    return now.tv_usec >= item.deadline_usec;
}

// The checks all come before the insert, so a refused registration leaves the pump unchanged,
// release is not called and the caller still owns user_data. Duplicates are checked before
// capacity, so re-adding a descriptor to a full pump gives EEXIST, not ENOMEM.
int Register(xpfe_t pump, int64_t fd, int events, int persistent, xpfe_callback_t callback, void* user_data,
             int timeout_ms, xpfe_release_t release, const char* illegal) {
    if (!pump || events == 0) return Fail(EINVAL, illegal);
    // select() sets hold descriptors below FD_SETSIZE only; a larger one would write past them.
    if (fd < 0 || fd >= FD_SETSIZE) return Fail(EINVAL, illegal);
    if (pump->items.find(fd) != pump->items.end()) return Fail(EEXIST, "file aready existed!");
    if (pump->items.full()) return Fail(ENOMEM, "out of memory!");
    feitem item{};
    item.fd = fd;
    item.events = events;
    item.persistent = persistent;
    item.callback = callback;
    item.release = release;
    item.user_data = user_data;
    if (timeout_ms != 0) {
        timeval now{};
        gettimeofday(&now, nullptr);
        // Whole seconds are carried over so the stored microseconds stay below 1000000: at 10 s
        // 900000 us, a 250 ms time-out sums to 1150000 and is stored as 11 s 150000 us.
        int64_t usec = static_cast<int64_t>(now.tv_usec) + static_cast<int64_t>(timeout_ms) * 1000;
        item.deadline_sec = now.tv_sec + usec / 1000000;
        item.deadline_usec = static_cast<int32_t>(usec % 1000000);
    }
    item.sequence = ++g_sequence;
    pump->items.insert(item);
    return 0;
}

// A registration that fired this turn, with its fired bits.
struct Fired {
    feitem item;
    int events;
};

}  // namespace

extern "C" {

xpfe_t xpfe_alloc(void) {
    return new (std::nothrow) xpfe;
}

void xpfe_free(xpfe_t pump) {
    delete pump;
}

int xpfe_fdsize(xpfe_t pump) {
    return pump ? pump->items.size() : 0;
}

void xpfe_clearup(xpfe_t pump) {
    if (pump) pump->items = decltype(pump->items)();
}

int xpfe_add(xpfe_t pump, int64_t fd, int events, int persistent, xpfe_callback_t callback, void* user_data,
             xpfe_release_t release) {
    return Register(pump, fd, events, persistent, callback, user_data, 0, release, "add illegal argument!");
}

int xpfe_addonce(xpfe_t pump, int64_t fd, int events, xpfe_callback_t callback, void* user_data,
                 int timeout_ms, xpfe_release_t release) {
    return Register(pump, fd, events, 0, callback, user_data, timeout_ms, release,
                    "addonce illegal argument!");
}

int xpfe_is_added(xpfe_t pump, int64_t fd) {
    return pump && pump->items.find(fd) != pump->items.end() ? 1 : 0;
}

int xpfe_set(xpfe_t pump, int64_t fd, int events) {
    if (!pump) return Fail(EINVAL, nullptr);
    feitem* item = pump->items.find(fd);
    if (item == pump->items.end()) return Fail(EBADF, "file not found!");
    item->events |= events;
    return 0;
}

int xpfe_unset(xpfe_t pump, int64_t fd, int events) {
    if (!pump) return Fail(EINVAL, nullptr);
    feitem* item = pump->items.find(fd);
    if (item == pump->items.end()) return Fail(EBADF, nullptr);
    item->events &= ~events;
    if (item->events == 0) {
        // Copied because item points into the array and must not be used after the erase.
        feitem gone = *item;
        pump->items.erase(fd);
        if (gone.release) gone.release(pump, fd, gone.user_data);
    }
    return 0;
}

int xpfe_loop(xpfe_t pump) {
    if (!pump || pump->items.size() == 0) return 0;

    fd_set readable, writable, error;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    FD_ZERO(&error);
    int readers = 0, writers = 0;
    const int registered = pump->items.size();
    for (feitem* it = pump->items.begin(); it != pump->items.end(); ++it) {
        int fd = static_cast<int>(it->fd);
        if (it->events & XPFE_READABLE) {
            FD_SET(fd, &readable);
            ++readers;
        }
        if (it->events & XPFE_WRITABLE) {
            FD_SET(fd, &writable);
            ++writers;
        }
        FD_SET(fd, &error);
    }
    timeval now{};
    // Read before the wait, so a deadline that passes during select() fires on the next turn.
    gettimeofday(&now, nullptr);
    // select() needs the highest descriptor plus one; taking it from the last item relies on the
    // items being in ascending descriptor order.
    const int nfds = static_cast<int>(pump->items[registered - 1].fd) + 1;
    timeval timeout{0, 1000};
    int rc = select(nfds, readers ? &readable : nullptr, writers ? &writable : nullptr, &error, &timeout);

    Fired fired[XPFE_MAX_FDS];
    int count = 0;
    // Other failures, such as an interrupting signal, end the turn after a short sleep, which
    // keeps a repeated failure from spinning.
    if (rc < 0 && errno != EBADF && errno != ERANGE) {
        vyx_xp_msleep(10);
        return 0;
    }
    if (rc < 0) {
        // A descriptor has gone bad: find it by probing each one alone.
        for (feitem* it = pump->items.begin(); it != pump->items.end(); ++it) {
            int events = 0;
            if (registered < 2) {
                events = XPFE_ERROR;
            } else {
                fd_set probe;
                FD_ZERO(&probe);
                FD_SET(static_cast<int>(it->fd), &probe);
                timeval brief{0, 1};
                if (select(static_cast<int>(it->fd) + 1, &probe, nullptr, nullptr, &brief) < 0) {
                    events = XPFE_ERROR;
                } else if (DeadlinePassed(*it, now)) {
                    events = XPFE_TIMEOUT;
                }
            }
            if (events) fired[count++] = {*it, events};
        }
    } else if (rc == 0) {
        for (feitem* it = pump->items.begin(); it != pump->items.end(); ++it) {
            if (DeadlinePassed(*it, now)) fired[count++] = {*it, XPFE_TIMEOUT};
        }
        if (count == 0) return 0;
    } else {
        for (feitem* it = pump->items.begin(); it != pump->items.end(); ++it) {
            int fd = static_cast<int>(it->fd);
            int events = 0;
            if ((it->events & XPFE_READABLE) && FD_ISSET(fd, &readable)) events |= XPFE_READABLE;
            if ((it->events & XPFE_WRITABLE) && FD_ISSET(fd, &writable)) events |= XPFE_WRITABLE;
            if (FD_ISSET(fd, &error)) events |= XPFE_ERROR;
            // The deadline counts only when nothing else fired, so a descriptor that is ready wins
            // over its time-out.
            if (events == 0 && DeadlinePassed(*it, now)) events = XPFE_TIMEOUT;
            if (events) fired[count++] = {*it, events};
        }
    }

    for (int i = 0; i < count; ++i) {
        const feitem& copy = fired[i].item;
        // Skip a registration that an earlier callback removed (or replaced by a new one for the
        // same descriptor, whose user data this copy does not own).
        feitem* current = pump->items.find(copy.fd);
        if (current == pump->items.end() || current->sequence != copy.sequence) continue;
        // Drops bits that an earlier callback has unset since the poll; time-out and error are not
        // requested events, so they pass regardless.
        const int delivered = fired[i].events & (current->events | XPFE_TIMEOUT | XPFE_ERROR);
        if (fired[i].events & (XPFE_TIMEOUT | XPFE_ERROR)) {
            // Time-out and error end even a persistent registration. Clearing before the callback
            // lets it keep the registration by adding events with xpfe_set.
            current->events = 0;
        } else {
            // Clears only the one-shot bits that fired: with events 6, persistent 2 and delivered
            // 6, bit 4 is cleared and 2 stays registered.
            current->events &= ~(delivered & (XPFE_READABLE | XPFE_WRITABLE) & ~copy.persistent);
        }
        if (copy.callback) copy.callback(pump, copy.fd, delivered, copy.user_data);
        // The callback may have changed the array, so the old pointer is not reused. If the
        // callback ended or replaced this registration, its release must not run a second time
        // here.
        current = pump->items.find(copy.fd);
        if (current != pump->items.end() && current->sequence == copy.sequence && current->events == 0) {
            pump->items.erase(copy.fd);
            if (copy.release) copy.release(pump, copy.fd, copy.user_data);
        }
    }
    return count;
}

}  // extern "C"
