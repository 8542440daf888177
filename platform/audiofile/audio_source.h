#pragma once
// A decoded stream in the file's own rate and channel count, read block by block.
#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

namespace vyx::platform::audiofile {

// One block of decoded samples as a source hands it out; valid until the next call on the source.
struct SourceBlock {
    const uint8_t* const* planes = nullptr;  // one plane (interleaved) or one per channel (planar)
    int frames = 0;                          // sample frames in the block
    AVSampleFormat format = AV_SAMPLE_FMT_NONE;
    int rate = 0;      // Hz
    int channels = 0;  // channels in the block
};

class AudioSource {
public:
    virtual ~AudioSource() = default;
    virtual int Rate() const = 0;             // the file's sample rate, Hz
    virtual int Channels() const = 0;         // the file's channel count
    virtual int Bits() const = 0;             // bits per sample of the file (0 for compressed data)
    virtual int64_t TotalFrames() const = 0;  // length in frames at the file's rate
    virtual int BitRate() const = 0;          // bits per second, 0 when unknown
    // Decodes the next block; 1 with a block, 0 at the end of the stream, -1 on a read error.
    virtual int Next(SourceBlock& block) = 0;
    // Moves to a frame of the file's rate (0..TotalFrames); false when the stream cannot move there.
    virtual bool Seek(int64_t frame) = 0;
};

}  // namespace vyx::platform::audiofile
