/*
 * Holds the installed bridge in one atomic pointer and passes an ability answer's skip tables
 * through it. SetInstance has to run before InstallSkipInfoTables, which otherwise logs an error
 * and returns false.
 */
#include "room/protocol/avg_inside_param.h"

#include <atomic>

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {
std::atomic<CAVGInsideParam*> g_instance{nullptr};
}

CAVGInsideParam* CAVGInsideParam::GetInstance() {
    return g_instance.load();
}

void CAVGInsideParam::SetInstance(CAVGInsideParam* instance) {
    g_instance.store(instance);
}

bool InstallSkipInfoTables(const tagAbilityOptionRes& res) {
    CAVGInsideParam* param = CAVGInsideParam::GetInstance();
    if (param == nullptr) {
        VYX_LOGE(LogWriter::kTag, "CAVGInsideParam have no instance");
        return false;
    }
    // The positive count is checked before the cast to unsigned; get() only lends the rows, so res
    // still owns them.
    if (res.pSkipInfo && res.nSkipInfoCount > 0)
        param->SetSkipInfoTable(res.pSkipInfo.get(), static_cast<uint32_t>(res.nSkipInfoCount), 0);
    if (res.pMicSkipInfo && res.nMicSkipInfoCount > 0)
        param->SetSkipInfoTable(res.pMicSkipInfo.get(), static_cast<uint32_t>(res.nMicSkipInfoCount), 1);
    return true;
}

}  // namespace korvane::av
