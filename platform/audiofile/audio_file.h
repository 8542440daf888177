#pragma once
// Opens an audio file by path and delivers it as interleaved 16-bit stereo at a rate of the
// caller's choice, whatever the file holds. RIFF/WAVE PCM is read by our own reader, everything
// else through libavformat and libavcodec; libswresample converts. Length, seek and tell count
// frames of the file's own rate.
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/audiofile/audio_source.h"

struct SwrContext;

namespace vyx::platform::audiofile {

struct StreamFormat {
    int sampleRate = 0;  // Hz
    int channels = 0;
    int bits = 0;  // bits per sample; 0 for compressed data
};

class AudioFile {
public:
    static constexpr int kClientChannels = 2;

    AudioFile() = default;
    ~AudioFile();
    AudioFile(const AudioFile&) = delete;
    AudioFile& operator=(const AudioFile&) = delete;

    // Opens `path` for output at `clientRate` Hz (8000..192000): 0; -1 for a null path; -2 when
    // the file cannot be read or decoded. Closes what was open first.
    int Open(const char* path, int clientRate);
    void Close();
    bool IsOpen() const { return source_ != nullptr; }

    StreamFormat FileFormat() const;    // the file's own format; zero when closed
    StreamFormat ClientFormat() const;  // {client rate, 2, 16}; zero when closed
    int64_t TotalFrames() const;        // file length, frames at the file's rate
    int BitRate() const;                // bits per second of the file, 0 when unknown

    // Reads up to `frames` stereo frames at the client rate into `dst` (2 x frames samples);
    // the frames written, 0 at the end of the file, -1 on a read or conversion error.
    int Read(int16_t* dst, int frames);
    // Moves to `frame` (file rate, 0..TotalFrames); false when the file cannot seek there.
    bool Seek(int64_t frame);
    // The position, frames at the file's rate.
    int64_t Tell() const;

private:
    // Converts one source block into pending_; false on a conversion error.
    bool Convert(const SourceBlock& block);
    // Builds the converter for a block's layout; false when it cannot.
    bool Configure(const SourceBlock& block);
    void ResetConversion();

    std::unique_ptr<AudioSource> source_;
    SwrContext* swr_ = nullptr;
    AVSampleFormat swrFormat_ = AV_SAMPLE_FMT_NONE;
    int swrRate_ = 0;
    int swrChannels_ = 0;
    int clientRate_ = 0;
    bool ended_ = false;            // the source is done and the converter flushed
    std::vector<int16_t> pending_;  // converted samples not yet read (interleaved stereo)
    size_t pendingRead_ = 0;        // samples of pending_ already read
    int64_t seekBase_ = 0;          // file frame of the last seek
    int64_t delivered_ = 0;         // client frames read since then
};

}  // namespace vyx::platform::audiofile
