#include "sdk/av_audio_device_mgr.h"

namespace korvane::av {

bool AVAudioDeviceMgr::CreateInstance(AVAudioDeviceMgr** out) {
    if (!out) return false;
    *out = new AVAudioDeviceMgr();
    return true;
}

}  // namespace korvane::av
