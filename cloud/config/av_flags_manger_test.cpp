/*
 * Checks how flag texts become numbers, when a change reaches the listeners, and that reads stay
 * consistent while another thread writes. The holder tests share the process-wide singleton, so
 * they destroy it when done to keep flags and listeners from leaking into later tests.
 */
#include "cloud/config/av_flags_manger.h"

#include <gtest/gtest.h>

#include <thread>

#include "runtime/sdk/log_capture_test_util.h"

namespace korvane::av {
namespace {

TEST(AVFlagsTest, TextsParseAsHexOrDecimalFromTheirLastEighteenCharacters) {
    const struct {
        const char* text;
        uint64_t value;
    } cases[] = {
        {"0x1", 1},
        {"12", 12},
        {"0X1f", 31},
        {" +0x10", 16},
        {"abc", 0},
        {"12ab", 12},
        {"", 0},
        {"0x0000000000000010", 16},    // 18 characters: hexadecimal
        {"0x000000000000000010", 10},  // 20: the "0x" is cut off, decimal 10
        {"0xffffffffffffffff", 0xFFFFFFFFFFFFFFFFull},
    };
    for (const auto& c : cases) {
        AVFlags flags;
        flags.Update(c.text);
        EXPECT_EQ(flags.Value(), c.value) << '"' << c.text << '"';
    }
    AVFlags diagnosis;
    diagnosis.Update("4");
    // 4 & 0xC is 4, so a single shared bit is enough; 4 & 0x8 is 0.
    EXPECT_TRUE(diagnosis.IsFlagOn(0xC));
    EXPECT_FALSE(diagnosis.IsFlagOn(0x8));
}

std::vector<std::pair<uint64_t, uint64_t>> g_calls;
void RecordChange(const AVFlags& now, const AVFlags& old) {
    g_calls.push_back({now.Value(), old.Value()});
}
void OtherListener(const AVFlags&, const AVFlags&) {
    g_calls.push_back({0, 0});
}

TEST(AVFlagsMangerTest, ChangesAreLoggedAndToldOnceToEachListener) {
    testing::SdkLogCapture log;
    // Drops a singleton left from earlier in the process, so the next one starts at 0 and its
    // creation falls within this log capture.
    AVFlagsManger::DestoryInstance();
    AVFlagsManger* manager = AVFlagsManger::GetInstance();
    EXPECT_EQ(manager->GetFlags().Value(), 0u);
    g_calls.clear();
    manager->AddListener(RecordChange);
    manager->AddListener(RecordChange);
    manager->AddListener(OtherListener);
    manager->UpdateFlagsString("0x4");
    manager->UpdateFlagsString("4");
    // The second RecordChange was not added, and "4" parses to the same word as "0x4", so there is
    // one change and one call per listener, in the order added.
    EXPECT_EQ(g_calls, (std::vector<std::pair<uint64_t, uint64_t>>{{4, 0}, {0, 0}}));
    EXPECT_EQ(log.Count("new flags = 0x4"), 1);
    EXPECT_EQ(log.Count("new flags = 4"), 0) << "same value: no line";
    EXPECT_TRUE(manager->IsFlagOn(0xC));
    manager->RemoveListener(RecordChange);
    manager->UpdateFlagsString("8");
    // Only OtherListener is left, which adds one call to the earlier two.
    EXPECT_EQ(g_calls.size(), 3u);
    AVFlagsManger::DestoryInstance();
    EXPECT_EQ(AVFlagsManger::GetInstance()->GetFlags().Value(), 0u) << "a fresh holder";
    EXPECT_EQ(log.Count("create AVFlagsManger."), 2);
    AVFlagsManger::DestoryInstance();
}

TEST(AVFlagsMangerTest, UpdatesAndReadsFromSeveralThreads) {
    AVFlagsManger* manager = AVFlagsManger::GetInstance();
    // Set before the writer starts, so that the loop below cannot read the initial 0.
    manager->UpdateFlagsString("0x4");
    std::thread writer([manager] {
        // The last i is 1999, which is odd, so the writer ends on "0x4"; the check after join
        // relies on that.
        for (int i = 0; i < 2000; ++i) manager->UpdateFlagsString(i % 2 ? "0x4" : "0x8");
    });
    int seen = 0;
    for (int i = 0; i < 2000; ++i) seen += manager->IsFlagOn(0xC) ? 1 : 0;
    writer.join();
    EXPECT_EQ(seen, 2000) << "one of the two bits is on at every read";
    EXPECT_TRUE(manager->IsFlagOn(0x4));
    AVFlagsManger::DestoryInstance();
}

}  // namespace
}  // namespace korvane::av
