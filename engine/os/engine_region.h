#pragma once
// The engine's own region of memory for the state it touches every frame: the graph's nodes, each
// sender's receive state and decoder, and the packet and sample blocks the nodes hand on. Paced at
// 20 ms a frame, that state is reached with cold caches after other threads had the core, and on a
// virtual machine each address translation missed costs a walk of two sets of page tables. Kept in
// one region that the kernel is asked to back with huge pages (madvise on the region only, never
// on the process's heap), it needs a few translations where the heap spread it over hundreds of
// pages. Where the kernel gives no huge pages the region works as plain memory.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace TE {

class CEngineRegion {
public:
    static constexpr size_t kHugePage = size_t{2} << 20;   // bytes
    static constexpr size_t kAlign = 64;                   // bytes: every allocation fills whole cache lines
    static constexpr size_t kLargest = size_t{4} << 20;    // bytes: larger requests are not taken

    // Reserves bytes of address space (rounded up to whole huge pages, aligned to one) and advises
    // it for huge pages; pages are backed as they are first touched. Empty when the mapping fails.
    explicit CEngineRegion(size_t bytes);
    ~CEngineRegion();
    CEngineRegion(const CEngineRegion&) = delete;
    CEngineRegion& operator=(const CEngineRegion&) = delete;

    // kAlign-aligned room for bytes (1 to kLargest), a freed piece of the same size class first,
    // else the next unused bytes; null when the region cannot hold it.
    void* Allocate(size_t bytes);
    // Gives back p, allocated here with the same byte count, for reuse.
    void Free(void* p, size_t bytes);
    bool Contains(const void* p) const { return p >= m_pBase && p < m_pBase + m_nSize; }
    bool HugePagesAdvised() const { return m_bHuge; }
    size_t Size() const { return m_nSize; }  // bytes reserved
    size_t Used() const;                     // bytes handed out at least once

    // The process's region the engine allocates from, made on first use; null under the address
    // sanitizer (its own allocator checks every object) or when no region could be mapped.
    static CEngineRegion* Engine();

private:
    // Size classes: multiples of 64 bytes up to 4 KB, multiples of 4 KB up to kLargest.
    static constexpr size_t kSmallStep = 64, kSmallLimit = 4096, kLargeStep = 4096;
    static constexpr int kClasses =
        static_cast<int>(kSmallLimit / kSmallStep + (kLargest - kSmallLimit) / kLargeStep) + 1;
    static int ClassOf(size_t bytes);
    static size_t ClassBytes(int sizeClass);

    struct FreePiece {
        FreePiece* next;
    };

    uint8_t* m_pMap = nullptr;  // the whole mapping
    size_t m_nMapBytes = 0;
    uint8_t* m_pBase = nullptr;  // its first huge-page boundary
    size_t m_nSize = 0;
    bool m_bHuge = false;
    mutable std::mutex m_oLock;
    size_t m_nUsed = 0;  // bytes from m_pBase handed out
    FreePiece* m_free[kClasses] = {};
};

// bytes (any size) from the engine's region when it has room, else from the heap; kAlign-aligned.
void* RegionAllocate(size_t bytes);
// Frees p from RegionAllocate(bytes), wherever it came from.
void RegionFree(void* p, size_t bytes);
// count * size bytes, zeroed, kAlign-aligned, from the engine's region when it has room, else from
// the heap; null when count * size overflows. Freed by RegionRelease, which needs no size (it is
// kept in front of the bytes). For state made the C way, in place of calloc and free.
void* RegionCalloc(size_t count, size_t size);
void RegionRelease(void* p);  // p from RegionCalloc, or null
// Calls of RegionAllocate so far (all threads), wherever the bytes came from: the benchmarks count
// them with the heap's (through vyx_engine_region_allocations, below, and its per-thread twin).
long RegionAllocations();

// Deleter of a unique_ptr to bytes from RegionAllocate(bytes).
struct RegionDelete {
    size_t bytes = 0;
    void operator()(void* p) const { RegionFree(p, bytes); }
};

// Owned bytes from RegionAllocate.
using RegionBytes = std::unique_ptr<uint8_t[], RegionDelete>;
// bytes zeroed bytes from the engine's region when it has room, else from the heap (as
// RegionAllocate: bad_alloc when neither has them).
RegionBytes MakeRegionBytes(size_t bytes);

// Allocator of containers whose storage lives in the engine's region (elements aligned to at most
// CEngineRegion::kAlign).
template <class T>
struct RegionAllocator {
    using value_type = T;
    static_assert(alignof(T) <= CEngineRegion::kAlign);
    RegionAllocator() = default;
    template <class U>
    RegionAllocator(const RegionAllocator<U>&) noexcept {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(RegionAllocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept { RegionFree(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const RegionAllocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using RegionVector = std::vector<T, RegionAllocator<T>>;

// Base of classes whose objects live in the engine's region (new and delete of single objects).
// The size delete is given must be the object's own: the class is final or its destructor virtual.
struct CRegionAllocated {
    static void* operator new(size_t bytes) { return RegionAllocate(bytes); }
    static void* operator new(size_t bytes, std::align_val_t align) {
        if (static_cast<size_t>(align) > CEngineRegion::kAlign) return ::operator new(bytes, align);
        return RegionAllocate(bytes);
    }
    static void* operator new(size_t bytes, const std::nothrow_t&) noexcept {
        try {
            return RegionAllocate(bytes);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    static void operator delete(void* p, size_t bytes) { RegionFree(p, bytes); }
    static void operator delete(void* p, size_t bytes, std::align_val_t align) {
        if (static_cast<size_t>(align) > CEngineRegion::kAlign) return ::operator delete(p, align);
        RegionFree(p, bytes);
    }
};

}  // namespace TE

extern "C" long vyx_engine_region_allocations();
extern "C" long vyx_engine_region_thread_allocations();  // the calling thread's calls so far
