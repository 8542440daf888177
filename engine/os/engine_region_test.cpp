#include "engine/os/engine_region.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using TE::CEngineRegion;

// The flags /proc/self/smaps gives the mapping holding p ("" when none holds it).
std::string VmFlagsOf(const void* p) {
    std::ifstream smaps("/proc/self/smaps");
    const auto at = reinterpret_cast<uintptr_t>(p);
    std::string line;
    bool inside = false;
    while (std::getline(smaps, line)) {
        uintptr_t lo = 0, hi = 0;
        char dash = 0;
        std::istringstream head(line);
        if (head >> std::hex >> lo >> dash >> hi && dash == '-' && line.find(':') > line.find(' ')) {
            inside = at >= lo && at < hi;
            continue;
        }
        if (inside && line.rfind("VmFlags:", 0) == 0) return line.substr(8);
    }
    return "";
}

bool HasFlag(const std::string& flags, const std::string& flag) {
    std::istringstream words(flags);
    std::string w;
    while (words >> w)
        if (w == flag) return true;
    return false;
}

TEST(EngineRegion, PiecesAreAlignedApartAndReusedBySizeClass) {
    CEngineRegion region(3 << 20);
    ASSERT_EQ(region.Size(), 2 * CEngineRegion::kHugePage);  // whole huge pages
    struct Piece {
        uint8_t* p;
        size_t bytes;
    };
    std::vector<Piece> pieces;
    for (size_t bytes : {size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{4096}, size_t{4097},
                         size_t{30000}, size_t{256} << 10}) {
        auto* p = static_cast<uint8_t*>(region.Allocate(bytes));
        ASSERT_NE(p, nullptr) << bytes;
        EXPECT_TRUE(region.Contains(p));
        EXPECT_TRUE(region.Contains(p + bytes - 1));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % CEngineRegion::kAlign, 0u) << bytes;
        std::memset(p, static_cast<int>(pieces.size() + 1), bytes);
        pieces.push_back({p, bytes});
    }
    // The first piece starts the region, on a huge-page boundary.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(pieces[0].p) % CEngineRegion::kHugePage, 0u);
    // No piece overlaps another: each still holds its own fill.
    for (size_t i = 0; i < pieces.size(); ++i)
        EXPECT_TRUE(std::all_of(pieces[i].p, pieces[i].p + pieces[i].bytes, [&](uint8_t b) {
            return b == static_cast<uint8_t>(i + 1);
        })) << pieces[i].bytes;

    // A freed piece serves the next request of its size class, not of another.
    const size_t used = region.Used();
    region.Free(pieces[3].p, 65);
    EXPECT_NE(region.Allocate(200), pieces[3].p);  // 256 bytes: another class
    EXPECT_EQ(region.Allocate(128), pieces[3].p);  // 65 and 128 share one
    region.Free(pieces[6].p, 30000);
    EXPECT_EQ(region.Allocate(29000), pieces[6].p);
    EXPECT_EQ(region.Used(), used + 256);
}

TEST(EngineRegion, RequestsItCannotHoldAreRefused) {
    CEngineRegion region(1);
    ASSERT_EQ(region.Size(), CEngineRegion::kHugePage);
    EXPECT_EQ(region.Allocate(0), nullptr);
    EXPECT_EQ(region.Allocate(CEngineRegion::kLargest + 1), nullptr);
    EXPECT_EQ(region.Allocate(CEngineRegion::kHugePage + 1), nullptr);  // more than it holds
    constexpr size_t kPiece = size_t{256} << 10;
    int taken = 0;
    while (region.Allocate(kPiece) != nullptr) ++taken;
    EXPECT_EQ(taken, static_cast<int>(CEngineRegion::kHugePage / kPiece));
    EXPECT_EQ(region.Used(), region.Size());
    void* small = region.Allocate(64);
    EXPECT_EQ(small, nullptr);
}

