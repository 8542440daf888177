#include "engine/file/mp3_encoder.h"

#include "engine/file/mp3_helper.h"
#include "engine/os/zoft_log.h"

namespace AudioCoder {

namespace {
constexpr int kNoHostClass = 6;  // the bridge's answer when the host class is missing
}

CMP3Encoder::~CMP3Encoder() {
    MP3Helper::MP3Helper_mp3_enc_close(m_pHandle);
    m_pHandle = nullptr;
}

int CMP3Encoder::OpenFile(const char* path) {
    return MP3Helper::MP3Helper_mp3_enc_open(&m_pHandle, path);
}

int CMP3Encoder::CloseFile() {
    const int r = MP3Helper::MP3Helper_mp3_enc_close(m_pHandle);
    m_pHandle = nullptr;
    // The host's own close results (a null handle, say) are not the caller's concern; a missing
    // encoder is.
    return r == kNoHostClass ? kNoHostClass : 0;
}

int CMP3Encoder::SetAudioFormat(CZOFTDataInterface::audio_param format) {
    return MP3Helper::MP3Helper_mp3_enc_set_parameter(m_pHandle, format.channels, format.sampleRate);
}

int CMP3Encoder::Encode(const char* data, int bytes) {
    return MP3Helper::MP3Helper_mp3_enc_encode(m_pHandle, data, bytes);
}

void CMP3Encoder::printLog(const char* text) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s", text);
}

}  // namespace AudioCoder
