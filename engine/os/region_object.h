#pragma once
// Single objects of types that cannot derive from CRegionAllocated (C-style state records, library
// types) in the engine's region, owned by a unique_ptr.
#include <memory>
#include <new>
#include <utility>

#include "engine/os/engine_region.h"

namespace TE {

template <class T>
struct RegionObjectDelete {
    void operator()(T* p) const {
        if (p == nullptr) return;
        p->~T();
        RegionFree(p, sizeof(T));
    }
};

template <class T>
using RegionPtr = std::unique_ptr<T, RegionObjectDelete<T>>;

// A T built from args (value-initialised without any: zeroed state records stay zeroed).
template <class T, class... Args>
RegionPtr<T> MakeRegion(Args&&... args) {
    static_assert(alignof(T) <= CEngineRegion::kAlign);
    void* bytes = RegionAllocate(sizeof(T));
    try {
        return RegionPtr<T>(new (bytes) T(std::forward<Args>(args)...));
    } catch (...) {
        RegionFree(bytes, sizeof(T));
        throw;
    }
}

}  // namespace TE
