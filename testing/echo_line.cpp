/*
 * Reads the loudspeaker's monitor block by block and writes it back out, scaled and mixed with
 * queued talker samples, on the PulseAudio loop's own thread. The constructor loads the sinks,
 * then Connect starts that thread and waits until the context and both streams are ready. From
 * then on OnRead drives the work: Echo fills echo_, a single write passes it to out_, and
 * NoteTalkerHeard estimates when the talker becomes audible. The test's thread meets the loop
 * thread only under lock_, while read_, clock_ and echo_ are used by the loop thread alone and go
 * unguarded. A failed start leaves its reason in error_, and the destructor releases whatever had
 * been built.
 */
#include "testing/echo_line.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/audio/pulse_loop_lock.h"
#include "testing/thread_priority.h"
#include "testing/wav_file.h"

namespace vyx::testing {

namespace {

// System clock rather than a steady one, because NoteTalkerHeard subtracts PulseAudio's timing
// timestamps, which are wall-clock times, from this value.
double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

constexpr int kFragmentMs = 5;  // the monitor's blocks
constexpr int kMicSeconds = 60;  // the microphone's recording, held without growing

}  // namespace

// gainDb is an amplitude gain, so -20 dB gives a factor of 0.1.
EchoLine::EchoLine(const PulseDaemon& daemon, const std::string& monitor, int delayMs, double gainDb, int rate)
    : server_(daemon.Server()),
      monitor_(monitor),
      rate_(rate),
      delayMs_(delayMs),
      gain_(static_cast<float>(std::pow(10.0, gainDb / 20.0))) {
    // The order matters: the remapped source needs the sink's monitor to exist, and the default
    // can only name a source already loaded. The first command that fails stops the chain.
    if (daemon.Control({"load-module", "module-null-sink", "sink_name=vyx_echo",
                        "rate=" + std::to_string(rate), "channels=1"}) != 0 ||
        daemon.Control({"load-module", "module-remap-source", "source_name=vyx_echo_mic",
                        "master=vyx_echo.monitor"}) != 0 ||
        daemon.Control({"set-default-source", "vyx_echo_mic"}) != 0) {
        error_ = "the sound server did not take the echo sink";
        // loop_ is still null here, so the destructor has nothing to release.
        return;
    }
    // At 48000 Hz this is 2,880,000 samples. A longer run still records, but push_back then
    // reallocates inside the audio callback while lock_ is held.
    heard_.reserve(static_cast<size_t>(rate) * kMicSeconds);
    echo_.reserve(static_cast<size_t>(rate));
    std::string error;
    if (!Connect(&error)) error_ = "the echo line could not connect: " + error;
}

// Returns false at the first failure without undoing earlier steps; the destructor copes with any
// member that is still null. *error stays empty when the loop or the context could not be created.
bool EchoLine::Connect(std::string* error) {
    loop_ = pa_threaded_mainloop_new();
    if (loop_ == nullptr) return false;
    context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "vyx echo line");
    if (context_ == nullptr) return false;
    pa_context_set_state_callback(context_, &EchoLine::OnContextState, this);
    if (pa_context_connect(context_, server_.c_str(), PA_CONTEXT_NOFLAGS, nullptr) < 0 ||
        pa_threaded_mainloop_start(loop_) < 0) {
        *error = pa_strerror(pa_context_errno(context_));
        return false;
    }
    // Taken only after the loop's thread has started. The state is read under this lock and the
    // wait releases it while sleeping, so a change signalled before the first check is not missed.
    platform::audio::PulseLoopLock lock(loop_);
    pa_context_state_t state;
    while ((state = pa_context_get_state(context_)) != PA_CONTEXT_READY && PA_CONTEXT_IS_GOOD(state))
        pa_threaded_mainloop_wait(loop_);
    if (state != PA_CONTEXT_READY) {
        *error = pa_strerror(pa_context_errno(context_));
        return false;
    }
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate_), 1};
    // Two bytes a sample: 48000 Hz gives 96 bytes per ms, hence 480-byte record fragments and a
    // playback target of 1920 bytes, or 20 ms.
    const uint32_t bytesPerMs = static_cast<uint32_t>(rate_) * 2 / 1000;
    in_ = pa_stream_new(context_, "loudspeaker", &spec, nullptr);
    out_ = pa_stream_new(context_, "echo", &spec, nullptr);
    if (in_ == nullptr || out_ == nullptr) {
        *error = pa_strerror(pa_context_errno(context_));
        return false;
    }
    for (pa_stream* stream : {in_, out_}) pa_stream_set_state_callback(stream, &EchoLine::OnStreamState, this);
    pa_stream_set_read_callback(in_, &EchoLine::OnRead, this);
    pa_stream_set_underflow_callback(out_, &EchoLine::OnUnderflow, this);
    pa_buffer_attr inAttr{};
    inAttr.maxlength = static_cast<uint32_t>(-1);
    inAttr.fragsize = bytesPerMs * kFragmentMs;
    // The echo stream plays from its first block on without ever waiting to fill again (prebuf 0):
    // the server keeps its timeline through an underflow. It holds the delay and what is in transit;
    // the small target keeps the echo sink's own latency, and so its wake-ups, short.
    pa_buffer_attr outAttr{};
    outAttr.maxlength = static_cast<uint32_t>(-1);
    outAttr.tlength = bytesPerMs * 4 * kFragmentMs;
    outAttr.prebuf = 0;
    outAttr.minreq = bytesPerMs * kFragmentMs;
    // The echo stream's timing tells when the echo sink takes a sample written (its monitor, the
    // microphone, hears it then).
    const auto outFlags = static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_AUTO_TIMING_UPDATE);
    // Both calls only begin connecting; the loop below waits for the outcome. The playback stream
    // starts corked so that nothing plays before OnRead has written the delay's silence.
    if (pa_stream_connect_record(in_, monitor_.c_str(), &inAttr, PA_STREAM_ADJUST_LATENCY) < 0 ||
        pa_stream_connect_playback(out_, "vyx_echo", &outAttr, outFlags, nullptr, nullptr) < 0) {
        *error = pa_strerror(pa_context_errno(context_));
        return false;
    }
    // Waiting for one stream after the other is enough: if the second became ready meanwhile, its
    // first check passes without a wait.
    for (pa_stream* stream : {in_, out_}) {
        pa_stream_state_t s;
        while ((s = pa_stream_get_state(stream)) != PA_STREAM_READY && PA_STREAM_IS_GOOD(s))
            pa_threaded_mainloop_wait(loop_);
        if (s != PA_STREAM_READY) {
            *error = pa_strerror(pa_context_errno(context_));
            return false;
        }
    }
    return true;
}

