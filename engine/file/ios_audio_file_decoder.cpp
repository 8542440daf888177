/*
 * Puts one lock around a system decoder object, so that opening, seeking, decoding and closing
 * take turns. The first OpenFile creates the decoder and later ones reuse it. The frame total is
 * kept outside it, so asking for the length doesn't wait for a running decode.
 */
#include "engine/file/ios_audio_file_decoder.h"

#include <climits>

namespace TE {

CiOSAudioFileDecoder::~CiOSAudioFileDecoder() {
    CSysAutoLock guard(&m_oLock);
    m_pDecoder.reset();
}

int CiOSAudioFileDecoder::OpenFile(const char* path, int /*expectedBytes*/) {
    CSysAutoLock guard(&m_oLock);
    if (!m_pDecoder) m_pDecoder = std::make_unique<ZOFTAudioDecoder>();
    int err = 0;
    m_pDecoder->openFile(path, kOutputRate, &err);
    // Lengths above INT_MAX are capped, since the interface reports an int.
    if (err == 0)
        m_nTotalSamples = static_cast<int>(std::min<int64_t>(m_pDecoder->getRealTotalFrames(), INT_MAX));
    return err;
}

int CiOSAudioFileDecoder::CloseFile() {
    CSysAutoLock guard(&m_oLock);
    if (m_pDecoder) m_pDecoder->closeFile();
    return 0;
}

int CiOSAudioFileDecoder::GetTotalSamples() {
    return m_nTotalSamples;
}

int CiOSAudioFileDecoder::SeekTo(int ms) {
    CSysAutoLock guard(&m_oLock);
    return m_pDecoder ? m_pDecoder->SeekTo(ms) : 0;
}

int CiOSAudioFileDecoder::Decode(void* buffer, int bytes) {
    CSysAutoLock guard(&m_oLock);
    if (!m_pDecoder) return 0;
    // readFile counts frames, and a frame is two 16-bit samples: 960 frames make 3840 bytes.
    return m_pDecoder->readFile(static_cast<short*>(buffer), bytes) * 4;
}

CZOFTDataInterface::audio_param CiOSAudioFileDecoder::GetCurrentAudioFormat() {
    CSysAutoLock guard(&m_oLock);
    if (!m_pDecoder) return {0, 0, 0};
    return {m_pDecoder->getClientSampleRate(), m_pDecoder->getClientChannels(), m_pDecoder->getClientBits()};
}

}  // namespace TE
