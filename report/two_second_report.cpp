#include "report/two_second_report.h"

#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

bool TwoSecondReport::GetInstance(TwoSecondReport** out) {
    if (!out) return false;
    AVScopePtr<AVObject> held;
    if (!SingletonObjectManager::QueryObject(kSingletonTwoSecondReport, held)) return false;
    auto* report = dynamic_cast<TwoSecondReport*>(held.get());
    if (!report) return false;
    held.Detach();
    *out = report;
    return true;
}

}  // namespace korvane::av
