/*
 * Tests the engine factory's reference counting with an engine class that counts its destructions.
 * The factory's state is process-wide: the instance pointer, the reference count, the statistics
 * and the shared audio unit. A test therefore pairs each successful create with a destroy, or the
 * next test would start with an engine alive. The deletion count is never reset, so tests compare
 * it with a value read at their start.
 */
#include "engine/facade/zoft_factory.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/facade/facade_test_util.h"
#include "engine/graph/test_nodes.h"

namespace TE {
namespace {

using testing::TestEngine;

// Counts its deletions so the tests see when the last reference deletes the engine.
class CountedEngine : public TestEngine {
public:
    ~CountedEngine() override { ++Deleted(); }
    static int& Deleted() {
        static int n = 0;
        return n;
    }
};

CZOFTInstance* Create(const char* options = nullptr, unsigned mode = 0) {
    return CreateEngineInstance<CountedEngine>(options, mode);
}
int Destroy(CZOFTInstance* instance) {
    return DestroyEngineInstance<CountedEngine>(instance);
}

// Searches for a part of a line, because log lines can end in text that varies from run to run,
// such as a pointer.
bool Contains(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
        if (l.find(text) != std::string::npos) return true;
    return false;
}

// 9 is the first scene refused; the next test creates with 8. A refused create that still counted
// would keep the last destroy from bringing the count to 0.
TEST(ZoftFactoryTest, SceneAboveEightGivesNullAndLeavesTheCount) {
    EXPECT_EQ(Create(nullptr, 9), nullptr);
    EXPECT_EQ(_g_instance_ref.load(), 0);
    EXPECT_EQ(gzoftinstance, nullptr);
}

TEST(ZoftFactoryTest, CreatesCountReferencesAndTheLastDestroyDeletes) {
    const int deleted = CountedEngine::Deleted();
    // 77 is only a mark: reading 0 after the create shows that creating the engine reset the peak.
    InDevMaxPeak.store(77);
    CZOFTInstance* a = Create(nullptr, 8);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(InDevMaxPeak.load(), 0);
    CZOFTInstance* b = Create();
    EXPECT_EQ(a, b);
    EXPECT_EQ(_g_instance_ref.load(), 2);
    EXPECT_EQ(CZOFTEngineStat::GetEngineStatInstance()->m_nZoftRef, 2);
    EXPECT_NE(CZOFTDataObserver::GetDataObServerInstance(), nullptr) << "the engine holds the observer";

    // Both creates returned one pointer, so the order of the destroys does not matter: the count
    // goes from 2 to 1 here, then to 0.
    EXPECT_EQ(Destroy(a), 0);
    EXPECT_EQ(CountedEngine::Deleted(), deleted);
    EXPECT_EQ(gzoftinstance, a);
    EXPECT_EQ(Destroy(b), 0);
    EXPECT_EQ(CountedEngine::Deleted(), deleted + 1);
    EXPECT_EQ(_g_instance_ref.load(), 0);
    EXPECT_EQ(gzoftinstance, nullptr);
    EXPECT_EQ(CZOFTDataObserver::GetDataObServerInstance(), nullptr)
        << "the last engine released the observer";
    EXPECT_EQ(CZOFTEngineStat::GetEngineStatInstance()->m_nZoftRef, 0) << "the statistics were reset";
}

TEST(ZoftFactoryTest, DestroyWithoutAnEngineIsLoggedAndTheLockStaysFree) {
    testing::EngineLogCapture capture;
    EXPECT_EQ(Destroy(nullptr), 0);
    EXPECT_EQ(_g_instance_ref.load(), 0);
    EXPECT_TRUE(Contains(capture.Take(), "[Warning]Has Been Destroyd Instance ref=0,instance = "));
    // A destroy that returned with the factory's lock still held would block this create.
    CZOFTInstance* instance = Create();
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(_g_instance_ref.load(), 1);
    Destroy(instance);
}

TEST(ZoftFactoryTest, NotMixWithOthersIsHonouredOnLaterCreatesToo) {
    CZOFTEngineStat* stat = CZOFTEngineStat::GetEngineStatInstance();
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    CZOFTInstance* a = Create("wwise", 1);
    EXPECT_TRUE(stat->m_bMixWithOthers);
    EXPECT_TRUE(unit->NeedMixWithOthers());
    EXPECT_TRUE(unit->IsEnableWWise());
    EXPECT_EQ(stat->m_nScene, 1);
    CZOFTInstance* b = Create("NotMixWithOthers", 5);
    EXPECT_FALSE(stat->m_bMixWithOthers);
    EXPECT_FALSE(unit->NeedMixWithOthers());
    EXPECT_EQ(stat->m_nScene, 1) << "a later create leaves the scene";
    Destroy(b);
    Destroy(a);
    EXPECT_TRUE(unit->NeedMixWithOthers()) << "the last destroy clears the device unit's state";
}

TEST(ZoftFactoryTest, LaterWWiseOptionChangesNothing) {
    AudioUnitGenericImpl* unit = GetSharedAudioUnitGenericInstance();
    CZOFTInstance* a = Create(nullptr, 0);
    CZOFTInstance* b = Create("WWise", 0);
    EXPECT_FALSE(unit->IsEnableWWise());
    Destroy(b);
    Destroy(a);
}

TEST(ZoftFactoryTest, ConcurrentFirstCreatesBuildOneEngine) {
    const int deleted = CountedEngine::Deleted();
    std::vector<CZOFTInstance*> got(4, nullptr);
    std::vector<std::thread> threads;
    // The vector has its full size before the threads start and each thread writes its own
    // element, so no lock is needed.
    for (int i = 0; i < 4; ++i) threads.emplace_back([&got, i] { got[static_cast<size_t>(i)] = Create(); });
    for (auto& t : threads) t.join();
    for (CZOFTInstance* p : got) EXPECT_EQ(p, got[0]);
    EXPECT_EQ(_g_instance_ref.load(), 4);
    for (CZOFTInstance* p : got) Destroy(p);
    // A second engine built by a losing thread and thrown away would raise this count by two.
    EXPECT_EQ(CountedEngine::Deleted(), deleted + 1);
}

// The log function is a plain pointer that can capture nothing, so its target is global and must
// be set before the function is registered.
std::vector<std::string>* g_lines = nullptr;
void CollectLine(int, const char* tag, const char* text) {
    g_lines->push_back(std::string(tag) + "|" + text);
}

TEST(ZoftFactoryTest, SetLogFuncExRoutesEveryEngineLineUntilCleared) {
    std::vector<std::string> lines;
    g_lines = &lines;
    EXPECT_EQ(ZOFT_WinDLL_SetLogFuncEx(&CollectLine), 0);
    Destroy(nullptr);
    EXPECT_EQ(ZOFT_WinDLL_SetLogFuncEx(nullptr), 0);
    const size_t seen = lines.size();
    ASSERT_GE(seen, 1u);
    EXPECT_EQ(lines[0].rfind("ZOFT|", 0), 0u) << lines[0];
    EXPECT_TRUE(Contains(lines, "ZOFT_WinDLL_DestroyInstance entry"));
    Destroy(nullptr);
    EXPECT_EQ(lines.size(), seen) << "a cleared function receives nothing";
    g_lines = nullptr;
}

}  // namespace
}  // namespace TE
