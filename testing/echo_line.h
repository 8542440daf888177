#pragma once
// An echo path on a private sound-server daemon whose delay holds still: a thread reads the
// loudspeaker sink's monitor and plays it, at a fixed gain, into a second null sink ("vyx_echo")
// whose monitor is made the default source, mixed with what a test hands it as the near-end talker.
// Both sinks run on the machine's clock, so each loudspeaker sample has a time; the line keeps every
// sample's echo at that time plus the delay by watching its own playback latency, passing over what
// arrived too late for its slot and waiting with silence when it is early. A plain loopback between
// two sinks keeps no such account and wandered by up to a second on a loaded machine.
#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "testing/pulse_daemon.h"

namespace vyx::testing {

class EchoLine {
public:
    // Loads the echo sink on daemon (16-bit mono at rate Hz), makes its monitor the default source
    // and starts reading monitor. The daemon must outlive this object.
    EchoLine(const PulseDaemon& daemon, const std::string& monitor, int delayMs, double gainDb, int rate = 48000);
    ~EchoLine();
    EchoLine(const EchoLine&) = delete;
    EchoLine& operator=(const EchoLine&) = delete;

    bool Started() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // Queues the near-end talker's samples, mixed into the microphone after those already queued.
    void Say(std::span<const int16_t> samples);

    // How steadily the echo kept its time. Each loudspeaker block's arrival against the monitor's
    // clock (ms behind the earliest), the corrections of the echo's time (each one a jump of the
    // echo path: samples passed over or silence waited), and the largest error a correction fixed.
    struct Stats {
        long blocks = 0;
        double latestMs = 0;
        long corrections = 0;
        double largestErrorMs = 0;
        double lastCorrectionMs = 0;  // wall clock (0: none)
        long failures = 0;            // reads or writes the sound server refused
    };
    Stats GetStats();
    // Wall-clock ms when the microphone heard its first sample (0 before): the microphone's
    // recording (WriteMicrophone) holds sample i at this time + i / rate.
    double StartMs();
    // Writes what the line gave the microphone so far as a 16-bit mono WAV file.
    bool WriteMicrophone(const std::string& path);

private:
    void Run();

    std::string error_;
    std::string server_;
    std::string monitor_;
    int rate_;
    double delayMs_;
    float gain_;
    std::mutex lock_;
    std::deque<int16_t> queued_;
    std::vector<int16_t> heard_;  // the microphone, by loudspeaker sample index
    Stats stats_;
    double startMs_ = 0;
    std::atomic<bool> stop_{false};
    std::thread reader_;
};

}  // namespace vyx::testing
