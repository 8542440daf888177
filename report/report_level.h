#pragma once
// The report level of the whole reporting subsystem, set once when the context is made from the
// local report configuration ("release" 1, "debug" 2, any other word 0).
#include <cstdint>

namespace korvane::av {

enum REPORT_LEVEL : int32_t {
    REPORT_LEVEL_NONE = 0,
    REPORT_LEVEL_RELEASE = 1,  // reports are sent
    REPORT_LEVEL_DEBUG = 2,    // also local copies, trace files and extra averages
};

}  // namespace korvane::av
