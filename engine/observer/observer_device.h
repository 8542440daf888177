#pragma once
// What the observer needs of the audio device layer: the scene, the device formats and the
// registered capture and render callbacks that the external feeds drive.
#include <cstdint>

namespace TE {

class CObserverDevice {
public:
    virtual ~CObserverDevice() = default;

    virtual int GetScene() = 0;  // 0..8; 2 is the playback scene
    virtual int GetCapSr() = 0;  // Hz
    virtual int GetCapCh() = 0;
    virtual int GetRndSr() = 0;  // Hz
    virtual int GetRndCh() = 0;
    // Runs the capture node's device callback on the caller's thread with one frame (bus 1, no
    // flags, no time stamp); -1 when no capture callback is registered.
    virtual int RunCaptureCallback(uint8_t* frame, int bytes) = 0;
    // Runs the render node's device callback (bus 0) for one frame; -1 when none is registered.
    virtual int RunRenderCallback(uint8_t* frame, int bytes) = 0;
};

}  // namespace TE
