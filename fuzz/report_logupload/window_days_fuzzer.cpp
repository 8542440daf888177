// The day arithmetic of a window's file choice: at most eight local days, none after the window's end,
// one day apart, the first covering the start; and the file names that follow from them.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "report/logupload/log_report_common.h"

using namespace korvane::av::logreport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 9) return 0;
    static const char* zones[] = {"UTC0", "<+08>-8", "<-05>5", "<+14>-14", "<-12>12", "<+0530>-5:30"};
    setenv("TZ", zones[data[0] % 6], 1);
    uint32_t start = 0, end = 0;
    std::memcpy(&start, data + 1, 4);
    std::memcpy(&end, data + 5, 4);
    const auto days = WindowDayStarts(start, end);
    if (days.size() > 8) abort();
    for (size_t i = 0; i < days.size(); ++i) {
        if (days[i] > static_cast<int64_t>(end)) abort();
        if (i > 0 && days[i] - days[i - 1] != 86400) abort();
    }
    if (!days.empty() &&
        (days[0] > static_cast<int64_t>(start) || static_cast<int64_t>(start) - days[0] >= 86400 + 3600))
        abort();
    if (WindowLogNames(start, end).size() != 4 * days.size()) abort();
    return 0;
}
