#pragma once
// The start pipeline: the checks of a start, and the two cloud requests the first start launches
// side by side (role-configuration update and client-configuration request), joined in a count-down
// latch of one whose result is only logged.

#include <functional>
#include <string>

#include "runtime/sdk/av_object.h"
#include "runtime/sdk/av_ref_count.h"
#include "runtime/sdk/av_context.h"

namespace korvane::av {

class AVConfigExtension;
class AVCoreCloudLornEngineCtrl;

class AVContextStart : public AVObject {
public:
    // A new pipeline with one reference.
    static bool CreateInstance(AVScopePtr<AVContextStart>& out);
    // 0 for state 0; 1001 "AVContext starting", 1003 "AVContext start already", 65536 "unknown error".
    static int CheckState(int state, std::string& errorInfo);
    // 0, or 1004 with the text naming the first missing field.
    static int CheckStartParam(const AVContext::StartParam& param, std::string& errorInfo);

    // Launches both requests (main thread); callback (may be null) gets the joined result.
    virtual void Start(AVConfigExtension* extension, AVCoreCloudLornEngineCtrl* controller,
                       const AVContext::StartParam& param, AVCallback* callback) = 0;
    // Told on the main thread with the role-configuration update's result bits whenever that update
    // completes, also after the latch has completed the start (the role configuration may come in
    // after the start and after an enter). Set before Start; null clears it.
    using RoleConfigurationListener = std::function<void(int result)>;
    virtual void SetRoleConfigurationListener(RoleConfigurationListener listener) { (void)listener; }
};

}  // namespace korvane::av
