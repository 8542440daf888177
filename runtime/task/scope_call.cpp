/*
 * Manages the two references that a bound call owns, on its token and its argument, and runs the
 * call. The target and the result slot are copied as bare pointers, so no reference keeps them
 * alive.
 */
#include "runtime/task/scope_call.h"

#include <utility>

namespace korvane::av {

CScopeCall::CScopeCall(const CScopeCall& other)
    : m_token(other.m_token),
      m_target(other.m_target),
      m_invoke(other.m_invoke),
      m_arg(other.m_arg),
      m_result(other.m_result) {
    std::memcpy(m_op, other.m_op, sizeof(m_op));
    if (m_token) m_token->AddRef();
    if (m_arg) m_arg->AddRef();
}

CScopeCall& CScopeCall::operator=(const CScopeCall& other) {
    if (this == &other) return *this;
    // Take the new references (in the copy) before the old ones go: other may live inside an
    // object that only this call keeps alive.
    CScopeCall copy(other);
    // After the swaps copy holds the old references, and its destructor drops them on return.
    std::swap(m_token, copy.m_token);
    std::swap(m_target, copy.m_target);
    std::swap(m_op, copy.m_op);
    std::swap(m_invoke, copy.m_invoke);
    std::swap(m_arg, copy.m_arg);
    std::swap(m_result, copy.m_result);
    return *this;
}

CScopeCall::~CScopeCall() {
    Reset();
}

void CScopeCall::Reset() {
    // Members are cleared before either Release, since a destructor run by it may reach this call
    // again and must find it empty.
    CRefCount* token = m_token;
    CRefCount* arg = m_arg;
    m_token = nullptr;
    m_target = nullptr;
    m_invoke = nullptr;
    m_arg = nullptr;
    m_result = nullptr;
    std::memset(m_op, 0, sizeof(m_op));
    if (token) token->Release();
    if (arg) arg->Release();
}

int CScopeCall::operator()() const {
    if (!m_token || !m_invoke || !m_token->IsValid()) return kTargetInvalid;
    int result = m_invoke(m_target, m_op, m_arg);
    if (m_result) *m_result = result;
    return result;
}

}  // namespace korvane::av
