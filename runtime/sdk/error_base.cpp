/*
 * Translates server return codes into the SDK's public result codes. The mapping methods are const
 * and keep no state, so one shared object, obtained through the singleton manager, can serve all
 * callers. Codes without a mapping of their own end in a catch-all value.
 */
#include "runtime/sdk/error_base.h"

#include "runtime/sdk/singleton_object_manager.h"

namespace korvane::av {

bool ErrorBase::GetInstance(AVScopePtr<ErrorBase>& out) {
    return SingletonObjectManager::GetObject<ErrorBase>(kSingletonErrorBase, out);
}

bool ErrorBase::CreateInstance(AVScopePtr<ErrorBase>& out) {
    out.Attach(new ErrorBase);
    return true;
}

int ErrorBase::ToAVErrorImpl(AppMultiCsReturnCode code) const {
    switch (static_cast<int>(code)) {
        case 0:
            return 0;
        case 27:
        case 28:
        case 33:
        case 34:
        case 80:
            return 7006;
        case 79:
            return 1004;
        case 88:
            return 7005;
        case 89:
            return 7012;
        default:
            return 7004;
    }
}

int ErrorBase::ToAVErrorImpl(InterMuLtiCsReturnCode code) const {
    const int value = static_cast<int>(code);
    if (value == 0 || value == -1) return 0;
    // Consecutive codes map to consecutive results in reverse direction: -2 gives 10007 and -7
    // gives 10007 + 5 = 10012. The time-out code -8 interrupts the run, so the next range starts
    // afresh at 10013.
    if (value >= -7 && value <= -2) return 10007 + (-2 - value);
    if (value == -8) return 1005;
    if (value >= -13 && value <= -9) return 10013 + (-9 - value);
    if (value == -14) return 10003;
    if (value >= -20 && value <= -15) return 10018 + (-15 - value);
    if (value == -100) return 10024;
    if (value == -101) return 10025;
    return 10001;
}

int ErrorBase::ToAVErrorwithStrImpl(InterMuLtiCsReturnCode code, const std::string& command,
                                    const std::string& message, std::string& out) const {
    const int value = static_cast<int>(code);
    const std::string composed = std::string(AV_ERR_SERVER_FAIL_INFO) + " error = " + std::to_string(value) +
                                 " cmd = " + command + " message = " + message;
    if (value == 0 || value == -1) return 0;
    if (value == -8) {
        out = AV_ERR_TIMEOUT_INFO;
        return 1005;
    }
    out = composed;
    // This mapping is coarser than ToAVErrorImpl: -2 gives 10001 here but 10007 there, and the
    // exact code survives only in the text.
    return value == -14 ? 10003 : 10001;
}

}  // namespace korvane::av
