#pragma once
// Lookup of a reporting service in the singleton table without creating it.
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

// The object of slot index as a T with an added reference in *out; false (out untouched) when the
// slot is empty, holds another type, or the table is torn down.
template <class T>
bool QueryReportSingleton(int index, T** out) {
    if (!out) return false;
    AVScopePtr<AVObject> held;
    if (!SingletonObjectManager::QueryObject(index, held)) return false;
    T* object = dynamic_cast<T*>(held.get());
    if (!object) return false;
    held.Detach();
    *out = object;
    return true;
}

}  // namespace korvane::av
