#include <gtest/gtest.h>

#include <atomic>

#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_task_schedule.h"
#include "runtime/sdk/error_base.h"
#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {
namespace {

class Counted : public AVObject {
public:
    explicit Counted(std::atomic<int>* destroyed = nullptr) : m_destroyed(destroyed) {}
    ~Counted() override {
        if (m_destroyed) ++*m_destroyed;
    }

private:
    std::atomic<int>* m_destroyed;
};

class Other : public AVObject {};

TEST(AVObjectTest, WeakPointerFailsAfterLastStrongReference) {
    std::atomic<int> destroyed{0};
    AVWeakPtr<Counted> weak;
    {
        AVScopePtr<Counted> strong;
        strong.Attach(new Counted(&destroyed));
        weak = strong->GetWeakPtr<Counted>();
        AVScopePtr<Counted> promoted;
        ASSERT_TRUE(weak.GetScopePtr(promoted));
        EXPECT_EQ(promoted.get(), strong.get());
        EXPECT_EQ(strong->GetRefCount(), 2);
    }
    EXPECT_EQ(destroyed.load(), 1);
    AVScopePtr<Counted> promoted;
    EXPECT_FALSE(weak.GetScopePtr(promoted));
    EXPECT_FALSE(promoted);
}

// Plays the moment where the last Release has taken the count to 0 but not yet marked the weak
// record: while dying, AddRef reports the count as seen without the references the test holds.
class DyingWindow : public AVObject {
public:
    int AddRef() override {
        const int count = AVObject::AddRef();
        return m_dying ? count - m_held : count;
    }
    void EnterWindow() {
        m_held = GetRefCount();
        m_dying = true;
    }

private:
    bool m_dying = false;
    int m_held = 0;
};

TEST(AVObjectTest, PromotionsRacingTheLastReleaseAllFail) {
    auto* object = new DyingWindow;
    AVWeakPtr<DyingWindow> weak = object->GetWeakPtr<DyingWindow>();
    object->EnterWindow();
    {
        AVScopePtr<DyingWindow> first;
        AVScopePtr<DyingWindow> second;
        EXPECT_FALSE(weak.GetScopePtr(first));
        // The failed promotion left its increment behind; a second promoter must not take that
        // for a live count.
        EXPECT_FALSE(weak.GetScopePtr(second));
    }
    while (!object->Release()) {
    }
}

TEST(AVObjectTest, WeakPointerOfWrongTypeNeverPromotes) {
    AVScopePtr<Counted> strong;
    strong.Attach(new Counted);
    AVWeakPtr<Other> weak = strong->GetWeakPtr<Other>();
    AVScopePtr<Other> promoted;
    EXPECT_FALSE(weak.GetScopePtr(promoted));
    EXPECT_EQ(weak.GetRaw(), nullptr);
}

// An object that, inside its own deletion, tries to take a strong reference to itself.
class SelfGrabber : public AVObject {
public:
    explicit SelfGrabber(bool* grabbed) : m_grabbed(grabbed) {}
    ~SelfGrabber() override {
        AVScopePtr<SelfGrabber> late;
        late = this;
        *m_grabbed = static_cast<bool>(late);
    }

private:
    bool* m_grabbed;
};

TEST(AVObjectTest, ScopePtrRefusesObjectAtCountZero) {
    bool grabbed = true;
    auto* object = new SelfGrabber(&grabbed);
    object->Release();
    EXPECT_FALSE(grabbed);
}

TEST(AVObjectTest, ScopePtrCountsReferences) {
    AVScopePtr<Counted> a(ScopePtrNew);
    EXPECT_EQ(a->GetRefCount(), 1);
    AVScopePtr<Counted> b = a;
    EXPECT_EQ(a->GetRefCount(), 2);
    b = a;  // the same object again changes nothing
    EXPECT_EQ(a->GetRefCount(), 2);
    b.reset();
    EXPECT_EQ(a->GetRefCount(), 1);
}

class Registered : public AVMultiThreadObject<AVMainThreadTaskSchedule> {};

TEST(ScheduleRegisterTest, RegisteringTwiceKeepsOneRegistration) {
    AVScopePtr<AVMainThreadTaskSchedule> schedule;
    ASSERT_TRUE(AVMainThreadTaskSchedule::GetInstance(schedule));
    {
        Registered object;
        EXPECT_TRUE(schedule->IsRegistered(&object));
        EXPECT_TRUE(schedule->Register(&object));
        schedule->Unregister(&object);
        EXPECT_FALSE(schedule->IsRegistered(&object));
    }
}

TEST(SingletonTest, SameObjectWithOneMoreReference) {
    AVScopePtr<ErrorBase> first, second;
    ASSERT_TRUE(ErrorBase::GetInstance(first));
    const int count = first->GetRefCount();
    ASSERT_TRUE(ErrorBase::GetInstance(second));
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(first->GetRefCount(), count + 1);

    for (int empty : {4, 5, 13}) {
        AVScopePtr<AVObject> slot;
        EXPECT_FALSE(SingletonObjectManager::QueryObject(empty, slot)) << empty;
    }
    AVScopePtr<AVObject> slot;
    EXPECT_TRUE(SingletonObjectManager::QueryObject(kSingletonErrorBase, slot));
}

// After teardown has begun every request fails and creates nothing (checked in a child process,
// where the table can be torn down by exit).
TEST(SingletonTest, RequestsFailAfterTeardown) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static struct Probe {
                ~Probe() {
                    AVScopePtr<ErrorBase> mapper;
                    AVScopePtr<RefCountObjectPool> pool;
                    const bool any = ErrorBase::GetInstance(mapper) || RefCountObjectPool::GetInstance(pool);
                    std::_Exit(any ? 1 : 0);
                }
            } probe;
            // The table is constructed after the probe, so it is destroyed before it.
            AVScopePtr<ErrorBase> mapper;
            ErrorBase::GetInstance(mapper);
            mapper.reset();
            std::exit(2);
        },
        ::testing::ExitedWithCode(0), "");
}

// Removes another pooled object from inside its destructor.
class PoolReenterer : public AVObject {
public:
    PoolReenterer(RefCountObjectPool* pool, AVObject* other) : m_pool(pool), m_other(other) {}
    ~PoolReenterer() override { m_pool->RemoveObject(m_other); }

private:
    RefCountObjectPool* m_pool;
    AVObject* m_other;
};

TEST(RefCountObjectPoolTest, KeepsOneReferenceAndReleasesOutsideItsLock) {
    AVScopePtr<RefCountObjectPool> pool;
    ASSERT_TRUE(RefCountObjectPool::GetInstance(pool));
    std::atomic<int> destroyed{0};

    auto* object = new Counted(&destroyed);
    pool->AddObject(object);
    pool->AddObject(object);
    EXPECT_EQ(object->GetRefCount(), 2);
    object->Release();  // the pool's reference is now the only one
    EXPECT_EQ(destroyed.load(), 0);
    pool->RemoveObject(object);
    EXPECT_EQ(destroyed.load(), 1);
    pool->RemoveObject(object);  // not in the pool: nothing

    // A destructor that re-enters the pool while the pool releases it must not deadlock.
    auto* inner = new Counted(&destroyed);
    auto* outer = new PoolReenterer(pool.get(), inner);
    pool->AddObject(inner);
    pool->AddObject(outer);
    inner->Release();
    outer->Release();
    pool->RemoveObject(outer);
    EXPECT_EQ(destroyed.load(), 2);
    EXPECT_FALSE(pool->Contains(inner));
}

}  // namespace
}  // namespace korvane::av
