#pragma once
// The audio device manager: the device lists and selection of the platform's capture and playback
// devices. The context creates one at start and releases it at stop.

#include "runtime/sdk/av_object.h"

namespace korvane::av {

class AVAudioDeviceMgr : public AVObject {
public:
    // A new manager with one reference in out; false without an output.
    static bool CreateInstance(AVAudioDeviceMgr** out);
};

}  // namespace korvane::av
