#pragma once

#include "engine/device/dev_stat.h"
#include "engine/device/zoft_scene.h"

// The process-wide audio-unit object under the capture and render nodes, seen from the
// engine core. Only the operations the core calls are declared here; the device layer
// implements them.
class AudioUnitGenericImpl {
public:
    virtual ~AudioUnitGenericImpl() = default;

    // Current scene 0..8 (a scene 6 reads as 8 and 2 as 7 while their high-quality variant is set).
    virtual int GetScene() = 0;
    // Capture-to-play delay in ms.
    virtual int getCapPlayDelay() = 0;
    // The stored I/O unit sub-type.
    virtual uint32_t GetIOsubtype() = 0;
    // Audio-session mode text (never null).
    virtual const char* GetMode() = 0;
    // Clears the unit's 512-byte tips text and returns it (never null).
    virtual const char* GetTips() = 0;
    // Copies the device-state block into out: 0, or -1 for null.
    virtual int getDevState(iOSDevStat_t* out) = 0;
};

// The one process-wide audio-unit object, created on first use; defined by the device layer.
AudioUnitGenericImpl* GetSharedAudioUnitGenericInstance();
