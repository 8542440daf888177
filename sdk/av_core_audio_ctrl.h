#pragma once
// Audio control as the context and the facades reach it. The context creates one when it starts
// and releases it when it stops.

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class AVCoreAudioCtrl : public AVObject {
public:
    // The number of received streams the engine mixes (-1 without an engine bridge).
    virtual int GetRecvMixStreamCount() = 0;
};

}  // namespace korvane::av
