/*
 * Simulates audio devices in memory: microphones take samples from a feed function, and speakers
 * keep what is played and can write it to a WAV file. The device table, the defaults and the echo
 * state are shared under m_lock. A unit's reads go through ReadMic, which serves its readers from
 * one shared run of the feed and then adds the echo of what Play put in the echo ring. EndMicRead
 * must follow a reader's last read, since a new run starts only when no readers are left. Changes
 * to devices are reported to listeners after the lock is released.
 */
#include "platform/audio/virtual_backend.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "platform/audio/sample_converter.h"
#include "platform/audio/virtual_unit.h"
#include "platform/audiofile/audio_file.h"
#include "platform/settings/settings.h"

namespace vyx::platform::audio {

// The phase lives behind a shared pointer, so copies of the returned feed continue one wave
// instead of each starting its own. The step is worked out on each call, so a change of rate keeps
// the pitch and makes no jump.
MicFeed ToneMic(double freqHz, double amplitude) {
    auto phase = std::make_shared<double>(0.0);
    return [phase, freqHz, amplitude](float* out, uint32_t frames, int channels, int rate) {
        const double step = 2.0 * std::numbers::pi * freqHz / rate;
        for (uint32_t i = 0; i < frames; ++i) {
            const float v = static_cast<float>(amplitude * std::sin(*phase));
            *phase = std::fmod(*phase + step, 2.0 * std::numbers::pi);
            for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
    };
}

// The level is the standard deviation of the noise, which is its RMS value: -20 gives 0.1. The
// generator has a fixed seed, so a new feed repeats the same sequence. Single samples can exceed
// 1.0, as nothing is clamped here.
MicFeed NoiseMic(double levelDbfs) {
    struct State {
        std::minstd_rand random{1};
        std::normal_distribution<float> noise;
    };
    auto state = std::make_shared<State>();
    state->noise = std::normal_distribution<float>(0.0f, static_cast<float>(std::pow(10.0, levelDbfs / 20.0)));
    return [state](float* out, uint32_t frames, int channels, int) {
        for (uint32_t i = 0; i < frames; ++i) {
            const float v = state->noise(state->random);
            for (int c = 0; c < channels; ++c) out[i * channels + c] = v;
        }
    };
}

// The file is opened on the first read, because the rate to open it at is known only then. A
// failed open is remembered and leaves the feed silent from then on, with no further attempts.
MicFeed WavFileMic(const std::string& path) {
    struct State {
        audiofile::AudioFile file;
        int rate = 0;
        bool failed = false;
        std::vector<int16_t> block;
    };
    auto state = std::make_shared<State>();
    return [state, path](float* out, uint32_t frames, int channels, int rate) {
        // The block is silenced first, so each early return below leaves zeros in whatever part
        // has not been filled.
        std::fill(out, out + static_cast<size_t>(frames) * channels, 0.0f);
        if (state->failed) return;
        if (state->rate != rate) {
            // Another rate goes on from the same place in the file rather than from its start.
            const int64_t at = state->rate != 0 ? state->file.Tell() : 0;
            if (state->file.Open(path.c_str(), rate) != 0) {
                state->failed = true;
                return;
            }
            if (at > 0) state->file.Seek(at);
            state->rate = rate;
        }
        state->block.resize(static_cast<size_t>(frames) * audiofile::AudioFile::kClientChannels);
        uint32_t done = 0;
        bool rewound = false;
        while (done < frames) {
            const int got = state->file.Read(state->block.data(), static_cast<int>(frames - done));
            if (got < 0) return;
            if (got == 0) {
                // Loop at the end; a file with no frames at all stays silent.
                if (rewound || !state->file.Seek(0)) return;
                rewound = true;
                continue;
            }
            // Frames arrived, so a later end of file may rewind again. That lets a short file loop
            // several times within one block, while two empty reads in a row still end the loop.
            rewound = false;
            for (int i = 0; i < got; ++i) {
                const float l = state->block[2 * i] / 32768.0f;
                const float r = state->block[2 * i + 1] / 32768.0f;
                float* frame = out + static_cast<size_t>(done + i) * channels;
                // The block holds left and right interleaved. One output channel gets their mean;
                // with more, even channels get left and odd ones right, so a third channel repeats
                // left.
                if (channels == 1) {
                    frame[0] = (l + r) * 0.5f;
                } else {
                    for (int c = 0; c < channels; ++c) frame[c] = c % 2 == 0 ? l : r;
                }
            }
            done += static_cast<uint32_t>(got);
        }
    };
}

// The backend must be owned by a shared_ptr, because CreateUnit calls shared_from_this. A delay of
// 0 in the settings leaves the echo off.
std::shared_ptr<VirtualBackend> VirtualBackend::Create() {
    auto backend = std::shared_ptr<VirtualBackend>(new VirtualBackend());
    const settings::EchoPathSetting echo = settings::VirtualEcho();
    if (echo.delayMs != 0) backend->SetAcousticEcho(echo.delayMs, echo.gainDb);
    return backend;
}

// A delay of 0 turns the echo off; others are limited to 10 to 1000 ms, so 5 becomes 10. The gain
// is in decibels: -20 scales the echo by 0.1. Calling this drops the sound already in the ring,
// and the next block played sets a new time zero.
void VirtualBackend::SetAcousticEcho(int delayMs, double gainDb) {
    std::lock_guard guard(m_lock);
    delayMs = delayMs == 0 ? 0 : std::clamp(delayMs, 10, 1000);
    m_echo.delayMs = delayMs;
    m_echo.gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    // The delay and two seconds more: units may run late by that much and still find their echo.
    m_echo.ring.assign(delayMs != 0 ? static_cast<size_t>(Echo::kRate) * (delayMs + 2000) / 1000 : 0, 0.0f);
    m_echo.epoch = {};
    m_echo.cleared = 0;
    m_acousticEcho = delayMs != 0;
}

// Turns a time into a count of samples at kRate since epoch. Times before epoch give negative
// positions, which At answers with silence.
int64_t VirtualBackend::Echo::Position(std::chrono::steady_clock::time_point t) const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - epoch).count();
    return std::llround(static_cast<double>(ns) * kRate / 1e9);
}

