#pragma once
// Encoder of Ogg Vorbis files.
#include "engine/file/audio_coder.h"
#include "engine/file/ogg_coder.h"

namespace AudioCoder {

class COggEncoder : public CAudioEncoder {
public:
    COggEncoder() = default;
    ~COggEncoder() override;

    int OpenFile(const char* path) override;  // 0 or 2
    int CloseFile() override;                 // ends the stream; 0
    // Channels and rate (Hz); bits are not passed on: input is always 16-bit. 0, 3, 5 or 6.
    int SetAudioFormat(CZOFTDataInterface::audio_param format) override;
    int Encode(const char* data, int bytes) override;  // 0, 5 or 6

    // Writes one finished message of the Ogg coder to the engine log.
    static void printLog(const char* text);

private:
    VYX_ogg_handle* m_pHandle = nullptr;
};

}  // namespace AudioCoder
