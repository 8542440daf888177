#pragma once
// Devices made in-process: a generator or a WAV file as microphone, a memory ring (and optionally
// a WAV file) as speaker,
// clocked in real time by each running unit's own thread. Tests add, remove and make devices
// default to drive the change listeners.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/audio_backend.h"
#include "platform/audio/listener_list.h"

namespace vyx::platform::audio {

// Fills `frames` interleaved frames of `channels` floats at `rate` Hz; called on a unit's thread.
using MicFeed = std::function<void(float* out, uint32_t frames, int channels, int rate)>;

// A sine of freqHz with peak amplitude (full scale 1.0), continuous across calls.
MicFeed ToneMic(double freqHz, double amplitude);
// A quiet room as a microphone hears it: steady white noise at levelDbfs (RMS, dB of full scale), the
// same on every channel.
MicFeed NoiseMic(double levelDbfs);
// The file's audio, mixed to the channels asked for and converted to the rate asked for, looping
// at its end; silence when the file cannot be read. Asked for another rate, it goes on from the same
// place in the file.
MicFeed WavFileMic(const std::string& path);

struct VirtualDeviceSpec {
    std::string name = {};
    int inputChannels = 0;   // 0: no microphone
    int outputChannels = 0;  // 0: no speaker
    DataSource dataSource = DataSource::kInternalSpeaker;
    MicFeed mic = {};                        // null: silence
    uint32_t speakerKeepFrames = 48000 * 4;  // frames of played audio kept for TakePlayed
    // When set, everything the speaker plays is also written to this 16-bit WAV file at the rate
    // of the first unit that plays to it; the file is valid after every write.
    std::string speakerWav = {};
    // The device keeps to the wall clock across stops and starts of the units that use it, as a
    // person talking and a recorder beside the loudspeaker would: after a unit starts again, the
    // microphone's feed skips what it would have said meanwhile, and the speaker's WAV file gets the
    // time it was silent as silence. Without it both simply go on where they stopped.
    bool wallClock = false;
    // When set, everything the microphone hears (its feed and the echo path's sound) is also written
    // to this 16-bit WAV file at the format of the unit that reads it first; with wallClock the time
    // no unit read it is written as silence, so that sample i was heard i / rate after the first.
    std::string micWav = {};
};

class VirtualBackend : public AudioBackend, public std::enable_shared_from_this<VirtualBackend> {
public:
    // An empty device world.
    static std::shared_ptr<VirtualBackend> Create();
    // A world with one microphone (silence) and one speaker, both default.
    static std::shared_ptr<VirtualBackend> CreateWithDefaults();
    ~VirtualBackend() override;

    const char* Name() const override { return "virtual"; }
    std::vector<DeviceInfo> Devices() override;
    int GetDevice(uint32_t id, DeviceInfo* out) override;
    int DefaultDevice(Direction dir, uint32_t* id) override;
    int AddListener(DeviceListener listener) override;
    int RemoveListener(int token) override;
    std::unique_ptr<AudioUnit> CreateUnit(UnitKind kind) override;
    // Virtual microphones deliver what their feed gives and never hear the speakers, so there is no
    // echo for the engine to cancel (true), unless a tool says its feeds carry an echo path.
    bool HasSystemEchoControl() const override { return !m_echoPath.load() && !m_acousticEcho.load(); }
    // Says the microphones' feeds carry what the speakers play (an echo path): the engine's own
    // echo control then runs, as on real devices.
    void SetEchoPath(bool on) { m_echoPath = on; }
    // Gives the devices an echo path of their own, as a loudspeaker heard by the microphone beside
    // it: every microphone hears what the speakers played delayMs earlier (10 to 1000), at gainDb.
    // Times are the units' clock ticks (a unit plays and reads one period per tick, and its ticks
    // stay evenly spaced however late its thread runs), so the echo keeps its delay and gain to the
    // sample on a loaded machine. The engine's own echo control then runs. delayMs 0 removes it.
    // Create applies the setting VYX_VIRTUAL_ECHO.
    void SetAcousticEcho(int delayMs, double gainDb);

    // Adds a device and reports the list change; it becomes the default of each direction it offers
    // that has none. Returns its id.
    uint32_t AddDevice(const VirtualDeviceSpec& spec);
    // Removes a device (it reads as not alive from then on) and reports the list change; a default
    // it held moves to the first remaining device of that direction. 0 or kErrBadDevice.
    int RemoveDevice(uint32_t id);
    // Makes a device the default of a direction and reports it; 0 or kErrBadDevice (no such
    // device, or no stream in that direction).
    int SetDefaultDevice(Direction dir, uint32_t id);
    // Changes an output device's data source and reports it; 0 or kErrBadDevice.
    int SetDataSource(uint32_t id, DataSource source);
    // When the device's first frame was heard (kInput) or played (kOutput), on the units' clock
    // (zero time: not yet). With wallClock, frame i of the feed or of the speaker's WAV file was
    // heard or played i / rate after it, however late the units' threads ran and however often
    // they stopped.
    std::chrono::steady_clock::time_point RecordingStart(uint32_t id, Direction dir);
    // Interleaved float frames the device has played since the last call (oldest first).
    std::vector<float> TakePlayed(uint32_t id);