// Positions count up without wrapping; only the slot index wraps. The ring holds the last size
// positions below cleared, and anything older or not yet played reads as 0. With an empty ring
// cleared is 0, so the check returns before the division by size.
float VirtualBackend::Echo::At(int64_t position) const {
    const auto size = static_cast<int64_t>(ring.size());
    if (position < 0 || position >= cleared || position < cleared - size) return 0.0f;
    return ring[static_cast<size_t>(position % size)];
}

// Mixes a speaker block to mono and adds it to the ring at the positions of its play time, tick
// being when its first frame sounds. The caller holds m_lock.
void VirtualBackend::AddToEcho(const float* in, uint32_t frames, int channels, int rate,
                               std::chrono::steady_clock::time_point tick) {
    if (m_echo.delayMs == 0 || frames == 0 || channels < 1 || rate < 1) return;
    if (m_echo.epoch == std::chrono::steady_clock::time_point{}) m_echo.epoch = tick;
    const auto size = static_cast<int64_t>(m_echo.ring.size());
    const double step = static_cast<double>(Echo::kRate) / rate;  // positions a frame
    const int64_t first = m_echo.Position(tick);
    const int64_t end = first + std::llround(frames * step);
    // Slots still hold sound from a lap ago, so new positions are zeroed before anything is added.
    // A second speaker playing at the same time finds them already cleared and adds to the first
    // one's sound. Starting no earlier than end - size limits the work to one lap.
    if (end > m_echo.cleared) {
        for (int64_t q = std::max(m_echo.cleared, end - size); q < end; ++q)
            if (q >= 0) m_echo.ring[static_cast<size_t>(q % size)] = 0.0f;
        m_echo.cleared = end;
    }
    // Each frame holds its positions (several when the speaker's rate is lower); the frames of
    // several speakers, or of several units, add up.
    for (int64_t q = std::max({first, m_echo.cleared - size, int64_t{0}}); q < end; ++q) {
        // At half the echo's rate step is 2, so positions 0 and 1 take frame 0, and 2 and 3 take
        // frame 1. The limit keeps rounding from reaching past the last frame.
        const auto f = std::min<uint32_t>(static_cast<uint32_t>(static_cast<double>(q - first) / step), frames - 1);
        float v = 0;
        for (int c = 0; c < channels; ++c) v += in[static_cast<size_t>(f) * channels + c];
        m_echo.ring[static_cast<size_t>(q % size)] += v / static_cast<float>(channels);
    }
}

