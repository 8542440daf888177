/*
 * Puts the handle-based Ogg reader behind the engine's decoder interface, turning result codes
 * into byte counts, 0 and -1. Decode and seeking share one handle and take the same lock, so they
 * may run on different threads.
 */
#include "engine/file/ogg_file_decoder.h"

namespace TE {

COggFileDecoder::~COggFileDecoder() {
    CloseFile();
}

int COggFileDecoder::OpenFile(const char* path, int /*expectedBytes*/) {
    CloseFile();
    m_nBits = 0;
    m_nSampleRate = m_nChannels = 0;
    const int r = VYX_ogg_dec_open(&m_pHandle, path);
    // Without a known length the file is refused, even if its headers were read.
    if (m_pHandle && VYX_ogg_dec_get_total_sample(m_pHandle) < 1) {
        VYX_ogg_dec_close(m_pHandle);
        m_pHandle = nullptr;
    } else if (r == 0 || r == 1) {
        VYX_ogg_dec_get_parameter(m_pHandle, &m_nChannels, &m_nSampleRate);
        m_nBits = 16;
    }
    return m_pHandle ? 0 : -1;
}

int COggFileDecoder::CloseFile() {
    if (m_pHandle) VYX_ogg_dec_close(m_pHandle);
    m_pHandle = nullptr;
    return 0;
}

int COggFileDecoder::GetTotalSamples() {
    return VYX_ogg_dec_get_total_sample(m_pHandle);
}

int COggFileDecoder::SeekTo(int ms) {
    if (m_nSampleRate == 0) return 0;
    // Widened first: 48000 x 50000 ms would overflow 32 bits.
    const long long frames = static_cast<long long>(m_nSampleRate) * ms / 1000;
    const long long reached = seekToFrameOffset(frames);
    return static_cast<int>(reached * 1000 / m_nSampleRate);
}

int COggFileDecoder::seekToFrameOffset(long long frames) {
    CSysAutoLock guard(&m_oLock);
    return VYX_ogg_dec_seek(m_pHandle, static_cast<int>(frames));
}

int COggFileDecoder::Decode(void* buffer, int bytes) {
    CSysAutoLock guard(&m_oLock);
    int written = bytes;
    const int code = VYX_ogg_dec_decode(m_pHandle, static_cast<short*>(buffer), &written);
    // Data written before an error is still returned. With nothing written, -1 means more may come
    // and 0 ends playback.
    if (code != 0 && written == 0) return code == 1 ? -1 : 0;
    // Headers still incomplete at open leave the rate 0; it is fetched once audio comes out.
    if (m_nSampleRate == 0 && written > 0) {
        VYX_ogg_dec_get_parameter(m_pHandle, &m_nChannels, &m_nSampleRate);
        m_nBits = 16;
    }
    return written;
}

CZOFTDataInterface::audio_param COggFileDecoder::GetCurrentAudioFormat() {
    return {m_nSampleRate, m_nChannels, m_nBits};
}

}  // namespace TE
