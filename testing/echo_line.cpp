#include "testing/echo_line.h"

#include <pthread.h>
#include <pulse/simple.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>

#include "testing/wav_file.h"

namespace vyx::testing {

namespace {

double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

EchoLine::EchoLine(const PulseDaemon& daemon, const std::string& monitor, int delayMs, double gainDb, int rate)
    : server_(daemon.Server()),
      monitor_(monitor),
      rate_(rate),
      delayMs_(delayMs),
      gain_(static_cast<float>(std::pow(10.0, gainDb / 20.0))) {
    if (daemon.Control({"load-module", "module-null-sink", "sink_name=vyx_echo", "rate=" + std::to_string(rate),
                        "channels=1"}) != 0 ||
        daemon.Control({"set-default-source", "vyx_echo.monitor"}) != 0) {
        error_ = "the sound server did not take the echo sink";
        return;
    }
    reader_ = std::thread([this] { Run(); });
}

EchoLine::~EchoLine() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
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

bool EchoLine::WriteMicrophone(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return WriteWav(path, rate_, 1, heard_);
}

void EchoLine::Run() {
    const size_t block = static_cast<size_t>(rate_) / 200;  // 5 ms
    const pa_sample_spec spec{PA_SAMPLE_S16LE, static_cast<uint32_t>(rate_), 1};
    const uint32_t bytesPerMs = static_cast<uint32_t>(rate_) * 2 / 1000;
    pa_buffer_attr inAttr{};
    inAttr.maxlength = static_cast<uint32_t>(-1);
    inAttr.fragsize = static_cast<uint32_t>(block * sizeof(int16_t));
    // Room for the whole delay and a little more: the echo stream holds about the delay, and the
    // sink's latency follows this target.
    pa_buffer_attr outAttr{};
    outAttr.maxlength = static_cast<uint32_t>(-1);
    outAttr.tlength = bytesPerMs * static_cast<uint32_t>(delayMs_ + 40);
    outAttr.prebuf = 0;
    outAttr.minreq = static_cast<uint32_t>(-1);
    int error = 0;
    pa_simple* in = pa_simple_new(server_.c_str(), "vyx echo line", PA_STREAM_RECORD, monitor_.c_str(),
                                  "loudspeaker", &spec, nullptr, &inAttr, &error);
    pa_simple* out = pa_simple_new(server_.c_str(), "vyx echo line", PA_STREAM_PLAYBACK, "vyx_echo", "echo",
                                   &spec, nullptr, &outAttr, &error);
    if (in == nullptr || out == nullptr) {
        std::lock_guard<std::mutex> guard(lock_);
        ++stats_.failures;
        if (in) pa_simple_free(in);
        if (out) pa_simple_free(out);
        return;
    }
    // The loudspeaker's samples from index `base` on; sample k played at clock + k / rate (wall ms),
    // the clock being the earliest any block arrived (a block can come late, never early).
    std::deque<int16_t> spoken;
    long base = 0, next = 0;  // next: the loudspeaker sample whose echo is written next
    double clock = 0;
    std::vector<int16_t> heard(block), echo;
    const double msPerSample = 1000.0 / rate_;
    const double toleranceMs = 10.0;  // the latency readings' own jitter stays below this
    int off = 0;  // blocks in a row the echo was off its time
    long read = 0;
    while (!stop_) {
        if (pa_simple_read(in, heard.data(), heard.size() * sizeof(int16_t), &error) < 0) {
            std::lock_guard<std::mutex> guard(lock_);
            if (++stats_.failures > 100) break;
            continue;
        }
        const double now = WallMs();
        spoken.insert(spoken.end(), heard.begin(), heard.end());
        read += static_cast<long>(block);
        const double arrival = now - static_cast<double>(read) * msPerSample;
        if (clock == 0 || arrival < clock) clock = arrival;
        // The sample written now is heard after the echo stream's latency: it should be the echo of
        // the loudspeaker sample played the delay before that.
        const pa_usec_t latency = pa_simple_get_latency(out, &error);
        const double heardAt = now + static_cast<double>(latency) / 1000.0;
        const long due = std::lround((heardAt - delayMs_ - clock) / msPerSample);
        echo.clear();
        long corrected = 0;
        // A correction waits for three blocks in a row off their time: one reading off is noise.
        const bool offTime = std::abs(next - due) > std::lround(toleranceMs / msPerSample);
        off = offTime ? off + 1 : 0;
        if (off < 3) {
        } else if (next < due) {
            corrected = due - next;  // late: what missed its time is passed over
            next = due;
        } else {
            corrected = next - due;  // early: silence until its time
            echo.assign(static_cast<size_t>(next - due), 0);
        }
        if (corrected != 0) off = 0;
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++stats_.blocks;
            stats_.latestMs = std::max(stats_.latestMs, arrival - clock);
            if (corrected != 0 && stats_.blocks > 1) {
                ++stats_.corrections;
                stats_.largestErrorMs = std::max(stats_.largestErrorMs, static_cast<double>(corrected) * msPerSample);
                stats_.lastCorrectionMs = now;
            }
            startMs_ = clock + delayMs_;
            const long last = base + static_cast<long>(spoken.size());
            for (long k = std::max(next, base); k < last; ++k) {
                int talker = 0;
                if (!queued_.empty()) {
                    talker = queued_.front();
                    queued_.pop_front();
                }
                const float mixed = gain_ * static_cast<float>(spoken[static_cast<size_t>(k - base)]) +
                                    static_cast<float>(talker);
                const auto sample = static_cast<int16_t>(std::clamp(std::lrint(mixed), -32768L, 32767L));
                echo.push_back(sample);
                if (heard_.size() <= static_cast<size_t>(k)) heard_.resize(static_cast<size_t>(k) + 1, 0);
                heard_[static_cast<size_t>(k)] = sample;
            }
            next = std::max(next, last);
        }
        // The loudspeaker's samples stay only until their echo is written.
        while (base < next && !spoken.empty()) {
            spoken.pop_front();
            ++base;
        }
        if (!echo.empty() && pa_simple_write(out, echo.data(), echo.size() * sizeof(int16_t), &error) < 0) {
            std::lock_guard<std::mutex> guard(lock_);
            ++stats_.failures;
        }
    }
    pa_simple_free(in);
    pa_simple_free(out);
}

}  // namespace vyx::testing