// Adds the delayed speaker sound to a microphone block already filled by the caller, which holds
// m_lock. Here tick is the end of the block, unlike in AddToEcho: a 10 ms block read at time T
// with a delay of 100 ms hears what was played from T - 110 ms to T - 100 ms.
void VirtualBackend::AddEcho(float* out, uint32_t frames, int channels, int rate,
                             std::chrono::steady_clock::time_point tick) {
    if (m_echo.delayMs == 0 || m_echo.epoch == std::chrono::steady_clock::time_point{}) return;
    const double step = static_cast<double>(Echo::kRate) / rate;
    // The block was heard up to tick; its echo was played delayMs before.
    const double end = static_cast<double>(m_echo.Position(tick - std::chrono::milliseconds(m_echo.delayMs)));
    const double start = end - frames * step;
    for (uint32_t i = 0; i < frames; ++i) {
        // A frame of a lower rate than the echo's hears the mean of the positions it spans.
        const int64_t from = std::llround(start + i * step);
        // At a reader rate above the echo's, a frame can span less than one position; taking at
        // least one avoids a division by zero below.
        const int64_t to = std::max<int64_t>(from + 1, std::llround(start + (i + 1) * step));
        float sum = 0;
        for (int64_t q = from; q < to; ++q) sum += m_echo.At(q);
        const float v = m_echo.gain * sum / static_cast<float>(to - from);
        for (int c = 0; c < channels; ++c) out[static_cast<size_t>(i) * channels + c] += v;
    }
}

// The first device added for a direction becomes its default, so these two are the default input
// and output.
std::shared_ptr<VirtualBackend> VirtualBackend::CreateWithDefaults() {
    auto backend = Create();
    backend->AddDevice({.name = "Virtual Microphone", .inputChannels = 1, .outputChannels = 0});
    backend->AddDevice({.name = "Virtual Speaker", .inputChannels = 0, .outputChannels = 2});
    return backend;
}

// This also visits removed devices, whose entries stay in the map. Their files are already closed,
// which CloseWav accepts.
VirtualBackend::~VirtualBackend() {
    for (auto& [id, dev] : m_devices) {
        CloseWav(dev.wav);
        CloseWav(dev.micWav);
    }
}