    // For the units: the microphone's next frames for reader (silence for a missing device or
    // feed), and the speaker's intake. Like a real microphone, the device hears one sound however
    // many units read it: the feed runs once, at the format of the first reader, and every reader
    // gets the same stretch of it, converted to its own rate and channels; a reader joins at the
    // device's newest frame. EndMicRead says a reader stopped; once none is left, the next reader
    // starts a new run (the feed goes on where it was).
    // tick is the unit's clock time at the end of the block heard and at the start of the block
    // played (zero: now).
    void ReadMic(uint32_t id, const void* reader, float* out, uint32_t frames, int channels, int rate,
                 std::chrono::steady_clock::time_point tick = {});
    void EndMicRead(uint32_t id, const void* reader);
    void Play(uint32_t id, const float* in, uint32_t frames, int channels, int rate,
              std::chrono::steady_clock::time_point tick = {});
    // For the units: a unit started streaming with the device in direction dir (only a speaker's
    // restart needs telling; a microphone's shows as a read with no reader left).
    void UnitStarted(uint32_t id, Direction dir);
    // The id a unit resolves for (dir, requested): requested when it has that stream, the default
    // when requested is 0; 0 when neither exists.
    uint32_t Resolve(Direction dir, uint32_t requested);
    bool IsAlive(uint32_t id);

private:
    VirtualBackend() = default;
    struct WavSink {
        FILE* file = nullptr;
        int rate = 0;
        int channels = 0;
        uint32_t dataBytes = 0;
    };
    // The feed's audio shared by the units that read one microphone at once.
    struct MicRun {
        int rate = 0;      // Hz, of the feed in this run; 0: no run
        int channels = 0;  // of the feed in this run
        std::vector<float> ring;  // the feed's newest frames, interleaved
        uint64_t end = 0;         // frames the feed has delivered in this run
        std::map<const void*, double> readers;  // each reader's next frame of the run
        std::vector<float> chunk;                // the feed's output before it enters the ring
    };
    struct Device {
        DeviceInfo info;
        MicFeed mic;
        MicRun run;
        std::deque<float> played;
        size_t keepSamples = 0;
        std::string wavPath;
        WavSink wav;
        std::string micWavPath;
        WavSink micWav;
        const void* micWavReader = nullptr;  // the reader whose blocks go to micWav
        bool wallClock = false;
        // The units' clock at the end of the last block the microphone heard and at the start of the
        // last block the speaker played (zero time: never), and whether a unit started playing
        // since. A microphone's new run (no reader left) marks its restart.
        std::chrono::steady_clock::time_point micLast{}, playLast{};
        // The unit clock's time of the microphone's first frame read and of the speaker's first
        // frame played (zero time: none yet).
        std::chrono::steady_clock::time_point micZero{}, playZero{};
        bool playResumed = false;
    };
    static void WriteWav(WavSink& sink, const std::string& path, const float* in, uint32_t frames,
                         int channels, int rate);
    static void CloseWav(WavSink& sink);
    // Fills out for a reader at position *at of the run, pulling the feed as far as needed.
    static void ReadRun(const MicFeed& feed, MicRun& run, double* at, float* out, uint32_t frames, int channels,
                        int rate);
    // The speakers' sound on the echo path's clock: kEchoRate positions a second from the first
    // block played, mono, kept for a few seconds.
    struct Echo {
        static constexpr int kRate = 48000;
        int delayMs = 0;  // 0: no echo path
        float gain = 0;
        std::vector<float> ring;
        std::chrono::steady_clock::time_point epoch{};  // position 0; zero: nothing played yet
        int64_t cleared = 0;                             // positions from here on hold nothing yet
        int64_t Position(std::chrono::steady_clock::time_point t) const;
        float At(int64_t position) const;
    };
    void AddToEcho(const float* in, uint32_t frames, int channels, int rate,
                   std::chrono::steady_clock::time_point tick);  // under m_lock
    void AddEcho(float* out, uint32_t frames, int channels, int rate,
                 std::chrono::steady_clock::time_point tick);  // under m_lock
    void Notify(const std::vector<std::pair<DeviceEvent, uint32_t>>& events);
    uint32_t FirstWith(Direction dir) const;  // under m_lock

    std::mutex m_lock;
    std::vector<uint32_t> m_order;  // alive devices in the order they were added
    std::map<uint32_t, Device> m_devices;
    uint32_t m_nNextId = 1;
    uint32_t m_nDefaultOut = 0, m_nDefaultIn = 0;

    ListenerList m_listeners;
    std::atomic<bool> m_echoPath{false};
    std::atomic<bool> m_acousticEcho{false};
    Echo m_echo;  // under m_lock
};

}  // namespace vyx::platform::audio
