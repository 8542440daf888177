#pragma once
// CFEventPump: an owned event pump whose callbacks are member functions of reference-counted owners.

#include <cstdint>
#include <functional>

#include "runtime/task/fevent.h"
#include "runtime/task/ref_count.h"

namespace korvane::av {

class CFEventPump {
public:
    // A member function of the owner class, called as (pump, descriptor, events).
    template <class T>
    using CFECallbackWraper = void (T::*)(CFEventPump* pump, int64_t fd, int events);

    CFEventPump();
    CFEventPump(const CFEventPump&) = delete;
    CFEventPump& operator=(const CFEventPump&) = delete;
    // Frees the pump without calling callbacks; the owners of live registrations are released.
    virtual ~CFEventPump();

    // Registers fd; the owner is held (one reference) until the registration ends. False on failure.
    template <class T>
    bool Add(int64_t fd, int events, int persistent, CFECallbackWraper<T> wrapper, T* owner) {
        return AddRecord(fd, events, persistent, Bind(wrapper, owner), owner, false, 0);
    }
    // Registers fd one-shot with a deadline timeout_ms ahead (0: none). False on failure.
    template <class T>
    bool AddOnce(int64_t fd, int events, CFECallbackWraper<T> wrapper, T* owner, int timeout_ms) {
        return AddRecord(fd, events, 0, Bind(wrapper, owner), owner, true, timeout_ms);
    }
    // Adds events to fd's registration; true on success.
    bool Set(int64_t fd, int events);
    // Removes events (ending the registration when none are left); true on success.
    bool Unset(int64_t fd, int events);
    // One turn of the pump; the number of registrations that fired.
    int Loop();

private:
    using Call = std::function<void(CFEventPump*, int64_t, int)>;
    struct Record {
        Call call;
        CRefCount* owner;
        CFEventPump* pump;
    };

    template <class T>
    static Call Bind(CFECallbackWraper<T> wrapper, T* owner) {
        return [wrapper, owner](CFEventPump* pump, int64_t fd, int events) {
            (owner->*wrapper)(pump, fd, events);
        };
    }
    bool AddRecord(int64_t fd, int events, int persistent, Call call, CRefCount* owner, bool once,
                   int timeout_ms);
    static void OnEvent(xpfe_t pump, int64_t fd, int events, void* user_data);
    static void OnRelease(xpfe_t pump, int64_t fd, void* user_data);

    xpfe_t m_pump;
};

}  // namespace korvane::av