namespace {

// Writes the low bytes of v, lowest first, whatever the host's byte order: 48000 (0xBB80) in 4
// bytes becomes 80 BB 00 00.
void PutLe(uint8_t* p, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// Appends a block as 16-bit samples, opening the file on the first call and replacing an existing
// one. The first block fixes the format for as long as the file is open. If opening fails the
// block is dropped, and the next call tries again. The callers hold m_lock.
void VirtualBackend::WriteWav(WavSink& sink, const std::string& path, const float* in, uint32_t frames,
                              int channels, int rate) {
    if (sink.file == nullptr) {
        sink.file = std::fopen(path.c_str(), "wb");
        if (sink.file == nullptr) return;
        sink.rate = rate;
        sink.channels = channels;
        sink.dataBytes = 0;
    }
    // A unit of another format cannot append to this file.
    if (rate != sink.rate || channels != sink.channels) return;
    std::vector<int16_t> pcm(static_cast<size_t>(frames) * channels);
    SampleConverter::FloatToInt16({in, pcm.size()}, pcm);
    // The previous call left the file position behind the header, so the end of the data must be
    // found again: 44 header bytes plus the sample bytes so far.
    std::fseek(sink.file, 44 + static_cast<long>(sink.dataBytes), SEEK_SET);
    std::fwrite(pcm.data(), sizeof(int16_t), pcm.size(), sink.file);
    sink.dataBytes += static_cast<uint32_t>(pcm.size() * sizeof(int16_t));
    // Header with the sizes so far, so the file can be read at any time.
    uint8_t h[44] = {'R', 'I', 'F', 'F', 0,   0,  0, 0, 'W', 'A', 'V',
                     'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,   1,   0};
    // The size at offset 4 leaves out the first 8 bytes of the file, hence 44 - 8 = 36 plus the
    // data. After 480 mono frames the data is 960 bytes and this field is 996.
    PutLe(h + 4, 36 + sink.dataBytes, 4);
    PutLe(h + 22, static_cast<uint32_t>(channels), 2);
    PutLe(h + 24, static_cast<uint32_t>(rate), 4);
    PutLe(h + 28, static_cast<uint32_t>(rate * channels * 2), 4);
    PutLe(h + 32, static_cast<uint32_t>(channels * 2), 2);
    PutLe(h + 34, 16, 2);
    std::memcpy(h + 36, "data", 4);
    PutLe(h + 40, sink.dataBytes, 4);
    std::fseek(sink.file, 0, SEEK_SET);
    std::fwrite(h, 1, sizeof(h), sink.file);
    std::fflush(sink.file);
}

// Clearing the pointer allows a second call, as when a device is removed and the backend is
// destroyed later.
void VirtualBackend::CloseWav(WavSink& sink) {
    if (sink.file) std::fclose(sink.file);
    sink.file = nullptr;
}

// m_order holds the live devices in the order they were added; RemoveDevice takes an id out of it,
// so no check of alive is needed here.
std::vector<DeviceInfo> VirtualBackend::Devices() {
    std::lock_guard guard(m_lock);
    std::vector<DeviceInfo> list;
    for (uint32_t id : m_order) list.push_back(m_devices.at(id).info);
    return list;
}

int VirtualBackend::GetDevice(uint32_t id, DeviceInfo* out) {
    if (out == nullptr) return kErrBadArgument;
    std::lock_guard guard(m_lock);
    const auto it = m_devices.find(id);
    if (it == m_devices.end() || !it->second.info.alive) return kErrBadDevice;
    *out = it->second.info;
    return kOk;
}

// An id of 0 stands for no device. It is still stored in *id when kErrNoDevice is returned.
int VirtualBackend::DefaultDevice(Direction dir, uint32_t* id) {
    if (id == nullptr) return kErrBadArgument;
    std::lock_guard guard(m_lock);
    *id = dir == Direction::kOutput ? m_nDefaultOut : m_nDefaultIn;
    return *id == 0 ? kErrNoDevice : kOk;
}

int VirtualBackend::AddListener(DeviceListener listener) {
    return m_listeners.Add(std::move(listener));
}

int VirtualBackend::RemoveListener(int token) {
    return m_listeners.Remove(token);
}

// The unit is given shared ownership of the backend, so this works only on a backend that a
// shared_ptr already owns.
std::unique_ptr<AudioUnit> VirtualBackend::CreateUnit(UnitKind kind) {
    return std::make_unique<VirtualUnit>(shared_from_this(), kind);
}

// Finds the oldest live device with channels in the given direction, or 0. The caller holds
// m_lock.
uint32_t VirtualBackend::FirstWith(Direction dir) const {
    for (uint32_t id : m_order) {
        const DeviceInfo& info = m_devices.at(id).info;
        if ((dir == Direction::kOutput ? info.outputChannels : info.inputChannels) > 0) return id;
    }
    return 0;
}

// Events are gathered under the lock and sent after it is released, so a listener can call back
// into the backend without this thread holding m_lock.
uint32_t VirtualBackend::AddDevice(const VirtualDeviceSpec& spec) {
    std::vector<std::pair<DeviceEvent, uint32_t>> events;
    uint32_t id = 0;
    {
        std::lock_guard guard(m_lock);
        id = m_nNextId++;
        Device& dev = m_devices[id];
        dev.info = {id,
                    spec.name,
                    spec.inputChannels,
                    spec.outputChannels,
                    true,
                    spec.outputChannels > 0 ? spec.dataSource : DataSource::kUnknown};
        dev.mic = spec.mic;
        // The limit counts samples, not frames: 100 frames of stereo keep 200. With 0, Play
        // retains nothing for TakePlayed.
        dev.keepSamples = static_cast<size_t>(spec.speakerKeepFrames) * std::max(spec.outputChannels, 0);
        dev.wavPath = spec.speakerWav;
        dev.micWavPath = spec.micWav;
        dev.wallClock = spec.wallClock;
        m_order.push_back(id);
        events.emplace_back(DeviceEvent::kDeviceList, 0);
        // A later device does not take over an existing default; SetDefaultDevice does that.
        if (m_nDefaultOut == 0 && spec.outputChannels > 0) {
            m_nDefaultOut = id;
            events.emplace_back(DeviceEvent::kDefaultOutput, id);
        }
        if (m_nDefaultIn == 0 && spec.inputChannels > 0) {
            m_nDefaultIn = id;
            events.emplace_back(DeviceEvent::kDefaultInput, id);
        }
    }
    Notify(events);
    return id;
}

// The entry stays in the map marked as not alive, so TakePlayed and RecordingStart still answer
// for the device. Closing the files here is final, because ReadMic and Play stop early for a dead
// device and cannot reopen them.
int VirtualBackend::RemoveDevice(uint32_t id) {
    std::vector<std::pair<DeviceEvent, uint32_t>> events;
    {
        std::lock_guard guard(m_lock);
        const auto it = m_devices.find(id);
        if (it == m_devices.end() || !it->second.info.alive) return kErrBadDevice;
        it->second.info.alive = false;
        CloseWav(it->second.wav);
        CloseWav(it->second.micWav);
        // This must come before the FirstWith calls, which search m_order and could otherwise
        // choose the removed device as the new default. If none is left, the default becomes 0 and
        // the event carries 0.
        std::erase(m_order, id);
        events.emplace_back(DeviceEvent::kDeviceList, 0);
        if (m_nDefaultOut == id) {
            m_nDefaultOut = FirstWith(Direction::kOutput);
            events.emplace_back(DeviceEvent::kDefaultOutput, m_nDefaultOut);
        }
        if (m_nDefaultIn == id) {
            m_nDefaultIn = FirstWith(Direction::kInput);
            events.emplace_back(DeviceEvent::kDefaultInput, m_nDefaultIn);
        }
    }
    Notify(events);
    return kOk;
}

// The device must be alive and have channels in this direction. Listeners are told even if the
// device already was the default.
int VirtualBackend::SetDefaultDevice(Direction dir, uint32_t id) {
    {
        std::lock_guard guard(m_lock);
        const auto it = m_devices.find(id);
        if (it == m_devices.end() || !it->second.info.alive) return kErrBadDevice;
        const DeviceInfo& info = it->second.info;
        if ((dir == Direction::kOutput ? info.outputChannels : info.inputChannels) == 0) return kErrBadDevice;
        (dir == Direction::kOutput ? m_nDefaultOut : m_nDefaultIn) = id;
    }
    Notify({{dir == Direction::kOutput ? DeviceEvent::kDefaultOutput : DeviceEvent::kDefaultInput, id}});
    return kOk;
}

int VirtualBackend::SetDataSource(uint32_t id, DataSource source) {
    {
        std::lock_guard guard(m_lock);
        const auto it = m_devices.find(id);
        if (it == m_devices.end() || !it->second.info.alive || it->second.info.outputChannels == 0)
            return kErrBadDevice;
        it->second.info.dataSource = source;
    }
    Notify({{DeviceEvent::kDataSource, id}});
    return kOk;
}

// Hands over the kept samples, interleaved and oldest first, and empties the store, so a second
// call returns only what was played in between. A removed device still answers; an unknown id
// gives an empty list.
std::vector<float> VirtualBackend::TakePlayed(uint32_t id) {
    std::lock_guard guard(m_lock);
    const auto it = m_devices.find(id);
    if (it == m_devices.end()) return {};
    std::vector<float> out(it->second.played.begin(), it->second.played.end());
    it->second.played.clear();
    return out;
}

// Fills out with the next block for this reader, whose pointer serves only as a key to its place
// in the run. Several readers of one device hear the same feed, each at its own rate and channel
// count. The tick is the time the block ends, and an empty one means now.
void VirtualBackend::ReadMic(uint32_t id, const void* reader, float* out, uint32_t frames, int channels,
                             int rate, std::chrono::steady_clock::time_point tick) {
    std::lock_guard guard(m_lock);
    const auto it = m_devices.find(id);
    if (it == m_devices.end() || !it->second.info.alive || frames == 0 || channels < 1 || rate < 1) {
        std::fill(out, out + static_cast<size_t>(frames) * channels, 0.0f);
        return;
    }
    Device& dev = it->second;
    MicRun& run = dev.run;
    const auto now = std::chrono::steady_clock::now();
    if (tick == std::chrono::steady_clock::time_point{}) tick = now;
    const bool newRun = run.readers.empty();
    // What the microphone would have heard while no unit read it, in frames.
    uint64_t gap = 0;
    if (newRun && dev.wallClock && dev.micLast != std::chrono::steady_clock::time_point{}) {
        // One block is subtracted because this read covers that time itself. If the last read
        // ended at 0 s and a 10 ms block now ends at 1.5 s, the gap is 1.49 s, or 71520 frames at
        // 48000 Hz.
        const double gapS =
            std::chrono::duration<double>(tick - dev.micLast).count() - static_cast<double>(frames) / rate;
        gap = gapS > 0 ? static_cast<uint64_t>(std::llround(gapS * rate)) : 0;
    }
    if (newRun) {
        // A new run at this reader's format: it keeps the two seconds the readers may lag each other.
        run.rate = rate;
        run.channels = channels;
        run.ring.assign(static_cast<size_t>(rate) * 2 * channels, 0.0f);
        run.end = 0;
        if (dev.mic) {
            // What the feed would have said meanwhile is passed over.
            run.chunk.resize(static_cast<size_t>(frames) * channels);
            for (uint64_t left = gap; left > 0;) {
                const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, frames));
                dev.mic(run.chunk.data(), n, channels, rate);
                left -= n;
            }
        }
    }
    // Set on the device's first read alone, as micLast stays set afterwards. The tick marks the
    // end of the block, so its length is taken off to get the time of the first sample.
    if (dev.micLast == std::chrono::steady_clock::time_point{})
        dev.micZero = tick - std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(frames) / rate));
    dev.micLast = tick;
    // A reader that joins starts at the newest frame the device has.
    double& at = run.readers.try_emplace(reader, static_cast<double>(run.end)).first->second;
    if (dev.mic)
        ReadRun(dev.mic, run, &at, out, frames, channels, rate);
    else
        std::fill(out, out + static_cast<size_t>(frames) * channels, 0.0f);
    // The echo is added to the reader's own block after the run was read, so the shared ring keeps
    // the plain feed. A device without a feed still hears the echo.
    AddEcho(out, frames, channels, rate, tick);
    if (!dev.micWavPath.empty()) {
        // One reader at a time writes the recording; otherwise the same sound would be appended
        // once for each reader. Another can take over after EndMicRead has cleared this.
        if (dev.micWavReader == nullptr) dev.micWavReader = reader;
        if (dev.micWavReader == reader) {
            // Silence is added only to a file already begun, so the recording keeps pace with the
            // clock across a pause.
            if (gap > 0 && dev.micWav.file != nullptr) {
                const std::vector<float> silence(static_cast<size_t>(frames) * channels, 0.0f);
                for (uint64_t left = gap; left > 0;) {
                    const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, frames));
                    WriteWav(dev.micWav, dev.micWavPath, silence.data(), n, channels, rate);
                    left -= n;
                }
            }
            WriteWav(dev.micWav, dev.micWavPath, out, frames, channels, rate);
        }
    }
}

