#pragma once

namespace TE {

// What the voice graph's by-name operations need of the process-wide audio unit: scene,
// device ownership and the WWise switch. The device layer installs an adapter.
class CVoiceAudioUnit {
public:
    virtual int SetScene(int scene) = 0;  // 0..8
    virtual int GetScene() = 0;
    virtual int AcquireAudioDevice() = 0;
    virtual int ReleaseAudioDevice() = 0;
    virtual int EnableWWise(bool on) = 0;

protected:
    ~CVoiceAudioUnit() = default;
};

}  // namespace TE
