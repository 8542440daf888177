// Feeds arbitrary bytes as the two local override files, through the XML converter into each class.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cloud/config/av_log_config.h"
#include "cloud/config/av_report_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvane::av;
    const std::string text(reinterpret_cast<const char*>(data), size);
    AVLogConfig log;
    log.ReadText(text);
    const int level = log.GetLevel();
    if (level < 0 || level > 4 || log.GetUdtDetail() != (level == 4)) std::abort();
    log.IsLevelStringExits();
    if (log.SetLevel(2) != 0 || log.GetLevel() != 2) std::abort();
    AVReportConfig report;
    report.ReadText(text);
    if (report.GetLevel() < 0 || report.GetLevel() > 2) std::abort();
    return 0;
}