// Removing the last reader ends the run, so the next ReadMic starts a fresh one in its own format.
// A reader that is left in the table would keep the old run going.
void VirtualBackend::EndMicRead(uint32_t id, const void* reader) {
    std::lock_guard guard(m_lock);
    const auto it = m_devices.find(id);
    if (it == m_devices.end()) return;
    it->second.run.readers.erase(reader);
    if (it->second.micWavReader == reader) it->second.micWavReader = nullptr;
}

// Copies frames from the shared run to one reader, calling the feed only for what no reader has
// needed yet. The position at counts run frames and may be fractional; keeping the fraction
// between calls joins the blocks without drift.
void VirtualBackend::ReadRun(const MicFeed& feed, MicRun& run, double* at, float* out, uint32_t frames,
                             int channels, int rate) {
    const int rc = run.channels;
    const uint64_t capacity = run.ring.size() / rc;
    const double step = static_cast<double>(run.rate) / rate;  // run frames per reader frame
    // A reader left behind by more than the ring (its thread starved) skips ahead to what is kept.
    if (run.end > capacity) *at = std::max(*at, static_cast<double>(run.end - capacity));
    const double from = *at;
    // With a run at 48000 Hz and a reader at 16000, step is 3 and 160 frames need 480 run frames.
    // A second reader at the same place finds them in the ring and does not advance the feed.
    const auto needed = static_cast<uint64_t>(std::ceil(from + frames * step));
    while (run.end < needed) {
        // A large request is fetched in pieces of at most half the ring, so a piece cannot
        // overwrite itself.
        const auto n = static_cast<uint32_t>(std::min<uint64_t>(needed - run.end, capacity / 2));
        run.chunk.resize(static_cast<size_t>(n) * rc);
        feed(run.chunk.data(), n, rc, run.rate);
        for (uint32_t i = 0; i < n; ++i) {
            const size_t slot = static_cast<size_t>((run.end + i) % capacity) * rc;
            std::copy_n(run.chunk.data() + static_cast<size_t>(i) * rc, rc, run.ring.data() + slot);
        }
        run.end += n;
    }
    const uint64_t oldest = run.end > capacity ? run.end - capacity : 0;
    // One channel of the run's frame f (kept in the ring), as the reader's channel c.
    auto sample = [&](uint64_t f, int c) {
        // Interpolation may ask for the frame just after the newest, which gets the newest
        // instead. At least one frame has been fetched by now, so run.end - 1 cannot wrap below
        // zero.
        f = std::clamp(f, oldest, run.end - 1);
        const float* frame = run.ring.data() + static_cast<size_t>(f % capacity) * rc;
        if (channels == rc) return frame[c];
        if (channels == 1) {
            float sum = 0;
            for (int k = 0; k < rc; ++k) sum += frame[k];
            return sum / static_cast<float>(rc);
        }
        // Other channel counts repeat the run's channels in turn, so a stereo reader of a mono run
        // gets the same sample on both sides.
        return frame[c % rc];
    };
    for (uint32_t i = 0; i < frames; ++i) {
        const double p = from + i * step;
        const auto first = static_cast<uint64_t>(p);
        for (int c = 0; c < channels; ++c) {
            float v;
            // At step 3, reader frame 0 is the mean of run frames 0, 1 and 2. At step 0.5, frame 1
            // lies at 0.5, halfway between run frames 0 and 1. At equal rates and a whole position
            // the samples are copied unchanged.
            if (step > 1) {
                // Fewer frames than the run: the mean of those the reader's frame spans keeps what
                // the slower rate cannot carry from folding back.
                const auto last = std::max(first + 1, static_cast<uint64_t>(p + step));
                float sum = 0;
                for (uint64_t f = first; f < last; ++f) sum += sample(f, c);
                v = sum / static_cast<float>(last - first);
            } else {
                const auto frac = static_cast<float>(p - static_cast<double>(first));
                const float a = sample(first, c);
                v = frac == 0.0f ? a : a + frac * (sample(first + 1, c) - a);
            }
            out[static_cast<size_t>(i) * channels + c] = v;
        }
    }
    *at = from + frames * step;
}

