#pragma once
// CScopePtr<T>: the strong pointer over reference-counted protocol records (tag_st_obj family).
// It is the SDK's strong pointer: both add a reference and refuse a record already being destroyed.
#include <utility>

#include "runtime/sdk/av_object.h"

namespace korvane::av {

template <class T>
using CScopePtr = ::AVScopePtr<T>;

// A new T whose creation reference is adopted by the returned pointer.
template <class T, class... Args>
CScopePtr<T> MakeRecord(Args&&... args) {
    CScopePtr<T> p;
    p.Attach(new T(std::forward<Args>(args)...));
    return p;
}

}  // namespace korvane::av
