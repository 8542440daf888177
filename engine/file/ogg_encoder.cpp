/*
 * Puts the handle-based Ogg writer behind the CAudioEncoder interface. A file goes through
 * OpenFile, SetAudioFormat, Encode and CloseFile in that order, and the coder's result codes pass
 * through unchanged.
 */
#include "engine/file/ogg_encoder.h"

#include "engine/os/zoft_log.h"

namespace AudioCoder {

COggEncoder::~COggEncoder() {
    CloseFile();
}

int COggEncoder::OpenFile(const char* path) {
    CloseFile();
    return VYX_ogg_enc_open(&m_pHandle, path);
}

int COggEncoder::CloseFile() {
    // The coder frees the handle, so the pointer is cleared afterwards.
    if (m_pHandle) VYX_ogg_enc_close(m_pHandle);
    m_pHandle = nullptr;
    return 0;
}

int COggEncoder::SetAudioFormat(CZOFTDataInterface::audio_param format) {
    return VYX_ogg_enc_set_parameter(m_pHandle, format.channels, format.sampleRate);
}

int COggEncoder::Encode(const char* data, int bytes) {
    return VYX_ogg_enc_encode(m_pHandle, data, bytes);
}

void COggEncoder::printLog(const char* text) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "%s", text);
}

}  // namespace AudioCoder
