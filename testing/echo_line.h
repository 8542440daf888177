#pragma once
// An echo path on a private sound-server daemon whose delay holds still, as a room's does: the
// loudspeaker sink's monitor is played, at a fixed gain, into a second null sink ("vyx_echo") whose
// monitor, remapped as a source of its own ("vyx_echo_mic", since the audio layer takes no monitor for
// a microphone), is made the default source, mixed with what a test hands it as the near-end talker.
// The echo keeps to the loudspeaker's own sample clock: loudspeaker sample k is written at place
// k + delay of the echo stream, which the server plays on its timeline without pausing (no
// pre-buffering), so however late the monitor's blocks come, no sample's echo moves against another.
// A block that comes later than its echo's time is skipped by the server (the echo drops out for
// that long; the rest stays on its time). Earlier lines put each echo on its time by the wall clock
// and the echo stream's latency readings; under load the monitor came up to a second late and those
// corrections moved the echo path by up to that much while a call ran. A plain loopback between two
// sinks keeps no account at all and wandered by up to a second.
#include <pulse/pulseaudio.h>

#include <cstdint>
#include <deque>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "testing/pulse_daemon.h"

namespace vyx::testing {

class EchoLine {
public:
    // Loads the echo sink on daemon (16-bit mono at rate Hz), makes its remapped monitor the default
    // source and starts reading monitor. The daemon must outlive this object.
    EchoLine(const PulseDaemon& daemon, const std::string& monitor, int delayMs, double gainDb, int rate = 48000);
    ~EchoLine();
    EchoLine(const EchoLine&) = delete;
    EchoLine& operator=(const EchoLine&) = delete;

    bool Started() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // Queues the near-end talker's samples, mixed into the microphone after those already queued.
    void Say(std::span<const int16_t> samples);

    // How the echo path held. The loudspeaker's blocks came up to latestMs late against its sample
    // clock (from the earliest any block came); underflows counts the times the echo stream ran
    // empty (its echo dropped out until the next block came). The echo's place against the
    // loudspeaker never moves, whatever these say.
    struct Stats {
        long blocks = 0;
        double latestMs = 0;
        long underflows = 0;
        double lastUnderflowMs = 0;  // wall clock (0: none)
        long failures = 0;           // reads or writes the sound server refused
        bool realtime = false;       // the line's thread runs at a real-time priority
        double talkerHeldMs = 0;     // ms the microphone heard the talker after its recording's place
    };
    Stats GetStats();
    // Wall-clock ms when the microphone heard its first sample (0 before): the microphone's
    // recording (WriteMicrophone) holds sample i at this time + i / rate.
    double StartMs();
    // Wall-clock ms when the microphone heard the first sample of the talker Say handed it (0 before):
    // when the echo sink took it from the echo stream, which holds what the line wrote ahead of it (85
    // to 280 ms of the loudspeaker's first blocks on a loaded machine, for the whole call). A delay
    // measured from here is the call's alone. The microphone's recording, which counts only the fixed
    // delay, places the talker earlier by what the stream held.
    double TalkerStartMs();
    // Writes what the line gave the microphone so far as a 16-bit mono WAV file.
    bool WriteMicrophone(const std::string& path);

private:
    static void OnContextState(pa_context* context, void* self);
    static void OnStreamState(pa_stream* stream, void* self);
    static void OnRead(pa_stream* stream, size_t bytes, void* self);
    static void OnUnderflow(pa_stream* stream, void* self);
    static void OnSuccess(pa_stream* stream, int success, void* self);
    bool Connect(std::string* error);
    // Adds the echo of the loudspeaker's next samples (null: a hole, heard as silence), with the
    // talker, to the block written next.
    void Echo(const int16_t* spoken, size_t count);
    // Just after the talker's first sample was written, beforeEnd samples before the end of what the
    // echo stream was given: sets when the echo sink takes it, from the stream's timing.
    void NoteTalkerHeard(long beforeEnd);

    std::string error_;
    std::string server_;
    std::string monitor_;
    int rate_;
    double delayMs_;
    float gain_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* in_ = nullptr;
    pa_stream* out_ = nullptr;
    bool priorityTried_ = false;
    bool started_ = false;  // the echo stream plays (uncorked at the first loudspeaker block)
    long read_ = 0;         // loudspeaker samples read
    double clock_ = 0;      // wall ms of loudspeaker sample 0, from the earliest block
    std::vector<int16_t> echo_;
    std::mutex lock_;       // the fields below, shared with the test's thread
    std::deque<int16_t> queued_;
    std::vector<int16_t> heard_;  // the microphone, by loudspeaker sample index
    Stats stats_;
    double startMs_ = 0;
    long talkerStart_ = -1;  // the recording's sample that took the talker's first (-1: none yet)
    double talkerHeardMs_ = 0;
    long talkerInBlock_ = -1;  // where the talker's first sample is in the block being written
};

}  // namespace vyx::testing
