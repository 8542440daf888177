// vyx-cli: a small command-line room member for the local backend, written against the public API
// (vyx/vyx.h). It starts the SDK, enters a room with a ticket made under the application key, switches
// its microphone and speaker on, and polls the SDK. The audio devices are virtual unless
// VYX_AUDIO_BACKEND=pulse: the microphone plays a WAV file (--speak), hears a quiet room's noise
// (--room-noise) or hears digital silence, and the speaker is written to a WAV file (--record); these
// stand in for the machine's devices and are set up before the SDK starts.
// Once a second it prints a line of figures.
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/cli/mouth_to_ear.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/settings/settings.h"
#include "vyx/vyx.h"

namespace {

using vyx::cli::MouthToEarMs;
using vyx::cli::TipsFigure;
using vyx::cli::TipsNumberAfter;

std::atomic<bool> g_stop{false};

// SIGINT and SIGTERM ask the run to end. The handlers go in before any other static set-up of the
// program runs (which takes seconds under a sanitizer on a busy machine), so a signal at any moment
// of the start-up either finds them or ends the process by its default action. They also take the
// signals back from a launcher that ignored them (as a shell does for background jobs).
struct StopSignals {
    StopSignals() {
        struct sigaction action {};
        action.sa_handler = [](int) { g_stop = true; };
        sigemptyset(&action.sa_mask);
        sigaction(SIGINT, &action, nullptr);
        sigaction(SIGTERM, &action, nullptr);
        sigset_t stop;
        sigemptyset(&stop);
        sigaddset(&stop, SIGINT);
        sigaddset(&stop, SIGTERM);
        pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    }
};
__attribute__((init_priority(101))) StopSignals g_stopSignals;

// Wall-clock time in ms (the same clock in every process on the machine).
double WallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The virtual devices of this member: their ids, whether the microphone's feed began, and when the
// feed's first frame was heard and the speaker's first frame played (wall-clock ms, 0 before).
struct Devices {
    std::shared_ptr<vyx::platform::audio::VirtualBackend> backend;
    uint32_t speaker = 0, microphone = 0;
    std::atomic<bool> micFed{false};
    double micStart = 0;
    double speakerStart = 0;
};
Devices g_devices;

struct Options {
    uint32_t appId = 1400000001;
    uint64_t uin = 0;
    std::string name;
    std::string room = "demo";
    int seconds = 20;
    std::string speak;       // WAV file the virtual microphone plays (silence without)
    bool roomNoise = false;  // without --speak the virtual microphone hears a quiet room, not silence
    std::string record;      // WAV file the virtual speaker writes
    std::string recordMic;   // WAV file of what the virtual microphone hears (its echo path included)
    bool quiet = false;      // no figure lines
    double pauseAt = -1;     // seconds into the call when the context pauses for a second (-1: never)
    double messageAt = -1;   // seconds into the call when a voice message of 1.5 s begins (-1: none)
    double micOffAt = -1;    // seconds into the call when the microphone is switched off (-1: never)
    std::string message;     // the voice message's file
};

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--app-id")
            o.appId = static_cast<uint32_t>(std::strtoul(next(), nullptr, 10));
        else if (a == "--uin")
            o.uin = std::strtoull(next(), nullptr, 10);
        else if (a == "--name")
            o.name = next();
        else if (a == "--room")
            o.room = next();
        else if (a == "--seconds")
            o.seconds = std::atoi(next());
        else if (a == "--speak")
            o.speak = next();
        else if (a == "--record")
            o.record = next();
        else if (a == "--room-noise")
            o.roomNoise = true;
        else if (a == "--record-mic")
            o.recordMic = next();
        else if (a == "--quiet")
            o.quiet = true;
        else if (a == "--pause-at")
            o.pauseAt = std::atof(next());
        else if (a == "--message-at")
            o.messageAt = std::atof(next());
        else if (a == "--message")
            o.message = next();
        else if (a == "--mic-off-at")
            o.micOffAt = std::atof(next());
        else
            return false;
    }
    if (o.name.empty()) o.name = std::to_string(o.uin);
    return o.uin != 0 && o.seconds > 0 && (o.messageAt < 0 || !o.message.empty());
}

// The period over which the room counts its send and receive rates (ms).
constexpr double kHelloPeriodMs = 2000;

std::string Figure(long value, const char* unit) {
    return value < 0 ? std::string("-") : std::to_string(value) + unit;
}

