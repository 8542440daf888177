#pragma once
// MP3 file encoder: every call goes through the bridge to the host's MP3 encoder class.
#include "engine/file/audio_coder.h"

namespace AudioCoder {

class CMP3Encoder : public CAudioEncoder {
public:
    CMP3Encoder() = default;
    ~CMP3Encoder() override;

    int OpenFile(const char* path) override;  // the host's result; 6 without the host class
    // Ends the file; 0, or 6 without the host class. The handle is dropped either way.
    int CloseFile() override;
    int SetAudioFormat(CZOFTDataInterface::audio_param format) override;  // channels and rate
    int Encode(const char* data, int bytes) override;

    // Writes one finished message of the host class to the engine log.
    static void printLog(const char* text);

private:
    void* m_pHandle = nullptr;  // the host's encoder, filled in by its open
};

}  // namespace AudioCoder
