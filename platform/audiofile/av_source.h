#pragma once
// Compressed audio files (MP3, AAC in ADTS, MP4/M4A and whatever else the demuxers know) decoded
// through libavformat and libavcodec.
#include <memory>
#include <vector>

#include "platform/audiofile/audio_source.h"

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace vyx::platform::audiofile {

class AvSource : public AudioSource {
public:
    // Opens the file and its first audio stream; null when it has none that can be decoded.
    static std::unique_ptr<AvSource> Open(const char* path);
    ~AvSource() override;

    int Rate() const override { return rate_; }
    int Channels() const override { return channels_; }
    int Bits() const override { return bits_; }
    int64_t TotalFrames() const override { return totalFrames_; }
    int BitRate() const override { return bitRate_; }
    int Next(SourceBlock& block) override;
    bool Seek(int64_t frame) override;

private:
    AvSource() = default;
    // Decodes the next frame into frame_; 1, 0 at the end, -1 on an error.
    int DecodeFrame();

    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int stream_ = -1;
    int rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    int bitRate_ = 0;
    int64_t totalFrames_ = 0;
    bool draining_ = false;               // the demuxer is done; the decoder is being emptied
    int64_t next_ = 0;                    // file frame of the next decoded sample
    int64_t skipTo_ = -1;                 // after a seek: samples before this frame are dropped
    std::vector<const uint8_t*> planes_;  // the block's planes, past the samples a seek drops
};

}  // namespace vyx::platform::audiofile
