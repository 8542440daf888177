#pragma once
// Sound effects, voice changing and karaoke recording. Its operations come with the audio-control
// work.
class IZRPContext;

class IZRPAudioEffectCtrl {
public:
    explicit IZRPAudioEffectCtrl(IZRPContext* context) : m_context(context) {}

private:
    [[maybe_unused]] IZRPContext* m_context;
};
