#pragma once
// The base services' room query, answered above the runtime where the room type is known.

namespace korvane::av {
class AVCoreRoomMulti;
}

namespace korvane::av::util {

// The context's current room while the context is started (no reference added), else null.
AVCoreRoomMulti* GetAVCoreRoomMulti();

}  // namespace korvane::av::util
