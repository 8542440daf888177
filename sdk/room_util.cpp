#include "sdk/room_util.h"

#include "sdk/av_context_impl.h"

namespace korvane::av::util {

AVCoreRoomMulti* GetAVCoreRoomMulti() {
    return AVContextImpl::GetInstance()->GetAVCoreRoomMulti();
}

}  // namespace korvane::av::util
