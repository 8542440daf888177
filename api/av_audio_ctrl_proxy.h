#pragma once
// The facade over audio control, as far as the context facade reaches it. Its operations come with
// the audio-control facade; until then each refuses with AV_ERR_NOT_IMPLEMENTED or does nothing.
namespace korvane::av {

class AVASRChannel;

class AVAudioCtrlProxy {
public:
    virtual ~AVAudioCtrlProxy() = default;
    virtual int PauseAudio();
    virtual int ResumeAudio();
    // Applies the stored hardware delay (ms) to the room's audio.
    virtual void SetHardWareDelay();
    // Starts and stops feeding the microphone into channel; -1 from StopRealTimeASR means it was off.
    virtual int StartRealTimeASR(AVASRChannel* channel);
    virtual int StopRealTimeASR();
    virtual int StopAllEffects();
    virtual int StopAccompany(int reason);
};

}  // namespace korvane::av
