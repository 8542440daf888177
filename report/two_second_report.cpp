#include "report/two_second_report.h"

#include "report/report_singleton.h"

namespace korvane::av {

bool TwoSecondReport::GetInstance(TwoSecondReport** out) {
    return QueryReportSingleton(kSingletonTwoSecondReport, out);
}

}  // namespace korvane::av
