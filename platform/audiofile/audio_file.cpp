/*
 * Pulls decoded blocks from a source, converts them to 16-bit stereo and hands them out in
 * whatever sizes the caller asks for. Open picks the source by the file's first bytes; Read drains
 * pending_ and, when it is empty, fetches a block through Convert, which has Configure build the
 * resampler on demand. At the end of the stream the resampler is flushed once. Seek discards
 * converted audio and restarts the position count that Tell uses.
 */
#include "platform/audiofile/audio_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include "platform/audiofile/av_source.h"
#include "platform/audiofile/wav_source.h"

namespace vyx::platform::audiofile {
namespace {

// Looks at the content, not the extension: "RIFF", four bytes of size, then "WAVE". A file that
// cannot be opened or is shorter than 12 bytes counts as not WAVE and goes to the other source.
bool IsWave(const char* path) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    uint8_t head[12];
    const bool wave = std::fread(head, 1, sizeof head, f) == sizeof head &&
                      std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "WAVE", 4) == 0;
    std::fclose(f);
    return wave;
}

}  // namespace

AudioFile::~AudioFile() {
    Close();
}

int AudioFile::Open(const char* path, int clientRate) {
    Close();
    if (!path) return -1;
    if (clientRate < 8000 || clientRate > 192000) return -2;
    // WAVE files are ours alone: one our reader refuses is refused.
    if (IsWave(path)) {
        source_ = WavSource::Open(std::fopen(path, "rb"));
    } else {
        source_ = AvSource::Open(path);
    }
    if (!source_) return -2;
    clientRate_ = clientRate;
    // No converter is built here; the first block read decides its input format.
    ResetConversion();
    return 0;
}

void AudioFile::Close() {
    swr_free(&swr_);
    source_.reset();
    clientRate_ = 0;
    pending_.clear();
    pendingRead_ = 0;
    seekBase_ = delivered_ = 0;
    ended_ = false;
}

StreamFormat AudioFile::FileFormat() const {
    if (!source_) return {};
    return {source_->Rate(), source_->Channels(), source_->Bits()};
}

StreamFormat AudioFile::ClientFormat() const {
    if (!source_) return {};
    return {clientRate_, kClientChannels, 16};
}

int64_t AudioFile::TotalFrames() const {
    return source_ ? source_->TotalFrames() : 0;
}

int AudioFile::BitRate() const {
    return source_ ? source_->BitRate() : 0;
}

void AudioFile::ResetConversion() {
    swr_free(&swr_);
    swrFormat_ = AV_SAMPLE_FMT_NONE;
    swrRate_ = swrChannels_ = 0;
    pending_.clear();
    pendingRead_ = 0;
    ended_ = false;
}

bool AudioFile::Configure(const SourceBlock& block) {
    // Compared for each block, because a stream may change its format, rate or channel count on
    // the way.
    if (swr_ && block.format == swrFormat_ && block.rate == swrRate_ && block.channels == swrChannels_)
        return true;
    swr_free(&swr_);
    AVChannelLayout in{};
    // The speaker layout is derived from the channel count alone, for example two channels as left
    // and right.
    av_channel_layout_default(&in, block.channels);
    AVChannelLayout out = AV_CHANNEL_LAYOUT_STEREO;
    const int r = swr_alloc_set_opts2(&swr_, &out, AV_SAMPLE_FMT_S16, clientRate_, &in, block.format,
                                      block.rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (r < 0 || !swr_) return false;
    if (block.channels == 1) {
        // A mono file plays at full level on both sides.
        const double matrix[2] = {1.0, 1.0};
        // The matrix has to be set between allocation and swr_init. Each output side takes the
        // single input times 1.0, so 12000 stays 12000.
        if (swr_set_matrix(swr_, matrix, 1) < 0) return false;
    }
    if (swr_init(swr_) < 0) return false;
    swrFormat_ = block.format;
    swrRate_ = block.rate;
    swrChannels_ = block.channels;
    return true;
}

bool AudioFile::Convert(const SourceBlock& block) {
    if (!Configure(block)) return false;
    // An upper bound that includes samples held inside the resampler. pending_ grows to this size,
    // then shrinks to what was really written.
    const int room = swr_get_out_samples(swr_, block.frames);
    if (room < 0) return false;
    const size_t used = pending_.size();
    pending_.resize(used + static_cast<size_t>(room) * kClientChannels);
    uint8_t* out = reinterpret_cast<uint8_t*>(pending_.data() + used);
    const int got = swr_convert(swr_, &out, room, const_cast<const uint8_t**>(block.planes), block.frames);
    if (got < 0) return false;
    pending_.resize(used + static_cast<size_t>(got) * kClientChannels);
    return true;
}

int AudioFile::Read(int16_t* dst, int frames) {
    // Without an open file the answer is -1; with one, a null buffer or a count of zero or less
    // gives 0.
    if (!source_ || !dst || frames <= 0) return source_ ? 0 : -1;
    int done = 0;
    while (done < frames) {
        // pendingRead_ counts samples, not frames, hence the division by two.
        const size_t available = (pending_.size() - pendingRead_) / kClientChannels;
        if (available > 0) {
            const int n = static_cast<int>(std::min<size_t>(available, frames - done));
            std::copy_n(pending_.data() + pendingRead_, static_cast<size_t>(n) * kClientChannels,
                        dst + static_cast<size_t>(done) * kClientChannels);
            pendingRead_ += static_cast<size_t>(n) * kClientChannels;
            done += n;
            continue;
        }
        pending_.clear();
        pendingRead_ = 0;
        // Tested only after pending_ has run dry, so the flushed tail is delivered before the end
        // is reported.
        if (ended_) break;
        SourceBlock block;
        const int r = source_->Next(block);
        if (r < 0) {
            // An error after some frames were copied yields the short count, so those frames are
            // not lost.
            if (done == 0) return -1;
            break;
        }
        if (r == 0) {
            // Empty the converter's history into the output once.
            ended_ = true;
            // There is no converter when no block came since opening or seeking, for example after
            // a seek to the very end.
            if (swr_) {
                const int room = swr_get_out_samples(swr_, 0);
                if (room > 0) {
                    pending_.resize(static_cast<size_t>(room) * kClientChannels);
                    uint8_t* out = reinterpret_cast<uint8_t*>(pending_.data());
                    // Null input makes the resampler release its delayed samples. A failure here
                    // counts as an empty tail.
                    const int got = swr_convert(swr_, &out, room, nullptr, 0);
                    pending_.resize(static_cast<size_t>(std::max(got, 0)) * kClientChannels);
                }
            }
            continue;
        }
        if (!Convert(block)) {
            if (done == 0) return -1;
            break;
        }
    }
    delivered_ += done;
    return done;
}

bool AudioFile::Seek(int64_t frame) {
    // The source moves first; if it refuses, converted samples and position stay as they were.
    if (!source_ || !source_->Seek(frame)) return false;
    ResetConversion();
    seekBase_ = frame;
    delivered_ = 0;
    return true;
}

int64_t AudioFile::Tell() const {
    if (!source_ || clientRate_ == 0) return 0;
    // Scales the total since the last seek, so rounding doesn't add up over reads. In a 44100 Hz
    // file read at 48000, 4800 delivered frames advance the position by 4800 * 44100 / 48000 =
    // 4410.
    return seekBase_ + delivered_ * source_->Rate() / clientRate_;
}

}  // namespace vyx::platform::audiofile
