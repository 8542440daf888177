/*
 * Reads an audio file through the platform's AudioFile and converts between the file's frame rate
 * and the client rate. openFile caches the length that getRealTotalFrames scales and SeekTo clamps
 * against.
 */
#include "engine/file/zoft_audio_decoder.h"

#include <algorithm>

namespace TE {

bool ZOFTAudioDecoder::openFile(const char* path, int sampleRate, int* err) {
    closeFile();
    const int r = m_oFile.Open(path, sampleRate);
    if (err) *err = r;
    if (r != 0) return false;
    m_llTotalFrames = m_oFile.TotalFrames();
    return true;
}

void ZOFTAudioDecoder::closeFile() {
    m_oFile.Close();
    m_llTotalFrames = 0;
}

int ZOFTAudioDecoder::readFile(short* dst, int bytes) {
    if (!dst || bytes < 4) return 0;
    // Four bytes make one 16-bit stereo frame, so even a buffer above 76800 bytes gets at most
    // 19200 frames.
    const int frames = std::min(bytes / 4, kChannelBufferFrames);
    return std::max(m_oFile.Read(dst, frames), 0);
}

int ZOFTAudioDecoder::getKBitRate() const {
    return m_oFile.BitRate() / 1000;
}

int64_t ZOFTAudioDecoder::getRealTotalFrames() const {
    const float fileRate = static_cast<float>(getFileSampleRate());
    if (fileRate <= 0) return 0;
    // For example, 441000 frames at 44100 Hz become 480000 at a 48000 Hz client rate.
    return static_cast<int64_t>(static_cast<double>(m_llTotalFrames) * getClientSampleRate() / fileRate);
}

bool ZOFTAudioDecoder::seekToFrameOffset(int64_t frame) {
    return m_oFile.Seek(frame);
}

int ZOFTAudioDecoder::SeekTo(int ms) {
    const double framesPerMs = getFileSampleRate() / 1000.0;
    if (framesPerMs <= 0) return 0;
    // Taken before seeking, because a negative `ms` or a failed seek reports this position.
    const int64_t told = m_oFile.Tell();
    if (ms >= 0) {
        // 1500 ms at 48000 Hz gives frame 72000.
        const int64_t target = std::min(static_cast<int64_t>(ms * framesPerMs), m_llTotalFrames);
        if (m_oFile.Seek(target)) return ms;
    }
    return static_cast<int>(told / framesPerMs);
}

}  // namespace TE
