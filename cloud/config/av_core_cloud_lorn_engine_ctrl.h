#pragma once
// The SDK context's single entry to the cloud role configuration: one run of read, update and cache
// write per start, and lookups of the document and of a role's values. A main-thread object; the
// lookups copy the document under the store's lock and may be called from any thread.

#include <string>

#include "cloud/config/av_config_value.h"
#include "runtime/sdk/av_ref_count.h"
#include "runtime/sdk/av_thread_object.h"
#include "runtime/sdk/av_context.h"

namespace korvane::av {

class AVCoreLornEngineCtrl : public AVMainThreadObjectRefCount {};

class AVCloudLornEngineCtrl {
public:
    virtual ~AVCloudLornEngineCtrl() = default;
};

class AVCoreCloudLornEngineCtrl : public AVCoreLornEngineCtrl, public AVCloudLornEngineCtrl {
public:
    // Result bits of TryUpdateParamOnlyOnce (ORed over the run).
    static constexpr unsigned kUpdateSucceeded = 1;
    static constexpr unsigned kUpdateFailed = 2;
    static constexpr unsigned kReadSucceeded = 256;
    static constexpr unsigned kReadFailed = 512;

    // A new controller (its store holding the built-in document) with one reference.
    static bool CreateInstance(const AVContext::StartParam& param, AVCoreCloudLornEngineCtrl** out);

    // A copy of the current document.
    virtual AVConfigValue GetValue() = 0;
    // The role name of a role type ("esports" for an unknown type).
    virtual std::string MatchRoleName(int type) = 0;
    // The role of that name (else the default role, else null), or its "video", "audio" or "net" object.
    virtual AVConfigValue GetRoleValue(const std::string& role) = 0;
    virtual AVConfigValue GetRoleVideoValue(const std::string& role) = 0;
    virtual AVConfigValue GetRoleAudioValue(const std::string& role) = 0;
    virtual AVConfigValue GetRoleNetValue(const std::string& role) = 0;
    // Runs the store's read, update and (after a successful update) cache write once; completes cb
    // on the main thread with the result bits as soon as the update's outcome is known. Once the
    // update has completed, completes cb with the bits so far without any new work.
    virtual void TryUpdateParamOnlyOnce(AVCallback* cb) = 0;
    // Whether the store's update has completed.
    virtual bool IsAlreadyUpdateParam() = 0;
};

}  // namespace korvane::av
