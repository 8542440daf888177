#include "engine/os/engine_region.h"

#include <sys/mman.h>

#include <atomic>
#include <cstring>

#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// The address sanitizer checks each object's bounds and lifetime in its own allocator, so under it the
// engine keeps its state on the heap. The thread sanitizer follows accesses wherever memory comes from
// (the region's lock orders a piece's reuse), so its runs use the region as a release build does.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kUnderSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
constexpr bool kUnderSanitizer = true;
#else
constexpr bool kUnderSanitizer = false;
#endif
#else
constexpr bool kUnderSanitizer = false;
#endif

constexpr size_t kEngineRegionBytes = size_t{64} << 20;

std::atomic<long> g_nAllocations{0};
thread_local long t_nAllocations = 0;

}  // namespace

long RegionAllocations() {
    return g_nAllocations.load(std::memory_order_relaxed);
}

CEngineRegion::CEngineRegion(size_t bytes) {
    const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    if (size == 0) return;
    // One huge page more than asked, so that a boundary lies within the first one.
    const size_t mapBytes = size + kHugePage;
    void* map =
        mmap(nullptr, mapBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (map == MAP_FAILED) return;
    m_pMap = static_cast<uint8_t*>(map);
    m_nMapBytes = mapBytes;
    const uintptr_t at = reinterpret_cast<uintptr_t>(m_pMap);
    m_pBase = reinterpret_cast<uint8_t*>((at + kHugePage - 1) / kHugePage * kHugePage);
    m_nSize = size;
    m_bHuge = madvise(m_pBase, m_nSize, MADV_HUGEPAGE) == 0;
}

CEngineRegion::~CEngineRegion() {
    if (m_pMap != nullptr) munmap(m_pMap, m_nMapBytes);
}

int CEngineRegion::ClassOf(size_t bytes) {
    if (bytes <= kSmallLimit) return static_cast<int>((bytes + kSmallStep - 1) / kSmallStep);
    return static_cast<int>(kSmallLimit / kSmallStep + (bytes - kSmallLimit + kLargeStep - 1) / kLargeStep);
}

size_t CEngineRegion::ClassBytes(int sizeClass) {
    const size_t c = static_cast<size_t>(sizeClass);
    if (c <= kSmallLimit / kSmallStep) return c * kSmallStep;
    return kSmallLimit + (c - kSmallLimit / kSmallStep) * kLargeStep;
}

void* CEngineRegion::Allocate(size_t bytes) {
    if (bytes == 0 || bytes > kLargest || m_pBase == nullptr) return nullptr;
    const int c = ClassOf(bytes);
    std::lock_guard guard(m_oLock);
    if (FreePiece* piece = m_free[c]) {
        m_free[c] = piece->next;
        return piece;
    }
    const size_t need = ClassBytes(c);
    if (m_nSize - m_nUsed < need) return nullptr;
    void* p = m_pBase + m_nUsed;
    m_nUsed += need;
    return p;
}

void CEngineRegion::Free(void* p, size_t bytes) {
    if (p == nullptr) return;
    const int c = ClassOf(bytes);
    std::lock_guard guard(m_oLock);
    auto* piece = static_cast<FreePiece*>(p);
    piece->next = m_free[c];
    m_free[c] = piece;
}

size_t CEngineRegion::Used() const {
    std::lock_guard guard(m_oLock);
    return m_nUsed;
}

CEngineRegion* CEngineRegion::Engine() {
    if constexpr (kUnderSanitizer) return nullptr;
    // Never unmapped: objects in it may be freed as late as the process's static destructors run.
    static CEngineRegion* const region = [] {
        auto* r = new CEngineRegion(kEngineRegionBytes);
        if (r->Size() == 0) {
            ZoftLogPrintf(1, __FILE__, __LINE__,
                          "[Warning][EngineRegion] No region mapped: state stays on the heap\n");
            delete r;
            return static_cast<CEngineRegion*>(nullptr);
        }
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Info][EngineRegion] %zu MB reserved, huge pages %s\n",
                      r->Size() >> 20, r->HugePagesAdvised() ? "advised" : "refused: plain pages");
        return r;
    }();
    return region;
}

void* RegionAllocate(size_t bytes) {
    g_nAllocations.fetch_add(1, std::memory_order_relaxed);
    ++t_nAllocations;
    if (CEngineRegion* r = CEngineRegion::Engine()) {
        if (void* p = r->Allocate(bytes)) return p;
    }
    return ::operator new (bytes, std::align_val_t{CEngineRegion::kAlign});
}

void RegionFree(void* p, size_t bytes) {
    if (p == nullptr) return;
    CEngineRegion* r = CEngineRegion::Engine();
    if (r != nullptr && r->Contains(p)) {
        r->Free(p, bytes);
        return;
    }
    ::operator delete (p, std::align_val_t{CEngineRegion::kAlign});
}

RegionBytes MakeRegionBytes(size_t bytes) {
    RegionBytes p(static_cast<uint8_t*>(RegionAllocate(bytes)), RegionDelete{bytes});
    std::memset(p.get(), 0, bytes);
    return p;
}

void* RegionCalloc(size_t count, size_t size) {
    // The byte count goes in front, a whole kAlign ahead so that the caller's bytes stay aligned.
    constexpr size_t kHead = CEngineRegion::kAlign;
    if (size != 0 && count > (SIZE_MAX - kHead) / size) return nullptr;
    const size_t bytes = count * size;
    uint8_t* base = nullptr;
    try {
        base = static_cast<uint8_t*>(RegionAllocate(kHead + bytes));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    std::memcpy(base, &bytes, sizeof bytes);
    return std::memset(base + kHead, 0, bytes);
}

void RegionRelease(void* p) {
    if (p == nullptr) return;
    uint8_t* base = static_cast<uint8_t*>(p) - CEngineRegion::kAlign;
    size_t bytes = 0;
    std::memcpy(&bytes, base, sizeof bytes);
    RegionFree(base, CEngineRegion::kAlign + bytes);
}

}  // namespace TE

extern "C" long vyx_engine_region_allocations() {
    return TE::RegionAllocations();
}

extern "C" long vyx_engine_region_thread_allocations() {
    return TE::t_nAllocations;
}
