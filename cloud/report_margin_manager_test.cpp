#include "cloud/report_margin_manager.h"

#include <gtest/gtest.h>

#include <thread>

namespace korvane::av {
namespace {

TEST(ReportMarginManagerTest, TotalGapSumsBothWaitsAndUnsetMarksCountZero) {
    ReportMarginManager& marks = ReportMarginManager::GetInstance();
    EXPECT_EQ(marks.GetTotalGap(), 0u);
    marks.SetMarks(100, 700, 1000, 1500);
    EXPECT_EQ(marks.GetTotalGap(), 1100u);
    // The tick is kept to 32 bits: a wait across its wrap still counts its true length.
    marks.SetMarks(0xFFFFFF00u, 0x40u, 0, 0);
    EXPECT_EQ(marks.GetTotalGap(), 0x140u);
    marks.Clear();
    EXPECT_EQ(marks.GetTotalGap(), 0u);
}

TEST(ReportMarginManagerTest, MarksTakeTheMonotonicClock) {
    ReportMarginManager& marks = ReportMarginManager::GetInstance();
    marks.Clear();
    marks.Mark01Begin();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    marks.Mark01End();
    const uint32_t gap = marks.GetTotalGap();
    EXPECT_GE(gap, 20u);
    EXPECT_LT(gap, 5000u);
    // Marks set on other threads are read whole.
    std::thread other([&] {
        marks.Mark109Begin();
        marks.Mark109End();
    });
    other.join();
    EXPECT_GE(marks.GetTotalGap(), gap);
}

}  // namespace
}  // namespace korvane::av
