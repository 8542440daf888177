// Both readers of the push-configuration file; whatever they accept is written back and must read back
// the same.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "report/logupload/log_report_common.h"

using namespace korvane::av;
using namespace korvane::av::logreport;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto colours = ReadColourConfigText(text);
    const auto again = ReadColourConfigText(ColourConfigText("", false, colours));
    if (again.size() != colours.size()) abort();
    for (size_t i = 0; i < again.size(); ++i)
        if (again[i].seq != colours[i].seq || again[i].start != colours[i].start ||
            again[i].end != colours[i].end)
            abort();
    const auto records = ReadS3ConfigText(text);
    const auto back = ReadS3ConfigText(S3ConfigText(text, true, records));
    if (back.size() != 2 * records.size()) abort();  // the old array's records, then the same again
    for (const auto& r : records)
        if (!IsSafeName(r.seq)) abort();
    return 0;
}