// The bit rate (bit/s) this member's encoder was last set to, from the engine's status in the quality
// tips (its line "ENC : <codec> <rate>,<channels> B:<bit rate>"); -1 when the tips have none.
long EncoderBitRate(const std::string& tips) {
    const size_t at = tips.find("\nENC");
    return at == std::string::npos ? -1 : TipsNumberAfter(tips.substr(at, 64), " B:");
}

// Everything the SDK reports, as this member sees it (on the polling thread).
class Member : public IZRPDelegate {
public:
    explicit Member(std::string name) : m_name(std::move(name)) {}

    void OnEvent(int eventType, const Json::Value& data) override {
        const int result = data.isObject() ? data.get("result", 0).asInt() : 0;
        switch (eventType) {
            case vyx::kEventEnterRoom:
                std::printf("[%s] entered room: %d %s\n", m_name.c_str(), result,
                            data.get("error_info", "").asString().c_str());
                enterResult = result;
                entered = result == vyx::kOk;
                enterDone = true;
                if (entered) {
                    roundTrip.Clear();
                    connectedAtMs = WallMs();
                    std::printf("[%s] enter took %.0f ms\n", m_name.c_str(), connectedAtMs - enterAskedMs);
                }
                break;
            case vyx::kEventExitRoom:
            case vyx::kEventRoomDisconnect:
                std::printf("[%s] %s: %d %s\n", m_name.c_str(),
                            eventType == vyx::kEventExitRoom ? "left room" : "room lost", result,
                            data.get("error_info", "").asString().c_str());
                entered = false;
                exited = true;
                lost = eventType == vyx::kEventRoomDisconnect;
                reconnecting = false;
                members.clear();
                levels.clear();
                break;
            case vyx::kEventReconnecting:
                // The room keeps its members while its connection is moved or made again; until it
                // is back the figures would be the old connection's.
                std::printf("[%s] reconnecting: %d %s at %.1f ms\n", m_name.c_str(), result,
                            data.get("error_info", "").asString().c_str(), WallMs());
                reconnecting = true;
                break;
            case vyx::kEventReconnected:
                std::printf("[%s] reconnected: %d at %.1f ms\n", m_name.c_str(), result, WallMs());
                reconnecting = false;
                roundTrip.Clear();
                connectedAtMs = WallMs();
                break;
            case vyx::kEventMembersUpdate: {
                const int id = data.get("event_id", 0).asInt();
                if (id == 5 || id == 6) {
                    // Members' audio switched on or off, as the room tells it: this member's own
                    // while the room takes its audio, the others' while they are heard.
                    std::string ids;
                    for (const Json::Value& user : data["user_list"]) ids += " " + user.asString();
                    std::printf("[%s] audio %s:%s at %.1f ms\n", m_name.c_str(), id == 5 ? "on" : "off",
                                ids.c_str(), WallMs());
                    break;
                }
                if (id != 1 && id != 2) break;
                // A member already present is announced again when the server repeats its join (a
                // redirect moves its connection): it never left, so it is not shown as joining.
                std::string ids;
                for (const Json::Value& user : data["user_list"]) {
                    const std::string openId = user.asString();
                    if (openId == self) continue;
                    const bool changed = id == 1 ? members.insert(openId).second : members.erase(openId) > 0;
                    if (changed) ids += " " + openId;
                }
                if (!ids.empty())
                    std::printf("[%s] %s:%s\n", m_name.c_str(), id == 1 ? "joined" : "left", ids.c_str());
                break;
            }
            case vyx::kEventAudioDataIssue:
                std::printf("[%s] audio issue: %d\n", m_name.c_str(), result);
                break;
            case vyx::kEventQuality:
                loss = data.get("loss", 0).asDouble();
                delay = data.get("delay", -1).asInt();
                roundTrip.Add(delay);
                break;
            case vyx::kEventPttRecorded:
                std::printf("[%s] voice message recorded: %d %s\n", m_name.c_str(), result,
                            data.get("file_path", "").asString().c_str());
                break;
            case vyx::kEventMemberVolumes:
                levels.clear();
                // "heard" is about the others (the report names this member while the room has
                // selected its audio).
                for (const std::string& openId : data.getMemberNames())
                    if (openId != self) levels[openId] = data[openId].asInt();
                break;
            default:
                break;
        }
    }