// The huge-page advice covers the region and nothing else: the process's heap keeps its pages.
TEST(EngineRegion, OnlyTheRegionIsAdvisedForHugePages) {
    CEngineRegion region(CEngineRegion::kHugePage);
    void* p = region.Allocate(64);
    ASSERT_NE(p, nullptr);
    std::memset(p, 1, 64);
    const std::string flags = VmFlagsOf(p);
    ASSERT_FALSE(flags.empty());
    if (!region.HugePagesAdvised())
        GTEST_SKIP() << "the kernel refused the advice; the region has plain pages";
    EXPECT_TRUE(HasFlag(flags, "hg")) << flags;
    const auto heap = std::make_unique<char[]>(100);  // from the C library's heap
    EXPECT_FALSE(HasFlag(VmFlagsOf(heap.get()), "hg"));
}

// Objects of classes based on CRegionAllocated, and raw bytes, come and go through the engine's
// region (or the heap where the process has none, as under the address sanitizer), aligned to cache lines.
struct Small : TE::CRegionAllocated {
    int value = 7;
};
struct alignas(64) Lined : TE::CRegionAllocated {
    uint8_t bytes[100] = {};
};
struct alignas(128) Wide : TE::CRegionAllocated {
    uint8_t bytes[10] = {};
};
struct Base : TE::CRegionAllocated {
    virtual ~Base() = default;
    uint8_t head[8] = {};
};
struct Derived : Base {
    uint8_t tail[5000] = {};
};

TEST(EngineRegion, ObjectsAndBytesRoundTrip) {
    const long before = TE::RegionAllocations();
    std::set<const void*> seen;
    for (int round = 0; round < 3; ++round) {
        auto small = std::make_unique<Small>();
        auto lined = std::make_unique<Lined>();
        auto wide = std::make_unique<Wide>();
        std::unique_ptr<Base> derived = std::make_unique<Derived>();  // freed with its own size
        std::unique_ptr<Small> nothrow(new (std::nothrow) Small);
        EXPECT_EQ(small->value, 7);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(small.get()) % CEngineRegion::kAlign, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(lined.get()) % 64, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(wide.get()) % 128, 0u);
        ASSERT_NE(nothrow, nullptr);
        std::unique_ptr<uint8_t[], TE::RegionDelete> bytes(static_cast<uint8_t*>(TE::RegionAllocate(3000)),
                                                           TE::RegionDelete{3000});
        std::memset(bytes.get(), 0xAB, 3000);
        static_cast<Derived*>(derived.get())->tail[4999] = 1;
        seen.insert(derived.get());
    }
    // Five of the six each round went through the region's accounting (Wide is over-aligned).
    EXPECT_EQ(TE::RegionAllocations() - before, 3 * 5);
    if (CEngineRegion::Engine() != nullptr) EXPECT_EQ(seen.size(), 1u);  // freed pieces serve again
}

// C-style state: zeroed bytes whose size the release finds by itself, including pieces reused
// dirty from an earlier release and requests larger than a huge page; an overflowing count is
// refused. Containers grow and shrink in the region through its allocator.
TEST(EngineRegion, ZeroedStateAndContainers) {
    for (size_t bytes : {size_t{1}, size_t{100}, size_t{5000}, size_t{3} << 20}) {
        for (int round = 0; round < 2; ++round) {
            auto* p = static_cast<uint8_t*>(TE::RegionCalloc(bytes, 1));
            ASSERT_NE(p, nullptr) << bytes;
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % CEngineRegion::kAlign, 0u);
            EXPECT_TRUE(std::all_of(p, p + bytes, [](uint8_t b) { return b == 0; })) << bytes << " " << round;
            std::memset(p, 0xCD, bytes);  // the next round gets this piece back and must see zeros
            TE::RegionRelease(p);
        }
    }
    auto* wide = static_cast<int32_t*>(TE::RegionCalloc(1000, sizeof(int32_t)));
    ASSERT_NE(wide, nullptr);
    wide[999] = 5;
    TE::RegionRelease(wide);
    TE::RegionRelease(nullptr);
    EXPECT_EQ(TE::RegionCalloc(SIZE_MAX / 2, 4), nullptr);

    TE::RegionVector<int16_t> v;
    for (int i = 0; i < 50000; ++i) v.push_back(static_cast<int16_t>(i));
    EXPECT_EQ(v[49999], static_cast<int16_t>(49999));
    if (CEngineRegion* r = CEngineRegion::Engine()) EXPECT_TRUE(r->Contains(v.data()));
    v.clear();
    v.shrink_to_fit();
}

}  // namespace
