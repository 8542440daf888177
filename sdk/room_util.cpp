/*
 * Forwards each lookup to the context singleton, adding no check or reference of its own.
 */
#include "sdk/room_util.h"

#include "sdk/av_context_impl.h"

namespace korvane::av::util {

AVCoreRoomMulti* GetAVCoreRoomMulti() {
    return AVContextImpl::GetInstance()->GetAVCoreRoomMulti();
}

AVAudioDeviceMgr* GetAVAudioDeviceMgr() {
    return AVContextImpl::GetInstance()->GetAVAudioDeviceMgr();
}

}  // namespace korvane::av::util
