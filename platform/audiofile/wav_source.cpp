/*
 * Parses a RIFF/WAVE header and then hands out the samples in blocks of interleaved frames.
 * Opening walks the chunks up to the data chunk, checks the layout, sizes both buffers and seeks
 * to frame 0, so a source that was returned is ready to read. Reading goes on from wherever the
 * last read or seek left the stream, and position_ moves along with it. A block points into the
 * source's own buffer, so its samples last only until the next read.
 */
#include "platform/audiofile/wav_source.h"

#include <algorithm>
#include <cstring>
#include <span>

namespace vyx::platform::audiofile {
namespace {

constexpr int kFormatPcm = 1;
constexpr int kFormatFloat = 3;
constexpr int kFormatExtensible = 0xFFFE;
constexpr int kMaxChannels = 8;
constexpr int kMaxRate = 384000;  // Hz

// The top byte is widened to unsigned first, since a byte of 0x80 or more shifted by 24 would not
// fit a signed int. Bytes 44 AC 00 00 give 0xAC44, or 44100.
uint32_t Le32(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t Le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool ReadExact(FILE* f, void* dst, size_t n) {
    return std::fread(dst, 1, n, f) == n;
}

}  // namespace

std::unique_ptr<WavSource> WavSource::Open(FILE* file) {
    if (!file) return nullptr;
    // From here the source owns the stream, so a header that is refused below also closes the
    // file.
    std::unique_ptr<WavSource> s(new WavSource(file));
    if (!s->ReadHeader()) return nullptr;
    return s;
}

WavSource::~WavSource() {
    if (file_) std::fclose(file_);
}

bool WavSource::ReadHeader() {
    uint8_t riff[12];
    if (!ReadExact(file_, riff, sizeof riff)) return false;
    if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return false;
    // The file's length bounds the chunk walk and the data size; the stream then returns to byte
    // 12, where the first chunk header starts.
    if (std::fseek(file_, 0, SEEK_END) != 0) return false;
    const long fileSize = std::ftell(file_);
    if (fileSize < 0 || std::fseek(file_, 12, SEEK_SET) != 0) return false;

    bool haveFormat = false;
    int tag = 0;
    for (;;) {
        uint8_t head[8];
        if (!ReadExact(file_, head, sizeof head)) return false;  // no data chunk
        const uint32_t size = Le32(head + 4);
        const long body = std::ftell(file_);
        if (std::memcmp(head, "fmt ", 4) == 0) {
            uint8_t fmt[40] = {};
            if (size < 16) return false;
            // At most 40 bytes are read; the seek at the loop's end starts from body, so it passes
            // over any remainder of a longer chunk.
            const size_t n = std::min<size_t>(size, sizeof fmt);
            if (!ReadExact(file_, fmt, n)) return false;
            tag = Le16(fmt);
            channels_ = Le16(fmt + 2);
            // Clamped to one above the limit so that a huge value cannot turn negative as an int:
            // 0xFFFFFFFF becomes 384001, which the range check below refuses.
            rate_ = static_cast<int>(std::min<uint32_t>(Le32(fmt + 4), kMaxRate + 1));
            blockAlign_ = Le16(fmt + 12);
            bits_ = Le16(fmt + 14);
            if (tag == kFormatExtensible) {
                if (n < 26) return false;
                tag = Le16(fmt + 24);  // the sub-format's leading two bytes carry the plain format tag
            }
            haveFormat = true;
        } else if (std::memcmp(head, "data", 4) == 0) {
            if (!haveFormat) return false;
            dataOffset_ = body;
            break;
        }
        // Chunks are padded to an even length.
        const long next = body + static_cast<long>(size) + (size & 1);
        // A seek past the end can succeed, hence the comparison with the file's length. A chunk of
        // 5 bytes with its body at 100 leads to 106.
        if (next > fileSize || std::fseek(file_, next, SEEK_SET) != 0) return false;
    }

    if (channels_ < 1 || channels_ > kMaxChannels || rate_ < 1 || rate_ > kMaxRate) return false;
    if (tag == kFormatPcm) {
        if (bits_ != 8 && bits_ != 16 && bits_ != 24 && bits_ != 32) return false;
    } else if (tag == kFormatFloat) {
        if (bits_ != 32) return false;
        float_ = true;
    } else {
        return false;
    }
    // 16-bit stereo must give 2 * 16 / 8 = 4. This also keeps the divisor below from being zero
    // and makes the copies in Next fit their buffers.
    if (blockAlign_ != channels_ * bits_ / 8) return false;

    // A data size past the end of the file (a file still being written, or a streamed header with
    // a placeholder size) counts up to the end.
    uint8_t sizeBytes[4];
    // The chunk's size field is the four bytes just ahead of its data.
    if (std::fseek(file_, dataOffset_ - 4, SEEK_SET) != 0 || !ReadExact(file_, sizeBytes, 4)) return false;
    const int64_t declared = Le32(sizeBytes);
    const int64_t available = fileSize - dataOffset_;
    // The division drops an incomplete last frame: 1002 bytes at 4 per frame count as 250 frames.
    totalFrames_ = std::min(declared, available) / blockAlign_;
    raw_.resize(static_cast<size_t>(kBlockFrames) * blockAlign_);
    // 24-bit samples grow from 3 to 4 bytes, so 24-bit stereo needs 24576 bytes in raw_ and 32768
    // here.
    out_.resize(static_cast<size_t>(kBlockFrames) * channels_ * (float_ || bits_ > 16 ? 4 : 2));
    return Seek(0);
}

int WavSource::Next(SourceBlock& block) {
    const int64_t left = totalFrames_ - position_;
    if (left <= 0) return 0;
    const int want = static_cast<int>(std::min<int64_t>(left, kBlockFrames));
    // With a frame as the element size, fread counts whole frames only, and a short read yields a
    // smaller block.
    const size_t got = std::fread(raw_.data(), blockAlign_, want, file_);
    if (got == 0) return std::ferror(file_) ? -1 : 0;
    const int frames = static_cast<int>(got);
    const size_t samples = static_cast<size_t>(frames) * channels_;
    const uint8_t* in = raw_.data();
    AVSampleFormat format = AV_SAMPLE_FMT_S16;
    // Float also has 32 bits, so it is given -32 to miss the integer case and reach the default.
    switch (float_ ? -32 : bits_) {
        case 8:
            format = AV_SAMPLE_FMT_U8;
            std::memcpy(out_.data(), in, samples);
            break;
        case 16:
            std::memcpy(out_.data(), in, samples * 2);
            break;
        case 24: {
            // Widened into the top three bytes of a 32-bit sample.
            format = AV_SAMPLE_FMT_S32;
            auto* dst = out_.data();
            for (size_t i = 0; i < samples; ++i, in += 3, dst += 4) {
                // File bytes 01 02 03 become 00 01 02 03: the sign stays in the top byte and the
                // value is scaled by 256.
                dst[0] = 0;
                dst[1] = in[0];
                dst[2] = in[1];
                dst[3] = in[2];
            }
            break;
        }
        case 32:
            format = AV_SAMPLE_FMT_S32;
            std::memcpy(out_.data(), in, samples * 4);
            break;
        default:
            format = AV_SAMPLE_FMT_FLT;
            std::memcpy(out_.data(), in, samples * 4);
            break;
    }
    position_ += frames;
    plane_ = out_.data();
    block.planes = &plane_;
    block.frames = frames;
    block.format = format;
    block.rate = rate_;
    block.channels = channels_;
    return 1;
}

bool WavSource::Seek(int64_t frame) {
    // The frame just past the last is accepted; Next then reports the end.
    if (frame < 0 || frame > totalFrames_) return false;
    if (std::fseek(file_, dataOffset_ + static_cast<long>(frame * blockAlign_), SEEK_SET) != 0) return false;
    position_ = frame;
    return true;
}

}  // namespace vyx::platform::audiofile
