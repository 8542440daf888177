/*
 * Carries calls to an object through a reference-counted proxy that can outlive it. The binders
 * wrap a closure in an argument and bind it to AsynCall, which consumes it, or to Repeat, which
 * leaves it in place. Both replay only while the host pointer is set, and the destructor clears
 * that pointer.
 */
#include "runtime/task/asyn_call.h"

namespace korvane::av {

CAsynCallArg::~CAsynCallArg() {
    delete m_closure.exchange(nullptr);
}

int CAsynCallProxy::AsynCall(CRefCount* arg) {
    auto* holder = static_cast<CAsynCallArg*>(arg);
    if (!holder) return 0;
    // Taking the closure before the host check means it is freed on return whether or not it was
    // replayed.
    std::unique_ptr<tag_ac_base> closure = holder->TakeClosure();
    if (closure && GetHost() && closure->m_replay) closure->m_replay(closure.get());
    return 0;
}

int CAsynCallProxy::Repeat(CRefCount* arg) {
    auto* holder = static_cast<CAsynCallArg*>(arg);
    if (!GetHost()) return CScopeCall::kTargetInvalid;
    tag_ac_base* closure = holder ? holder->PeekClosure() : nullptr;
    if (closure && closure->m_replay) closure->m_replay(closure);
    return 0;
}

CAsynCall::CAsynCall() : m_proxy(new CAsynCallProxy(this)) {}

CAsynCall::~CAsynCall() {
    m_proxy->SetHost(nullptr);
    m_proxy->Release();
}

CScopeCall CAsynCall::BindClosure(std::unique_ptr<tag_ac_base> closure) const {
    auto* arg = new CAsynCallArg(std::move(closure));
    CScopeCall call(m_proxy->SafeInstance(), m_proxy, &CAsynCallProxy::AsynCall, arg);
    arg->Release();
    return call;
}

CScopeCall CAsynCall::BindRepeating(std::unique_ptr<tag_ac_base> closure) const {
    auto* arg = new CAsynCallArg(std::move(closure));
    CScopeCall call(m_proxy->SafeInstance(), m_proxy, &CAsynCallProxy::Repeat, arg);
    arg->Release();
    return call;
}

}  // namespace korvane::av
