#pragma once
// The application's view of the audio-data observer: data points, callbacks, formats and volumes.
// The PCM format record is also the one the file coders exchange.
#include <cstdint>

class CZOFTDataInterface {
public:
    // A PCM format.
    struct audio_param {
        int sampleRate;  // Hz
        int channels;
        int bits;  // bits per sample, 16 in practice
    };
    // What a callback gets with each frame.
    struct usr_data {
        void* user;     // the pointer given at registration
        uint32_t high;  // the sending member's id at the remote-stream point, else 0
        uint32_t low;
    };
    // An audio-data callback: source point, buffer, its length in bytes, its format, the user record;
    // 0 on success.
    using fcb = int (*)(int src, char* buf, int* len, audio_param* fmt, usr_data* usr);

    virtual int reg(int src, fcb cb, void* user, int fadeInMs) = 0;
    virtual int unreg(int src, fcb cb, int fadeOutMs) = 0;
    virtual int unreg_all(int src) = 0;
    virtual int enable(int src, bool on) = 0;
    virtual bool isenable(int src) = 0;
    virtual int filter_uin(int src, uint32_t high, uint32_t low) = 0;
    virtual int remove_filter_uin(int src, uint32_t high, uint32_t low) = 0;
    virtual int clear_uinlist(int src) = 0;
    virtual int SetOutputFormat(int src, audio_param* format) = 0;
    virtual int GetOutputFormat(int src, audio_param* format) = 0;
    virtual int SetVolume(int src, fcb cb, float gain) = 0;  // linear gain
    virtual int GetVolume(int src, fcb cb, float* gain) = 0;
    virtual int SetDB(int src, fcb cb, int db) = 0;
    virtual int GetDB(int src, fcb cb, int* db) = 0;
    virtual int SetVoiceChangeType(int type) = 0;
    virtual int SetKaraokeType(int type) = 0;
    virtual int SetKaraokeUserDefinedIF(float* equalizer, int equalizerCount, float* reverb,
                                        int reverbCount) = 0;
    virtual int ExternalFillCapBuffer(char* buf, int len, int sampleRate, int channels, int bits) = 0;
    virtual int GetRingbufSize(int src) = 0;        // bytes
    virtual int GetRingbufBuffedSize(int src) = 0;  // bytes
    virtual int EnableExternalCap(bool on) = 0;
    virtual bool IsEnableExternalCap() = 0;
    virtual int EnableExternalRnd(bool on) = 0;
    virtual bool IsEnableExternalRnd() = 0;
    virtual int ExternalPullRndBuffer(char* buf, int len, int sampleRate, int channels, int bits) = 0;
    virtual int muteRealTimeCommnicationSend(bool mute) = 0;
    virtual bool GetMuteStateOfRealTimeCommnicationSend() = 0;
    virtual int muteRealTimeCommnicationPlay(bool mute) = 0;
    virtual bool GetMuteStateOfRealTimeCommnicationPlay() = 0;
    virtual int SetBluetoothUseMediaType(bool media) = 0;

protected:
    ~CZOFTDataInterface() = default;
};