EchoLine::~EchoLine() {
    if (loop_ == nullptr) return;
    {
        // Callbacks are cleared before each disconnect, since disconnecting changes the state and
        // would otherwise call back into an object being destroyed. Streams go before the context
        // they belong to.
        platform::audio::PulseLoopLock lock(loop_);
        for (pa_stream** stream : {&in_, &out_}) {
            if (*stream == nullptr) continue;
            pa_stream_set_read_callback(*stream, nullptr, nullptr);
            pa_stream_set_underflow_callback(*stream, nullptr, nullptr);
            pa_stream_set_state_callback(*stream, nullptr, nullptr);
            pa_stream_disconnect(*stream);
            pa_stream_unref(*stream);
            *stream = nullptr;
        }
        if (context_ != nullptr) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
            context_ = nullptr;
        }
    }
    // Must come after the lock's scope has ended: stopping joins the loop's thread, which needs
    // that lock to finish.
    pa_threaded_mainloop_stop(loop_);
    pa_threaded_mainloop_free(loop_);
}

// Runs on the loop's thread and wakes the wait in Connect, which then checks the state again for
// itself.
void EchoLine::OnContextState(pa_context*, void* self) {
    pa_threaded_mainloop_signal(static_cast<EchoLine*>(self)->loop_, 0);
}

void EchoLine::OnStreamState(pa_stream*, void* self) {
    pa_threaded_mainloop_signal(static_cast<EchoLine*>(self)->loop_, 0);
}

void EchoLine::OnSuccess(pa_stream*, int, void*) {}

void EchoLine::OnUnderflow(pa_stream*, void* self) {
    auto* line = static_cast<EchoLine*>(self);
    std::lock_guard<std::mutex> guard(line->lock_);
    ++line->stats_.underflows;
    line->stats_.lastUnderflowMs = WallMs();
}

// Runs on the loop's thread. It must not hold lock_ when calling Echo or NoteTalkerHeard, because
// each takes that non-recursive mutex itself.
void EchoLine::OnRead(pa_stream* stream, size_t, void* self) {
    auto* line = static_cast<EchoLine*>(self);
    // Tried here because the priority belongs to the calling thread, and this callback is where
    // the line's code runs on the loop's thread; one attempt is made, whatever its result.
    if (!line->priorityTried_) {
        line->priorityTried_ = true;
        const bool realtime = RaiseThreadPriority();
        std::lock_guard<std::mutex> guard(line->lock_);
        line->stats_.realtime = realtime;
    }
    line->echo_.clear();
    const bool first = !line->started_;
    if (first) {
        // The delay, as silence ahead of the first echo: from here on loudspeaker sample k has its
        // echo at place k + delay of the stream.
        line->echo_.assign(static_cast<size_t>(std::lround(line->delayMs_ * line->rate_ / 1000.0)), 0);
        line->started_ = true;
    }
    const void* data = nullptr;
    size_t bytes = 0;
    // A peek can give null data with a nonzero size, which is a hole: it still goes through Echo,
    // so the sample count stays right, and must be dropped like data. Zero bytes means an empty
    // buffer, which must not be dropped.
    while (pa_stream_readable_size(stream) > 0 && pa_stream_peek(stream, &data, &bytes) == 0 && bytes > 0) {
        line->Echo(static_cast<const int16_t*>(data), bytes / sizeof(int16_t));
        pa_stream_drop(stream);
    }
    // A relative seek of 0 appends at the stream's write index, so successive blocks lie end to
    // end.
    if (!line->echo_.empty() && pa_stream_write(line->out_, line->echo_.data(), line->echo_.size() * sizeof(int16_t),
                                                nullptr, 0, PA_SEEK_RELATIVE) < 0) {
        std::lock_guard<std::mutex> guard(line->lock_);
        ++line->stats_.failures;
    } else if (line->talkerInBlock_ >= 0) {
        line->NoteTalkerHeard(static_cast<long>(line->echo_.size()) - line->talkerInBlock_);
        line->talkerInBlock_ = -1;
    }
    // Uncorked only after the first write, so playback begins with the delay's silence. Releasing
    // the operation handle does not cancel the request.
    if (first) {
        if (pa_operation* op = pa_stream_cork(line->out_, 0, &EchoLine::OnSuccess, line)) pa_operation_unref(op);
    }
}

