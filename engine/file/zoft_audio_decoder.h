#pragma once
// The system file decoder: any file the platform's audio file layer reads, delivered as 16-bit
// stereo at a requested rate. Lengths, seeks and tells count frames of the file's own rate.
#include <cstdint>
#include <vector>

#include "platform/audiofile/audio_file.h"

namespace TE {

class ZOFTAudioDecoder {
public:
    static constexpr int kChannelBufferFrames = 19200;  // frames delivered per read at most

    ZOFTAudioDecoder() = default;
    ~ZOFTAudioDecoder() { closeFile(); }

    // Opens `path` for output at `sampleRate` Hz; on failure *err becomes -1 (null path) or -2.
    bool openFile(const char* path, int sampleRate, int* err);
    void closeFile();
    // Reads bytes / 4 stereo frames (at most kChannelBufferFrames) into `dst`; the frames read,
    // 0 at the end of the file or on a read error.
    int readFile(short* dst, int bytes);
    int getKBitRate() const;  // the file's bit rate, kbit/s; 0 when unknown
    // The length in frames of the client rate: file frames x client rate / file rate, truncated.
    int64_t getRealTotalFrames() const;
    bool seekToFrameOffset(int64_t frame);  // frame of the file's rate
    // Moves to `ms`; answers `ms` when the seek succeeds (also when clamped to the end), else the
    // position before, in ms.
    int SeekTo(int ms);

    int getFileSampleRate() const { return m_oFile.FileFormat().sampleRate; }
    int getFileChannels() const { return m_oFile.FileFormat().channels; }
    int getFileBits() const { return m_oFile.FileFormat().bits; }
    int getClientSampleRate() const { return m_oFile.ClientFormat().sampleRate; }
    int getClientChannels() const { return m_oFile.ClientFormat().channels; }
    int getClientBits() const { return m_oFile.ClientFormat().bits; }

private:
    vyx::platform::audiofile::AudioFile m_oFile;
    int64_t m_llTotalFrames = 0;  // frames of the file's rate
};

}  // namespace TE
