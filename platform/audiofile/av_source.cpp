/*
 * Decodes the best audio stream of a file with libavformat and libavcodec and hands out its frames
 * uncopied. Open sets up demuxer and decoder and works out rate and length; Next asks DecodeFrame
 * for a frame and trims it after a seek. Seek only moves the demuxer to a point near the target
 * and leaves the exact cut to the following Next calls through skipTo_ and next_.
 */
#include "platform/audiofile/av_source.h"

#include <algorithm>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace vyx::platform::audiofile {

std::unique_ptr<AvSource> AvSource::Open(const char* path) {
    static std::once_flag quiet;
    // The log level applies to the whole process, so it is set just once.
    std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
    std::unique_ptr<AvSource> s(new AvSource());
    // From here on an early return destroys s, and the destructor frees whatever was already set
    // up.
    if (avformat_open_input(&s->format_, path, nullptr, nullptr) < 0) return nullptr;
    if (avformat_find_stream_info(s->format_, nullptr) < 0) return nullptr;
    const AVCodec* codec = nullptr;
    s->stream_ = av_find_best_stream(s->format_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (s->stream_ < 0 || !codec) return nullptr;
    AVStream* st = s->format_->streams[s->stream_];
    s->codec_ = avcodec_alloc_context3(codec);
    if (!s->codec_ || avcodec_parameters_to_context(s->codec_, st->codecpar) < 0) return nullptr;
    if (avcodec_open2(s->codec_, codec, nullptr) < 0) return nullptr;
    s->frame_ = av_frame_alloc();
    s->packet_ = av_packet_alloc();
    if (!s->frame_ || !s->packet_) return nullptr;
    s->rate_ = s->codec_->sample_rate;
    s->channels_ = s->codec_->ch_layout.nb_channels;
    if (s->rate_ <= 0 || s->channels_ <= 0) return nullptr;
    s->bits_ = st->codecpar->bits_per_raw_sample;
    // The stream's own bit rate is preferred; the container's, which can include other streams, is
    // the substitute.
    const int64_t bitRate = st->codecpar->bit_rate > 0 ? st->codecpar->bit_rate : s->format_->bit_rate;
    s->bitRate_ = static_cast<int>(std::clamp<int64_t>(bitRate, 0, INT32_MAX));
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        // Converts from stream ticks to frames: 90000 ticks of 1/90000 s at 48000 Hz are 48000
        // frames.
        s->totalFrames_ = av_rescale_q(st->duration, st->time_base, AVRational{1, s->rate_});
    } else if (s->format_->duration != AV_NOPTS_VALUE && s->format_->duration > 0) {
        // The container's duration is in microseconds: 2500000 at 44100 Hz gives 110250 frames.
        s->totalFrames_ = av_rescale(s->format_->duration, s->rate_, AV_TIME_BASE);
    }
    return s;
}

AvSource::~AvSource() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&codec_);
    avformat_close_input(&format_);
}

int AvSource::DecodeFrame() {
    for (;;) {
        // The decoder is asked first and fed only when it wants more, since one packet can yield
        // several frames.
        const int r = avcodec_receive_frame(codec_, frame_);
        if (r == 0) return 1;
        if (r == AVERROR_EOF) return 0;
        if (r != AVERROR(EAGAIN)) return -1;
        if (draining_) return 0;
        const int read = av_read_frame(format_, packet_);
        if (read < 0) {
            draining_ = true;
            // Only an I/O error is reported; other read failures are treated as the end of the
            // stream.
            if (read != AVERROR_EOF && format_->pb && format_->pb->error) return -1;
            // The null packet makes the decoder give up the frames it still holds back.
            avcodec_send_packet(codec_, nullptr);
            continue;
        }
        // Packets of other streams, such as a cover picture, are read past and released below.
        if (packet_->stream_index == stream_) {
            // A damaged packet is dropped; decoding goes on with the next one.
            avcodec_send_packet(codec_, packet_);
        }
        av_packet_unref(packet_);
    }
}

int AvSource::Next(SourceBlock& block) {
    for (;;) {
        const int r = DecodeFrame();
        if (r <= 0) return r;
        const AVStream* st = format_->streams[stream_];
        // Timestamps set the position only while a seek is pending; afterwards it advances by
        // counting samples.
        if (frame_->best_effort_timestamp != AV_NOPTS_VALUE && skipTo_ >= 0) {
            next_ = av_rescale_q(frame_->best_effort_timestamp, st->time_base, AVRational{1, rate_});
        }
        const int64_t first = next_;
        next_ += frame_->nb_samples;
        int skip = 0;
        if (skipTo_ >= 0) {
            // Frames that end at or before the target are dropped whole. With target 22050, a
            // 1024-sample frame starting at 21504 ends at 22528, so 546 samples are skipped and
            // 478 delivered.
            if (next_ <= skipTo_) continue;
            skip = static_cast<int>(std::max<int64_t>(0, skipTo_ - first));
            skipTo_ = -1;
        }
        const int frames = frame_->nb_samples - skip;
        if (frames <= 0) continue;
        const AVSampleFormat fmt = static_cast<AVSampleFormat>(frame_->format);
        const int channels = frame_->ch_layout.nb_channels;
        const int bytes = av_get_bytes_per_sample(fmt);
        const bool planar = av_sample_fmt_is_planar(fmt);
        const int planes = planar ? channels : 1;
        if (bytes <= 0) return -1;
        planes_.resize(planes);
        for (int i = 0; i < planes; ++i) {
            // A planar plane holds one channel and an interleaved one all of them, so 546 skipped
            // 16-bit stereo frames are 1092 bytes per plane or 2184 bytes in one.
            planes_[i] =
                frame_->extended_data[i] + static_cast<size_t>(skip) * bytes * (planar ? 1 : channels);
        }
        // The pointers lead into planes_ and frame_, which the next call reuses, so the block must
        // be consumed before that.
        block.planes = planes_.data();
        block.frames = frames;
        block.format = fmt;
        block.rate = frame_->sample_rate;
        block.channels = channels;
        return 1;
    }
}

bool AvSource::Seek(int64_t frame) {
    // With no known length there is no upper limit to check against.
    if (frame < 0 || (totalFrames_ > 0 && frame > totalFrames_)) return false;
    const AVStream* st = format_->streams[stream_];
    const int64_t ts = av_rescale_q(frame, AVRational{1, rate_}, st->time_base);
    // Landing at or before the target is essential: Next can discard surplus audio but cannot go
    // back for what was missed.
    if (av_seek_frame(format_, stream_, ts, AVSEEK_FLAG_BACKWARD) < 0) {
        // Streams without an index (raw ADTS) are decoded again from the start.
        if (avformat_seek_file(format_, stream_, INT64_MIN, 0, 0, 0) < 0 &&
            av_seek_frame(format_, stream_, 0, AVSEEK_FLAG_BYTE) < 0) {
            return false;
        }
    }
    // Drops frames decoded before the jump and lets a decoder that was already drained accept
    // packets again.
    avcodec_flush_buffers(codec_);
    draining_ = false;
    next_ = 0;
    skipTo_ = frame;
    return true;
}

}  // namespace vyx::platform::audiofile
