#pragma once
// Closure records for thread hops built from a lambda: the lambda captures the target and the
// arguments (objects by strong pointer) and is destroyed with the record, run or not.

#include <memory>
#include <utility>

#include "runtime/task/asyn_call.h"

namespace korvane::av {

template <class F>
struct tag_ac_fn : tag_ac_base {
    tag_ac_fn(const char* name, F fn) : tag_ac_base(name, &Replay), m_fn(std::move(fn)) {}
    static void Replay(tag_ac_base* closure) { static_cast<tag_ac_fn*>(closure)->m_fn(); }
    F m_fn;
};

// A closure record named name (a `tag_ac_` class-and-operation name) that replays fn.
template <class F>
std::unique_ptr<tag_ac_base> MakeClosure(const char* name, F fn) {
    return std::make_unique<tag_ac_fn<F>>(name, std::move(fn));
}

}  // namespace korvane::av
