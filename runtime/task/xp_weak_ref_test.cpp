/*
 * Checks that a holder hands out its entity only while a strong reference remains, first step by
 * step and then with two threads competing. Deletions are counted through g_deleted.
 */
#include "runtime/task/xp_weak_ref.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace korvane::av {
namespace {

class IThing : public CRefCountSafe {
public:
    virtual int Value() = 0;
};

std::atomic<int> g_deleted{0};

class Thing : public CXPWeakRefSupport<IThing> {
public:
    ~Thing() override { ++g_deleted; }
    int Value() override { return 7; }
};

TEST(XpWeakRefTest, HolderHandsOutTheEntityUntilItsLastReference) {
    g_deleted = 0;
    auto* thing = new Thing;
    CXPEntityHolder<IThing>* holder = thing->GetHolder();
    IThing* got = nullptr;
    ASSERT_TRUE(holder->GetEntity(&got));
    EXPECT_EQ(got->Value(), 7);
    // The count goes from 1 to 2 in GetEntity and back to 1 here; the next Release reaches 0 and
    // deletes the entity.
    EXPECT_FALSE(got->Release());  // the creator's reference still holds it
    EXPECT_TRUE(thing->Release());
    EXPECT_EQ(g_deleted, 1);
    EXPECT_FALSE(holder->GetEntity(&got));
    EXPECT_EQ(got, nullptr);
    holder->Release();

    // A strong reference's end clears the holder while the entity lives on.
    auto* other = new Thing;
    // A separate holder reference is needed because CXPStrongRef releases the one it is given.
    CXPEntityHolder<IThing>* kept = other->GetHolder();
    { CXPStrongRef<IThing> strong(other->GetHolder()); }
    EXPECT_FALSE(kept->GetEntity(&got));
    kept->Release();
    other->Release();
    EXPECT_EQ(g_deleted, 2);
}

TEST(XpWeakRefTest, PromotionRacesWithTheLastRelease) {
    for (int round = 0; round < 200; ++round) {
        auto* thing = new Thing;
        CXPEntityHolder<IThing>* holder = thing->GetHolder();
        // Either order is valid: the promoter gets a live entity and may itself release it last,
        // or GetEntity fails. The test's holder reference lasts until after the join.
        std::thread promoter([holder] {
            IThing* got = nullptr;
            if (holder->GetEntity(&got)) {
                EXPECT_EQ(got->Value(), 7);
                got->Release();
            }
        });
        thing->Release();
        promoter.join();
        holder->Release();
    }
}

}  // namespace
}  // namespace korvane::av
