#include "report/av_quality_report.h"

#include <atomic>

namespace korvane::av {

namespace {
std::atomic<AVQualityReport*> g_report{nullptr};
}  // namespace

AVQualityReport* AVQualityReport::GetInstance() {
    return g_report.load();
}

void AVQualityReport::SetInstance(AVQualityReport* report) {
    g_report.store(report);
}

}  // namespace korvane::av
