#pragma once
// The application's view of the audio-data observer: taps and injection points of the voice graph.
#include <cstdint>

class CZOFTDataInterface {
public:
    struct audio_param {
        int sampleRate;  // Hz
        int channels;
        int bits;  // always 16
    };
    struct usr_data {
        void* data;        // the user pointer given at registration
        uint32_t uidHigh;  // sender id at point 5, else 0
        uint32_t uidLow;
    };
    // One frame at a data point: 0 for success. See the observer for what each kind of point expects.
    using fcb = int (*)(int src, char* buf, int* len, audio_param* fmt, usr_data* usr);

    // Registers fcb at point src (once per point); fadeInMs applies at points 1, 3 and 7. 0 or -1.
    virtual int reg(int src, fcb cb, void* user, int fadeInMs) = 0;
    // Removes fcb; at points 1, 3 and 7 a fade-out (ms, at least 20) ends first. 0 or -1.
    virtual int unreg(int src, fcb cb, int fadeOutMs) = 0;
    virtual int unreg_all(int src) = 0;
    virtual int enable(int src, bool on) = 0;
    virtual bool isenable(int src) = 0;
    // Member-id list of point 5.
    virtual int filter_uin(int src, uint32_t high, uint32_t low) = 0;
    virtual int remove_filter_uin(int src, uint32_t high, uint32_t low) = 0;
    virtual int clear_uinlist(int src) = 0;
    virtual int SetOutputFormat(int src, audio_param* fmt) = 0;
    virtual int GetOutputFormat(int src, audio_param* fmt) = 0;
    // Linear gain of one registration (0..3.981072).
    virtual int SetVolume(int src, fcb cb, float volume) = 0;
    virtual int GetVolume(int src, fcb cb, float* volume) = 0;
    // Volume-table index 0..200 of one registration.
    virtual int SetDB(int src, fcb cb, int index) = 0;
    virtual int GetDB(int src, fcb cb, int* index) = 0;
    virtual int SetVoiceChangeType(int type) = 0;
    virtual int SetKaraokeType(int type) = 0;
    virtual int SetKaraokeUserDefinedIF(float* a, int na, float* b, int nb) = 0;
    // Application capture audio (16-bit PCM) treated as microphone input.
    virtual int ExternalFillCapBuffer(char* buf, int len, int sampleRate, int channels, int bits) = 0;
    // Ring capacity and buffered bytes of a point; -1 for an unknown point.
    virtual int GetRingbufSize(int src) = 0;
    virtual int GetRingbufBuffedSize(int src) = 0;
    virtual int EnableExternalCap(bool on) = 0;
    virtual bool IsEnableExternalCap() = 0;
    virtual int EnableExternalRnd(bool on) = 0;
    virtual bool IsEnableExternalRnd() = 0;
    // Clocks the render path: one frame rendered per full frame supplied.
    virtual int ExternalPullRndBuffer(char* buf, int len, int sampleRate, int channels, int bits) = 0;
    virtual int muteRealTimeCommnicationSend(bool on) = 0;
    virtual bool GetMuteStateOfRealTimeCommnicationSend() = 0;
    virtual int muteRealTimeCommnicationPlay(bool on) = 0;
    virtual bool GetMuteStateOfRealTimeCommnicationPlay() = 0;
    virtual int SetBluetoothUseMediaType(bool on) = 0;

protected:
    ~CZOFTDataInterface() = default;
};