// Marks that the next block follows a start, which lets Play fill the pause with silence. Without
// the mark a late block is simply appended, so jitter during playback puts no silence in the
// recording.
void VirtualBackend::UnitStarted(uint32_t id, Direction dir) {
    std::lock_guard guard(m_lock);
    const auto it = m_devices.find(id);
    if (it == m_devices.end()) return;
    if (dir == Direction::kOutput) it->second.playResumed = true;
}

// Takes a block from a unit whose first frame sounds at tick, an empty tick meaning now. It feeds
// the echo, the recording and the store for TakePlayed; a device that is gone drops the block.
void VirtualBackend::Play(uint32_t id, const float* in, uint32_t frames, int channels, int rate,
                          std::chrono::steady_clock::time_point tick) {
    std::lock_guard guard(m_lock);
    const auto it = m_devices.find(id);
    if (it == m_devices.end() || !it->second.info.alive) return;
    Device& dev = it->second;
    const auto now = std::chrono::steady_clock::now();
    if (tick == std::chrono::steady_clock::time_point{}) tick = now;
    AddToEcho(in, frames, channels, rate, tick);
    if (dev.wallClock && dev.playResumed && dev.playLast != std::chrono::steady_clock::time_point{} &&
        !dev.wavPath.empty()) {
        // The time the speaker was stopped, less the one block that normally lies between writes.
        const double gapS =
            std::chrono::duration<double>(tick - dev.playLast).count() - static_cast<double>(frames) / rate;
        // If the last block began at 0 s and a 10 ms block begins at 2 s, 1.99 s of silence is
        // written. This has to happen before playLast moves on and before the new block is
        // written, or the pause would be lost or land after the sound.
        if (gapS > 0) {
            const std::vector<float> silence(static_cast<size_t>(frames) * channels, 0.0f);
            for (auto left = static_cast<uint64_t>(std::llround(gapS * rate)); left > 0;) {
                const auto n = static_cast<uint32_t>(std::min<uint64_t>(left, frames));
                WriteWav(dev.wav, dev.wavPath, silence.data(), n, channels, rate);
                left -= n;
            }
        }
    }
    dev.playResumed = false;
    if (dev.playLast == std::chrono::steady_clock::time_point{}) dev.playZero = tick;
    dev.playLast = tick;
    if (!dev.wavPath.empty()) WriteWav(dev.wav, dev.wavPath, in, frames, channels, rate);
    dev.played.insert(dev.played.end(), in, in + static_cast<size_t>(frames) * channels);
    while (dev.played.size() > dev.keepSamples) dev.played.pop_front();
}