    std::string self;
    bool enterDone = false, entered = false, exited = false;
    bool lost = false;          // the room ended without this member asking to leave
    bool reconnecting = false;  // the room's connection is being moved or made again (event 11)
    double connectedAtMs = 0;   // wall clock of the last enter or reconnection
    int enterResult = -1;
    double enterAskedMs = 0;  // wall clock of the last enter asked for
    std::set<std::string> members;
    std::map<std::string, int> levels;  // the last member-volume report
    double loss = 0;                    // percent, the room's last quality report
    int delay = -1;                     // ms: the round trip to the room server (quality event)
    vyx::cli::PathRoundTrip roundTrip;  // the path's, from those round trips

private:
    std::string m_name;
};

// The wall-clock time (ms) of a time on the steady clock the audio units keep.
double WallMsOf(std::chrono::steady_clock::time_point t) {
    return WallMs() - std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

// Notes when the virtual speaker played its first frame and when the microphone heard the feed's
// first frame, on the units' clock: the WAV file the speaker writes and the feed keep to that clock
// from then on (stops are silence, or feed passed over), so frame i was played or said i / rate
// later. A unit's thread that runs late at that moment does not move the time.
void WatchDevices(const std::string& name) {
    namespace audio = vyx::platform::audio;
    if (!g_devices.backend) return;
    if (g_devices.speakerStart == 0) {
        const auto t = g_devices.backend->RecordingStart(g_devices.speaker, audio::Direction::kOutput);
        if (t != std::chrono::steady_clock::time_point{}) {
            g_devices.speakerStart = WallMsOf(t);
            std::printf("[%s] speaker started at %.1f ms\n", name.c_str(), g_devices.speakerStart);
        }
    }
    if (g_devices.micStart == 0 && g_devices.micFed.load()) {
        const auto t = g_devices.backend->RecordingStart(g_devices.microphone, audio::Direction::kInput);
        if (t != std::chrono::steady_clock::time_point{}) {
            g_devices.micStart = WallMsOf(t);
            std::printf("[%s] microphone started at %.1f ms\n", name.c_str(), g_devices.micStart);
        }
    }
}

// Polls the SDK for ms milliseconds or until done() holds.
template <class F>
void PollFor(IZRPContext* context, const std::string& name, int ms, F done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !done()) {
        context->Poll();
        WatchDevices(name);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

constexpr double kQuietRoomDbfs = -60;  // RMS

void UseVirtualDevices(const Options& o) {
    if (vyx::settings::AudioBackend() == "pulse") return;
    namespace audio = vyx::platform::audio;
    auto backend = audio::VirtualBackend::Create();
    audio::VirtualDeviceSpec mic;
    mic.name = o.name + " microphone";
    mic.inputChannels = 1;
    if (!o.speak.empty()) {
        audio::MicFeed file = audio::WavFileMic(o.speak);
        mic.mic = [file](float* out, uint32_t frames, int channels, int rate) {
            g_devices.micFed = true;
            file(out, frames, channels, rate);
        };
    } else if (o.roomNoise) {
        // The noise floor of a quiet room as a desk microphone picks it up: a microphone that hears
        // only digital silence gives no signal, and the SDK rightly says so.
        mic.mic = audio::NoiseMic(kQuietRoomDbfs);
    }
    // Both devices keep to the wall clock while the engine stops and starts them (it does so a few
    // times as a call sets up): the speech file is said on time like a person talking, and the
    // recording holds the silence of a stopped speaker, so a delay measured from the two is the
    // mouth-to-ear time.
    mic.wallClock = true;
    // Its recording begins with the feed's first sample (printed "microphone started at").
    mic.micWav = o.recordMic;
    g_devices.microphone = backend->AddDevice(mic);
    audio::VirtualDeviceSpec speaker;
    speaker.name = o.name + " speaker";
    speaker.outputChannels = 1;
    speaker.speakerWav = o.record;
    speaker.wallClock = true;
    g_devices.speaker = backend->AddDevice(speaker);
    g_devices.backend = backend;
    audio::SetSharedAudioBackend(backend);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: vyx-cli --uin ID [--name NAME] [--room ROOM] [--seconds N] [--app-id ID]\n"
                     "               [--speak IN.wav | --room-noise] [--record OUT.wav]\n"
                     "               [--record-mic MIC.wav] [--quiet]\n"
                     "               [--pause-at S] [--message FILE --message-at S] [--mic-off-at S]\n"
                     "  (VYX_APP_HOST names the local backend's application server, VYX_CA_FILE its CA,\n"
                     "   VYX_APP_KEY its application key; VYX_AUDIO_BACKEND=pulse uses the real devices,\n"
                     "   VYX_VIRTUAL_ECHO=DELAY_MS,GAIN_DB lets the virtual microphone hear the speaker)\n");
        return 2;
    }
    setvbuf(stdout, nullptr, _IOLBF, 0);
    UseVirtualDevices(o);

    IZRPContext* context = IZRPContext::GetInstance();  // this thread polls the SDK
    Member member(o.name);
    member.self = std::to_string(o.uin);
    context->setZRPDelegate(&member);
    // The SDK's log lines go to the log file in the data folder, not to the terminal.
    context->SetLogLevel(2, -1);
    const int started = context->InitEngine(std::to_string(o.appId), member.self);
    if (started != vyx::kOk) {
        std::printf("[%s] the SDK did not start: %d\n", o.name.c_str(), started);
        return 1;
    }
    // The public API reports no event for the start: an enter that arrives while the SDK starts is
    // held and runs when the start completes, and the role configuration, when it comes in after
    // the enter, applies to the room from then on. So the client asks to enter at once and waits
    // for the enter's event below.

    // Each enter asks with a fresh ticket and waits for the SDK's answer.
    auto enter = [&]() {
        member.enterDone = member.entered = member.exited = member.lost = false;
        member.enterResult = -1;
        const std::vector<uint8_t> ticket =
            KEVAuthBuffer::GenAuthBuffer(o.appId, o.room, member.self, vyx::settings::AppKey());
        member.enterAskedMs = WallMs();
        context->EnterRoom(o.room, 1, ticket);
        PollFor(context, o.name, 15000, [&] { return member.enterDone || g_stop.load(); });
        return member.entered;
    };
    if (!enter()) {
        std::printf("[%s] could not enter: %d\n", o.name.c_str(), member.enterResult);
        // The failed enter's reports and their outcomes finish on this thread before the SDK stops
        // (a stop signal ends the run at once).
        PollFor(context, o.name, 1000, [] { return g_stop.load(); });
        context->Uninit();
        return 1;
    }

    IZRPAudioCtrl* audio = context->GetAudioCtrl();
    IZRPRoom* room = context->GetRoom();
    bool speaking = !o.speak.empty() || vyx::settings::AudioBackend() == "pulse";
    auto switchOn = [&] {
        const long speaker = audio->EnableSpeaker(true);
        const long mic = speaking ? audio->EnableMic(true) : 0;
        std::printf("[%s] speaker on: %ld, microphone %s: %ld\n", o.name.c_str(), speaker,
                    speaking ? "on" : "off", mic);
        audio->TrackingVolume(1.0f);
    };
    switchOn();

    // Timed actions in the call: a pause of one second, a voice message of 1.5 s.
    using Clock = std::chrono::steady_clock;
    const auto callStart = Clock::now();
    auto at = [&](double seconds) {
        return callStart + std::chrono::milliseconds(std::lround(seconds * 1000));
    };
    std::vector<std::pair<Clock::time_point, std::function<void()>>> actions;
    if (o.pauseAt >= 0) {
        actions.emplace_back(at(o.pauseAt), [&] {
            const long rc = context->Pause();
            std::printf("[%s] paused: %ld at %.1f ms\n", o.name.c_str(), rc, WallMs());
        });
        actions.emplace_back(at(o.pauseAt + 1), [&] {
            const long rc = context->Resume();
            std::printf("[%s] resumed: %ld at %.1f ms\n", o.name.c_str(), rc, WallMs());
        });
    }
    if (o.micOffAt >= 0) {
        // The microphone stays off from then on, also when the room is entered again.
        actions.emplace_back(at(o.micOffAt), [&] {
            speaking = false;
            const long rc = audio->EnableMic(false);
            std::printf("[%s] microphone off: %ld at %.1f ms\n", o.name.c_str(), rc, WallMs());
        });
    }
    if (o.messageAt >= 0) {
        actions.emplace_back(at(o.messageAt), [&] {
            IZRPPTT* ptt = context->GetPTT();
            const long auth = ptt->ApplyPTTAuthbuffer(
                KEVAuthBuffer::GenAuthBuffer(o.appId, "", member.self, vyx::settings::AppKey()));
            const double asked = WallMs();
            const int rc = ptt->StartRecording(o.message);
            std::printf("[%s] voice message started: %ld %d at %.1f ms\n", o.name.c_str(), auth, rc, asked);
        });
        actions.emplace_back(at(o.messageAt + 1.5), [&] {
            std::printf("[%s] voice message stopped: %ld\n", o.name.c_str(),
                        context->GetPTT()->StopRecording());
        });
    }
    std::sort(actions.begin(), actions.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    size_t nextAction = 0;

    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    // A lost room (the server went away or refused it) is entered again, a few times, each try
    // waiting twice as long as the one before.
    auto enterAgain = [&] {
        constexpr int kTries = 5;
        constexpr int kFirstWaitMs = 1000, kLongestWaitMs = 8000;
        int waitMs = kFirstWaitMs;
        for (int attempt = 1; attempt <= kTries && !g_stop && std::chrono::steady_clock::now() < end;
             ++attempt) {
            std::printf("[%s] entering again in %d ms (try %d of %d)\n", o.name.c_str(), waitMs, attempt,
                        kTries);
            PollFor(context, o.name, waitMs, [] { return g_stop.load(); });
            if (g_stop) break;
            if (enter()) {
                std::printf("[%s] back in the room at %.1f ms (try %d)\n", o.name.c_str(), WallMs(), attempt);
                switchOn();
                return true;
            }
            std::printf("[%s] could not enter again: %d\n", o.name.c_str(), member.enterResult);
            waitMs = std::min(waitMs * 2, kLongestWaitMs);
        }
        return false;
    };

    double worstLoss = 0;
    bool gaveUp = false;
    auto nextFigures = Clock::now() + std::chrono::seconds(1);
    while (!g_stop && std::chrono::steady_clock::now() < end) {
        if (member.lost) {
            if (!enterAgain()) {
                if (!g_stop) {
                    std::printf("[%s] gave up entering the room again\n", o.name.c_str());
                    gaveUp = true;
                }
                break;
            }
        }
        if (member.exited) break;
        PollFor(context, o.name, 1000, [&] {
            return g_stop.load() || member.exited || member.lost || Clock::now() >= nextFigures ||
                   (nextAction < actions.size() && Clock::now() >= actions[nextAction].first);
        });
        while (nextAction < actions.size() && Clock::now() >= actions[nextAction].first)
            actions[nextAction++].second();
        if (Clock::now() < nextFigures) continue;
        // One line a second; after a long poll (an enter that waited) the missed seconds are not
        // made up for.
        nextFigures =
            std::max(nextFigures + std::chrono::seconds(1), Clock::now() + std::chrono::milliseconds(500));
        if (!member.entered || member.reconnecting) continue;
        const std::string tips = room->GetQualityTips();
        worstLoss = std::max(worstLoss, member.loss);
        long heard = -1;  // the loudest other member's level in the last member-volume report
        for (const auto& [openId, level] : member.levels) heard = std::max<long>(heard, level);
        // The rates are counted over the room's hello period (two seconds): the first period on a
        // new connection has not been counted yet.
        const bool ratesFresh = WallMs() - member.connectedAtMs >= kHelloPeriodMs;
        const auto rate = [&](const char* name) {
            return ratesFresh ? Figure(TipsFigure(tips, name), " kbit/s") : std::string("-");
        };
        if (!o.quiet)
            std::printf(
                "[%s] state in-room members %zu | sent %s received %s lost %.1f %% | recovered %s | "
                "rtt %s mouth-to-ear ~%s | level in %d out %d heard %s | encoder %s in %s packets\n",
                o.name.c_str(), member.members.size(), rate("kbps_send").c_str(), rate("kbps_recv").c_str(),
                member.loss, Figure(TipsFigure(tips, "RcvCnt"), "").c_str(),
                Figure(member.delay, " ms").c_str(),
                Figure(MouthToEarMs(tips, member.roundTrip.Ms()), " ms").c_str(), audio->GetSendStreamLevel(),
                audio->GetSpeakerLevel(), Figure(heard, "").c_str(), Figure(EncoderBitRate(tips), " bit/s").c_str(),
                Figure(TipsFigure(tips, "packed_ms"), " ms").c_str());
    }

    audio->StopTrackingVolume();
    const bool wasIn = member.entered;
    if (wasIn) context->ExitRoom();
    PollFor(context, o.name, 5000, [&] { return member.exited; });
    // The room's end sends its reports; at the end of a timed run they get a second to be answered
    // before the SDK stops. After a stop signal the run does not wait for the answers, so that it
    // ends within a second of the signal (the room's node report stays in the data folder until the
    // server has it, and goes again with the next enter).
    if (!g_stop) PollFor(context, o.name, 1000, [] { return false; });
    std::printf("[%s] summary: worst loss %.1f %%; %s the room\n", o.name.c_str(), worstLoss,
                member.exited ? "left" : "gave up leaving");
    context->Uninit();
    return gaveUp ? 1 : 0;
}
