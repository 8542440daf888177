#pragma once
// CScopeCall: a bound call of a member operation `int T::op(CRefCount*)` with one reference-counted
// argument, captured with a validity token so that it can be queued on another thread and refused
// when its target is gone. A value type: copies share the token and the argument by reference.

#include <cstring>

#include "runtime/task/ref_count.h"

namespace korvane::av {

class CScopeCall {
public:
    // Result of a call whose validity token is no longer valid.
    static constexpr int kTargetInvalid = 9;

    CScopeCall() = default;
    // Binds target->op(arg). Takes one reference on token and on arg (either may be null; a call
    // without a token never runs). result, when set, receives the operation's result.
    template <class T>
    CScopeCall(CRefCount* token, T* target, int (T::*op)(CRefCount*), CRefCount* arg, int* result = nullptr)
        : m_token(token), m_target(target), m_invoke(&Invoke<T>), m_arg(arg), m_result(result) {
        static_assert(sizeof(op) <= sizeof(m_op), "member-function pointer does not fit");
        std::memcpy(m_op, &op, sizeof(op));
        if (m_token) m_token->AddRef();
        if (m_arg) m_arg->AddRef();
    }
    CScopeCall(const CScopeCall& other);
    CScopeCall& operator=(const CScopeCall& other);
    ~CScopeCall();

    // Runs the call: 9 without calling when the token is missing or not valid; otherwise the
    // operation's result, also stored through the result slot when one is set.
    int operator()() const;

    CRefCount* GetToken() const { return m_token; }
    CRefCount* GetArg() const { return m_arg; }

private:
    using InvokeFn = int (*)(void* target, const unsigned char* op, CRefCount* arg);

    template <class T>
    static int Invoke(void* target, const unsigned char* op, CRefCount* arg) {
        int (T::*fn)(CRefCount*);
        std::memcpy(&fn, op, sizeof(fn));
        return (static_cast<T*>(target)->*fn)(arg);
    }

    void Reset();

    CRefCount* m_token = nullptr;
    void* m_target = nullptr;
    // The member-function pointer (with its this-adjustment) as bytes, read back by m_invoke.
    alignas(void*) unsigned char m_op[2 * sizeof(void*)] = {};
    InvokeFn m_invoke = nullptr;
    CRefCount* m_arg = nullptr;
    int* m_result = nullptr;
};

}  // namespace korvane::av