// Gives the time of the recording's first sample, so that speaker and microphone files can be
// lined up. Play stores its tick as it is, while ReadMic moves its own back by one block. An
// unknown id gives an empty time point.
std::chrono::steady_clock::time_point VirtualBackend::RecordingStart(uint32_t id, Direction dir) {
    std::lock_guard guard(m_lock);
    const auto it = m_devices.find(id);
    if (it == m_devices.end()) return {};
    return dir == Direction::kOutput ? it->second.playZero : it->second.micZero;
}

// Turns a requested id into a usable one: 0 asks for the current default, and an id that is
// unknown, removed or without channels in this direction gives 0. The result is also 0 when there
// is no default.
uint32_t VirtualBackend::Resolve(Direction dir, uint32_t requested) {
    std::lock_guard guard(m_lock);
    if (requested == 0) return dir == Direction::kOutput ? m_nDefaultOut : m_nDefaultIn;
    const auto it = m_devices.find(requested);
    if (it == m_devices.end() || !it->second.info.alive) return 0;
    const DeviceInfo& info = it->second.info;
    return (dir == Direction::kOutput ? info.outputChannels : info.inputChannels) > 0 ? requested : 0;
}

bool VirtualBackend::IsAlive(uint32_t id) {
    std::lock_guard guard(m_lock);
    const auto it = m_devices.find(id);
    return it != m_devices.end() && it->second.info.alive;
}

// Call this without m_lock held, as the methods above do by closing their lock scope first.
void VirtualBackend::Notify(const std::vector<std::pair<DeviceEvent, uint32_t>>& events) {
    m_listeners.Notify(events);
}

}  // namespace vyx::platform::audio
