#pragma once
// Audio control. What the context needs of it now: its creation at start and the received-stream
// mix count read through the session's audio logic.

#include "sdk/av_core_audio_ctrl.h"

namespace korvane::av {

class AVAudioCtrlImpl : public AVCoreAudioCtrl {
public:
    // A new audio control: its interface in out and, when asked, the object in impl (one reference
    // each).
    // False when out is missing.
    static bool CreateInstance(AVCoreAudioCtrl** out, AVAudioCtrlImpl** impl = nullptr);

    int GetRecvMixStreamCount() override;
};

}  // namespace korvane::av
