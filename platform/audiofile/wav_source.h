#pragma once
// Reader of RIFF/WAVE files holding integer PCM (8, 16, 24 or 32 bits) or 32-bit float samples.
#include <cstdio>
#include <memory>
#include <vector>

#include "platform/audiofile/audio_source.h"

namespace vyx::platform::audiofile {

class WavSource : public AudioSource {
public:
    // Takes the stream (closed with the source) and reads the header; null when the stream is not a
    // WAVE file this reader understands.
    static std::unique_ptr<WavSource> Open(FILE* file);
    ~WavSource() override;

    int Rate() const override { return rate_; }
    int Channels() const override { return channels_; }
    int Bits() const override { return bits_; }
    int64_t TotalFrames() const override { return totalFrames_; }
    int BitRate() const override { return rate_ * channels_ * bits_; }
    int Next(SourceBlock& block) override;
    bool Seek(int64_t frame) override;

private:
    explicit WavSource(FILE* file) : file_(file) {}
    bool ReadHeader();

    static constexpr int kBlockFrames = 4096;  // frames read from the file per block

    FILE* file_;
    int rate_ = 0;
    int channels_ = 0;
    int bits_ = 0;
    bool float_ = false;
    int blockAlign_ = 0;        // bytes per frame
    long dataOffset_ = 0;       // bytes from the start of the file
    int64_t totalFrames_ = 0;   // frames in the data chunk (or up to the end of the file)
    int64_t position_ = 0;      // next frame to read
    std::vector<uint8_t> raw_;  // bytes as read from the file
    std::vector<uint8_t> out_;  // the block handed out
    const uint8_t* plane_ = nullptr;
};

}  // namespace vyx::platform::audiofile
