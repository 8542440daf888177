#include "report/avg_quality_statistics.h"

#include "report/report_singleton.h"

namespace korvane::av {

bool AVGQualityStatistics::GetInstance(AVGQualityStatistics** out) {
    return QueryReportSingleton(kSingletonQualityStatistics, out);
}

}  // namespace korvane::av
