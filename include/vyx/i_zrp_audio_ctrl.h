#pragma once
// The room's audio: microphone, speaker, accompaniment and the member-volume report. Its operations
// come with the audio-control work; here only what the context and the room end need.
class IZRPContext;

class IZRPAudioCtrl {
public:
    explicit IZRPAudioCtrl(IZRPContext* context) : m_context(context) {}
    // Stops the periodic member-volume report (event 1020); nothing when it does not run.
    void StopTrackingVolume() { m_trackingVolume = false; }
    bool IsTrackingVolume() const { return m_trackingVolume; }

private:
    [[maybe_unused]] IZRPContext* m_context;
    bool m_trackingVolume = false;
};
