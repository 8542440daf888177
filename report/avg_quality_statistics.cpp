#include "report/avg_quality_statistics.h"

#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

bool AVGQualityStatistics::GetInstance(AVGQualityStatistics** out) {
    if (!out) return false;
    AVScopePtr<AVObject> held;
    if (!SingletonObjectManager::QueryObject(kSingletonQualityStatistics, held)) return false;
    auto* statistics = dynamic_cast<AVGQualityStatistics*>(held.get());
    if (!statistics) return false;
    held.Detach();
    *out = statistics;
    return true;
}

}  // namespace korvane::av