void EchoLine::Echo(const int16_t* spoken, size_t count) {
    const double msPerSample = 1000.0 / rate_;
    read_ += static_cast<long>(count);
    // Estimates when loudspeaker sample 0 was due, taking the block's last sample as just arrived.
    // At 48000 Hz, 240 samples read at 1005 ms give 1000; 480 read at 1012 give 1002, so that
    // block is 2 ms late.
    const double arrival = WallMs() - static_cast<double>(read_) * msPerSample;
    // The smallest estimate wins, as lateness can only raise it. Lowering clock_ before latestMs
    // is computed keeps the lateness from going negative; startMs_ can therefore still move
    // earlier during a run.
    if (clock_ == 0 || arrival < clock_) clock_ = arrival;
    std::lock_guard<std::mutex> guard(lock_);
    ++stats_.blocks;
    stats_.latestMs = std::max(stats_.latestMs, arrival - clock_);
    startMs_ = clock_ + delayMs_;
    for (size_t i = 0; i < count; ++i) {
        int talker = 0;
        // One talker sample is used per loudspeaker sample, so queued speech advances only as
        // monitor blocks arrive. Its start is noted once, for the first sample ever queued; later
        // calls to Say do not move it.
        if (!queued_.empty()) {
            if (talkerStart_ < 0) {
                talkerStart_ = static_cast<long>(heard_.size());
                talkerInBlock_ = static_cast<long>(echo_.size());
            }
            talker = queued_.front();
            queued_.pop_front();
        }
        // A hole in the monitor (no data) is silence from the loudspeaker.
        const float loudspeaker = spoken != nullptr ? static_cast<float>(spoken[i]) : 0.0f;
        const float mixed = gain_ * loudspeaker + static_cast<float>(talker);
        // Rounded and limited to the 16-bit range, so a loud sum saturates instead of wrapping to
        // the opposite sign.
        const auto sample = static_cast<int16_t>(std::clamp(std::lrint(mixed), -32768L, 32767L));
        echo_.push_back(sample);
        heard_.push_back(sample);
    }
}

void EchoLine::Say(std::span<const int16_t> samples) {
    std::lock_guard<std::mutex> guard(lock_);
    queued_.insert(queued_.end(), samples.begin(), samples.end());
}

EchoLine::Stats EchoLine::GetStats() {
    std::lock_guard<std::mutex> guard(lock_);
    return stats_;
}

double EchoLine::StartMs() {
    std::lock_guard<std::mutex> guard(lock_);
    return startMs_;
}

void EchoLine::NoteTalkerHeard(long beforeEnd) {
    // The sample lies beforeEnd samples before the stream's write index. The sink has taken the
    // stream up to its read index, as the last timing update saw it, and takes rate samples a second
    // from then on.
    const pa_timing_info* timing = pa_stream_get_timing_info(out_);
    const double now = WallMs();
    double heardMs = now;
    // Without usable timing the estimate falls back to now.
    if (timing != nullptr && !timing->read_index_corrupt && !timing->write_index_corrupt) {
        const double updatedMs =
            static_cast<double>(timing->timestamp.tv_sec) * 1000.0 + timing->timestamp.tv_usec / 1000.0;
        const double taken = static_cast<double>(timing->read_index) / sizeof(int16_t) +
                             std::max(0.0, now - updatedMs) * rate_ / 1000.0;
        // Example at 48000 Hz: write index 9600 bytes and beforeEnd 240 put the sample at 4560;
        // read index 1920 bytes, updated 10 ms ago, means 1440 taken; the remaining 3120 samples
        // last 65 ms.
        const double position = static_cast<double>(timing->write_index) / sizeof(int16_t) - beforeEnd;
        heardMs = std::max(now, now + (position - taken) * 1000.0 / rate_);
    }
    std::lock_guard<std::mutex> guard(lock_);
    talkerHeardMs_ = heardMs;
    stats_.talkerHeldMs = heardMs - (startMs_ + 1000.0 * static_cast<double>(talkerStart_) / rate_);
}

double EchoLine::TalkerStartMs() {
    std::lock_guard<std::mutex> guard(lock_);
    return talkerHeardMs_;
}

// Holds lock_ for the whole file write, so Echo, and with it the loop's thread, waits until the
// file is done.
bool EchoLine::WriteMicrophone(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return WriteWav(path, rate_, 1, heard_);
}

}  // namespace vyx::testing
