#include "sdk/av_audio_ctrl_impl.h"

#include "room/session/i_avg_audio_logic.h"
#include "sdk/av_core_context.h"

namespace korvane::av {

bool AVAudioCtrlImpl::CreateInstance(AVCoreAudioCtrl** out, AVAudioCtrlImpl** impl) {
    if (!out) return false;
    auto* ctrl = new AVAudioCtrlImpl();
    *out = ctrl;
    if (impl) {
        ctrl->AddRef();
        *impl = ctrl;
    }
    return true;
}

int AVAudioCtrlImpl::GetRecvMixStreamCount() {
    IAVGAudioLogic* raw = nullptr;
    if (!AVCoreContext::GetInstance()->GetAudioLogic(&raw)) return -1;
    AVScopePtr<IAVGAudioLogic> logic;
    logic.Attach(raw);
    return logic->GetRecvMixStreamCount();
}

}  // namespace korvane::av
