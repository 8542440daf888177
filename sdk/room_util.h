#pragma once
// The base services' room query, answered above the runtime where the room type is known.

namespace korvane::av {
class AVCoreRoomMulti;
class AVAudioDeviceMgr;
}  // namespace korvane::av

namespace korvane::av::util {

// The context's current room while the context is started (no reference added), else null.
AVCoreRoomMulti* GetAVCoreRoomMulti();
// The context's audio device manager (null when none; no reference added).
AVAudioDeviceMgr* GetAVAudioDeviceMgr();

}  // namespace korvane::av::util
