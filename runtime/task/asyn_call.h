#pragma once
// Thread hops: an object that receives calls from other threads embeds a CAsynCall. A hop wraps the
// operation and its arguments in a closure record, binds it through the object's CAsynCallProxy and
// queues the bound call on the object's task; when it runs after the object is gone, it only frees
// the closure.

#include <atomic>
#include <memory>

#include "runtime/task/ref_count.h"
#include "runtime/task/scope_call.h"

namespace korvane::av {

// Base of the closure records (`tag_ac_` + class + operation): the operation's name and the static
// function that replays the call from the record. Derived records hold the target and the arguments
// (object arguments by strong reference) and release them in their destructor.
struct tag_ac_base {
    using ReplayFn = void (*)(tag_ac_base* closure);

    tag_ac_base(const char* name, ReplayFn replay) : m_name(name), m_replay(replay) {}
    tag_ac_base(const tag_ac_base&) = delete;
    tag_ac_base& operator=(const tag_ac_base&) = delete;
    virtual ~tag_ac_base() = default;

    const char* m_name;
    ReplayFn m_replay;
};

class CAsynCall;

// The argument of a queued hop: carries one closure record.
class CAsynCallArg : public CRefCountSafe {
public:
    explicit CAsynCallArg(std::unique_ptr<tag_ac_base> closure) : m_closure(closure.release()) {}
    // Frees the closure when the hop was discarded without running (its queue destroyed).
    ~CAsynCallArg() override;

    // Hands the closure over to the caller (null once taken).
    std::unique_ptr<tag_ac_base> TakeClosure() {
        return std::unique_ptr<tag_ac_base>(m_closure.exchange(nullptr));
    }
    // The closure, left in place (a repeating call's; null once taken).
    tag_ac_base* PeekClosure() const { return m_closure.load(); }

private:
    std::atomic<tag_ac_base*> m_closure;
};

// The validity token and target of every hop to one object; outlives the object while calls are queued.
class CAsynCallProxy : public CRefCountSafe {
public:
    explicit CAsynCallProxy(CAsynCall* host) : m_host(host) {}

    // Sets the object the proxy stands for (null once it is gone).
    void SetHost(CAsynCall* host) { m_host.store(host, std::memory_order_release); }
    CAsynCall* GetHost() const { return m_host.load(std::memory_order_acquire); }
    // The bound operation of every hop: replays the closure in arg while the host exists, then
    // destroys the closure in every case; returns 0.
    int AsynCall(CRefCount* arg);
    // The bound operation of a repeating call: replays the closure in arg and keeps it for the next
    // run while the host exists (0); 9 once the host is gone, which also ends a periodic task entry.
    int Repeat(CRefCount* arg);

private:
    std::atomic<CAsynCall*> m_host;
};

// Embedded in every object that receives hops. It must be destroyed on the thread that runs the
// object's queued calls, so that the host check in AsynCall is reliable.
class CAsynCall {
public:
    // Creates the proxy (count 1) with this object as its host.
    CAsynCall();
    CAsynCall(const CAsynCall&) = delete;
    CAsynCall& operator=(const CAsynCall&) = delete;
    // Clears the proxy's host and releases it: every call still queued through it is dropped.
    virtual ~CAsynCall();

    CAsynCallProxy* GetAsynCallProxy() const { return m_proxy; }
    // Binds a closure as a hop to this object: token and target are the proxy, the operation
    // CAsynCallProxy::AsynCall, the argument a new CAsynCallArg carrying the closure.
    CScopeCall BindClosure(std::unique_ptr<tag_ac_base> closure) const;
    // Binds a closure as a call that may run any number of times (the entry of a periodic task), on
    // the same proxy as a hop: it runs while this object exists and answers 9 once it is gone. A hop
    // runs its closure once, so it cannot serve as a periodic entry.
    CScopeCall BindRepeating(std::unique_ptr<tag_ac_base> closure) const;

private:
    CAsynCallProxy* m_proxy;
};

}  // namespace korvane::av
