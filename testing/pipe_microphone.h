#pragma once
// A microphone on a private sound-server daemon that speaks what a test hands it: a pipe source
// ("vyx_mic", made the default source) fed in real time from a thread, with silence between the
// words. Unlike a null sink's monitor, which an idle server renders in blocks of up to two seconds
// (a recorder joining it misses its first second or more), it delivers from the moment a recorder
// starts, as a device does.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "testing/pulse_daemon.h"

namespace vyx::testing {

class PipeMicrophone {
public:
    // Loads the source `name` on `daemon` at 16-bit mono `rate` Hz, makes it the default source and
    // starts feeding it silence. The daemon must outlive this object.
    explicit PipeMicrophone(const PulseDaemon& daemon, int rate = 16000, const std::string& name = "vyx_mic");
    ~PipeMicrophone();
    PipeMicrophone(const PipeMicrophone&) = delete;
    PipeMicrophone& operator=(const PipeMicrophone&) = delete;

    bool Started() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // Queues samples to be spoken after those already queued, at the source's rate in real time.
    void Say(std::span<const int16_t> samples);
    // True once everything queued has gone into the source.
    bool Said();

private:
    void Feed();

    std::string dir_;
    std::string error_;
    int rate_;
    int fd_ = -1;
    std::mutex lock_;
    std::deque<int16_t> queued_;
    std::atomic<bool> stop_{false};
    std::thread feeder_;
};

}  // namespace vyx::testing
