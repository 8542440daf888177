#pragma once
// The room's audio: microphone, speaker, send and receive switches, volumes and levels, loop-back,
// the audio black list, the spatializer and the periodic member-volume report (event 1020). Created
// by IZRPContext; call it on the thread that calls IZRPContext::Poll. Results are 0 or an error
// code of the SDK (1004 bad argument, 1007 wrong thread, 1101 not started, 1201 not in a room, ...).
#include <memory>
#include <string>

class IZRPContext;

class IZRPAudioCtrl {
public:
    explicit IZRPAudioCtrl(IZRPContext* context);
    ~IZRPAudioCtrl();
    IZRPAudioCtrl(const IZRPAudioCtrl&) = delete;
    IZRPAudioCtrl& operator=(const IZRPAudioCtrl&) = delete;

    // Device and stream switches: the microphone device, the speaker device, sending the
    // microphone to the room, receiving the room's audio, hearing one's own voice.
    long EnableAudioCaptureDevice(bool enable);
    long EnableAudioPlayDevice(bool enable);
    long EnableAudioSend(bool enable);
    long EnableAudioRecv(bool enable);
    long EnableLoopBack(bool enable);
    bool IsAudioCaptureDeviceEnabled();
    bool IsAudioPlayDeviceEnabled();
    bool IsAudioSendEnabled();
    bool IsAudioRecvEnabled();
    bool IsEnableSpatializer();

    // Microphone device and sending together (both always switched); the device's code when it
    // failed, else the send switch's.
    long EnableMic(bool enable);
    // Speaker device and receiving together, likewise.
    long EnableSpeaker(bool enable);
    // 1 when the microphone device is on and sending, else 0.
    int GetMicState();
    // 1 when the speaker device is on and receiving, else 0.
    int GetSpeakerState();

    // Volumes in percent (100 unity, 0..200; -1 applies 0, above 200 applies 200).
    long SetMicVolume(int volume);
    long SetSpeakerVolume(int volume);
    int GetMicVolume();
    int GetSpeakerVolume();
    // Current levels (0..100) of the microphone and of the speaker mix.
    int GetMicLevel();
    int GetSpeakerLevel();
    // Playback volume of one member (percent).
    int SetSpeakerVolumeByOpenID(const std::string& openId, int volume);
    int GetSpeakerVolumeByOpenID(const std::string& openId);
    // Current level of what this member sends, and of one member's received stream.
    int GetSendStreamLevel();
    int GetRecvStreamLevel(const std::string& openId);
    // How many received streams are mixed.
    long SetAudioMixCount(int count);

    // Spatial audio: the model file, then on or off (applyTeam: team members also placed).
    long InitSpatializer(const std::string& modelPath);
    long EnableSpatializer(bool enable, bool applyTeam);
    // Members whose audio this member does not hear (an empty id is passed on as it is).
    long AddAudioBlackList(const std::string& openId);
    long RemoveAudioBlackList(const std::string& openId);
    // Team members placed by the spatializer.
    long AddSameTeamSpatializer(const std::string& openId);
    long RemoveSameTeamSpatializer(const std::string& openId);

    // Reports every member's level as event 1020 every interval seconds (the ticks arrive during
    // IZRPContext::Poll); a new call replaces the running report. Always 0.
    long TrackingVolume(float intervalSeconds);
    // Stops the report; nothing when it does not run. Always 0.
    long StopTrackingVolume();
    bool IsTrackingVolume() const;
    // One tick of the report: raises event 1020 with {open id: level} of the room's members.
    void onTrackingVolumeTimer();

private:
    class TrackingTimer;
    IZRPContext* m_context;
    std::unique_ptr<TrackingTimer> m_trackingTimer;  // null while the report is off
};
