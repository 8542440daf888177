// vyx-cli: a small command-line room member for the local backend, built on the room stack's AV
// session. It asks the application server for entry (ticket, SSO packet over verified HTTPS), makes a
// session, enters the room through it, switches its audio on through the audio logic with the speech
// codec at 16000 Hz mono, and polls the session's events. The audio devices are virtual unless
// VYX_AUDIO_BACKEND=pulse: the microphone plays a WAV file (--speak) and the speaker is written to a
// WAV file (--record). Once a second it prints a line of figures.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "app/cli/room_entry.h"
#include "engine/facade/zoft_factory.h"
#include "engine/facade/zoft_instance.h"
#include "platform/audio/audio_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/settings/settings.h"
#include "room/protocol/avg_user_info.h"
#include "room/session/avg_env_param.h"
#include "room/session/avg_session.h"
#include "room/session/me_audio_stat.h"
#include "room/session/zoft_singleton_helper.h"
#include "runtime/bin/bi_bundle.h"
#include "runtime/sdk/main_thread_help.h"

namespace {

using namespace korvane::av;
using vyx::cli::Bytes;

// Set by the SIGINT and SIGTERM handlers and read by the waits in main. The handlers do nothing
// but store this flag, since little else may be done inside a signal handler; leaving the room and
// printing the summary stay on the main thread.
std::atomic<bool> g_stop{false};

// Zero in appPort and uin means "not given": ParseOptions refuses the run while either is still
// zero, whereas the other fields have defaults that work.
struct Options {
    uint16_t appPort = 0;
    uint32_t appId = 1400000001;
    uint64_t uin = 0;
    std::string name;
    std::string room = "demo";
    int seconds = 20;
    std::string speak;   // WAV file the virtual microphone plays (silence without)
    std::string record;  // WAV file the virtual speaker writes
    bool quiet = false;  // no figure lines
};

// Fills o from the command line and returns false for an unknown flag or when a required value is
// lacking. Text that is no number parses to 0, so "--uin abc" leaves uin at 0 and is refused by
// the final check.
bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Takes the flag's value and moves i past it, so the loop does not read the value as a
        // flag. After the last argument it yields an empty string instead of reading beyond argv:
        // a trailing "--seconds" becomes 0 and is refused.
        auto next = [&]() -> const char* { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--app-port")
            o.appPort = static_cast<uint16_t>(std::atoi(next()));
        else if (a == "--app-id")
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
        else if (a == "--quiet")
            o.quiet = true;
        else
            return false;
    }
    // Done after the loop so that --name and --uin may come in either order.
    if (o.name.empty()) o.name = std::to_string(o.uin);
    return o.appPort != 0 && o.uin != 0 && o.seconds > 0;
}

// Puts a space before each id, so the callers' "joined:%s" prints as "joined: 7 9". A null array
// gives an empty text.
std::string Ids(bi_array* users) {
    std::string text;
    for (int32_t i = 0; users != nullptr && i < users->get_size(); ++i) {
        bi_object* object = nullptr;
        if (!users->get_object1(i, &object)) continue;
        if (auto* user = dynamic_cast<tagAVGUserInfo*>(object)) text += " " + std::to_string(user->u64Uin);
        // Gives back the reference got from get_object1, also when the element is not a
        // tagAVGUserInfo. The id is copied into the text before this, as user points into the same
        // object.
        object->Release();
    }
    return text;
}

// The session's events as this member sees them (all on the main thread).
class Member : public IAVGSessionSink {
public:
    // self is this member's own id, which Update leaves out of members; the name only labels the
    // printed lines.
    explicit Member(std::string name, uint64_t self) : m_name(std::move(name)), m_self(self) {}

    void RoomLogic_OnStateChanged(uint32_t oldState, uint32_t newState) override {
        std::printf("[%s] room state %u -> %u\n", m_name.c_str(), oldState, newState);
        state = newState;
    }
    void RoomLogic_OnUserDelete(bi_array* users) override {
        std::printf("[%s] left:%s\n", m_name.c_str(), Ids(users).c_str());
        Update(users, false);
    }
    void RoomLogic_OnUserInfoUpdate(bi_array*) override {}
    void RoomLogic_OnUserJoin(bi_array* users) override {
        std::printf("[%s] joined:%s\n", m_name.c_str(), Ids(users).c_str());
        Update(users, true);
    }
    void RoomLogic_OnUserPosChanged(bi_array*) override {}
    // Answers through the timeEnd pointer with the wall clock in whole seconds.
    void RoomLogic_OnHelloBegin(uint32_t* timeEnd, uint16_t*, uint16_t*) override {
        *timeEnd = static_cast<uint32_t>(std::time(nullptr));
    }
    void RoomLogic_OnServerRefused(uint16_t cmd, int code) override {
        std::printf("[%s] server refused 0x%X: %d\n", m_name.c_str(), cmd, code);
    }
    void RoomLogic_OnConnectBreakup() override { std::printf("[%s] connection broke\n", m_name.c_str()); }
    void RoomLogic_OnConnectResume() override { std::printf("[%s] connection resumed\n", m_name.c_str()); }
    void RoomLogic_OnServerKickOut(uint8_t) override { std::printf("[%s] kicked out\n", m_name.c_str()); }
    void RoomLogic_OnSelfAudioBeSelected(bool) override {}
    void RoomLogic_OnRoomEvent(int id, int value, void*) override {
        if (id == 2000) std::printf("[%s] audio engine ready (%d)\n", m_name.c_str(), value);
    }
    void RoomLogic_OnRoomTypeChanged(int, int) override {}
    void RoomLogic_OnRoomUserUpdate(uint32_t, uint32_t, uint32_t) override {}
    void RoomLogic_OnAudioStreamsNumUpdate() override {}
    void RoomLogic_OnIpRedirect(const xp::strutf8&, uint32_t, uint32_t) override {}
    void RoomLogic_OnIpRedirectStatus(int, int) override {}
    void RoomLogic_OnRoomSwitchStart() override {}
    void RoomLogic_OnRoomSwitchStatus(int, uint32_t, int) override {}
    void RoomLogic_OnNeedSyncAudioBanRequest() override {}
    void AudioLogic_OnDeviceStart(const std::string& device, int) override {
        std::printf("[%s] device on: %s\n", m_name.c_str(), device.c_str());
    }
    void AudioLogic_OnDeviceStop(const std::string& device, int) override {
        std::printf("[%s] device off: %s\n", m_name.c_str(), device.c_str());
    }
    void AudioLogic_OnUserSwitch(const std::vector<uint64_t>&, const std::vector<uint64_t>&,
                                 const std::vector<uint64_t>&, const std::vector<uint64_t>&) override {}
    void AudioLogic_OnDetectAudioDataIssue(uint32_t) override {}

    // The callbacks write state and members while main polls the queue, and main reads them
    // between polls on the same thread, which is why neither has a lock.
    uint32_t state = 0;
    std::set<uint64_t> members;

private:
    // Applies a join or leave list to members. Being a set, it takes a repeated join or an unknown
    // leave without miscounting. A user in a join list who has already quit is erased instead of
    // added. With self 5, a join list of 5 and 7 leaves just 7, so the printed count is of the
    // others.
    void Update(bi_array* users, bool joined) {
        for (int32_t i = 0; users != nullptr && i < users->get_size(); ++i) {
            bi_object* object = nullptr;
            if (!users->get_object1(i, &object)) continue;
            if (auto* user = dynamic_cast<tagAVGUserInfo*>(object); user && user->u64Uin != m_self) {
                if (joined && !user->HasQuited())
                    members.insert(user->u64Uin);
                else
                    members.erase(user->u64Uin);
            }
            object->Release();
        }
    }
    std::string m_name;
    uint64_t m_self;
};

// Keeps the outcome of the enter request for main, which waits on done and then reads result and
// room. result starts at 1 so that a request still unanswered cannot be taken for success, which
// is 0.
class EnterCallback : public IAVGRoomRequestCallback {
public:
    void OnCallback(IAVGRoomRequestCallback*, EAVGCALLBACK_RESULT r, tagCsCmdDataReply*, uint32_t roomId,
                    bool, uint32_t, int) override {
        result = r;
        room = roomId;
        done = true;
    }
    bool done = false;
    int result = 1;
    uint32_t room = 0;
};

// The counterpart for leaving: done ends main's wait as soon as the answer arrives, and decides
// the wording of the summary.
class QuitCallback : public IAVGRoomQuitCallback {
public:
    void OnCallback(IAVGRoomQuitCallback*, EAVGCALLBACK_RESULT r, tagCsCmdDataReply*) override {
        result = r;
        done = true;
    }
    bool done = false;
    int result = 1;
};

// Polls the main-thread queue for ms milliseconds or until done() holds.
template <class F>
void PollFor(int ms, F done) {
    // The steady clock keeps the wait's length right when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end && !done()) {
        // The callbacks that make done() true are delivered from this call, so a plain sleep in
        // its place would wait out the full time. The short sleep after it keeps the loop from
        // using a whole core, at the cost of noticing a change up to about 5 ms late.
        MainThreadHelp::GetInstance()->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Registers one mono microphone and one mono speaker in a new backend and makes it the shared one.
// With "pulse" it returns at once and leaves the shared backend alone. main calls it before the
// session and its audio engine exist, and that order must stay.
void UseVirtualDevices(const Options& o) {
    if (vyx::settings::AudioBackend() == "pulse") return;
    namespace audio = vyx::platform::audio;
    auto backend = audio::VirtualBackend::Create();
    audio::VirtualDeviceSpec mic;
    mic.name = o.name + " microphone";
    mic.inputChannels = 1;
    if (!o.speak.empty()) mic.mic = audio::WavFileMic(o.speak);
    backend->AddDevice(mic);
    audio::VirtualDeviceSpec speaker;
    speaker.name = o.name + " speaker";
    speaker.outputChannels = 1;
    speaker.speakerWav = o.record;
    backend->AddDevice(speaker);
    audio::SetSharedAudioBackend(backend);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!ParseOptions(argc, argv, o)) {
        std::fprintf(stderr,
                     "usage: vyx-cli --app-port PORT --uin ID [--name NAME] [--room ROOM] [--seconds N]\n"
                     "               [--speak IN.wav] [--record OUT.wav] [--quiet]\n"
                     "  (VYX_CA_FILE names the local backend's CA; VYX_APP_KEY its application key;\n"
                     "   VYX_AUDIO_BACKEND=pulse uses the real devices)\n");
        return 2;
    }
    signal(SIGINT, [](int) { g_stop = true; });
    signal(SIGTERM, [](int) { g_stop = true; });
    // Line buffering even when stdout is a pipe or a file, so that a program reading the output
    // sees each line as it is printed, not in large blocks.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    MainThreadHelp::GetInstance()->InitTreadId();  // this thread polls the SDK's main-thread queue

    const std::string account = std::to_string(o.uin);
    // The decimal uin serves as the ticket's open id and, below, as the account of the entry
    // request, so both name the same user. The ticket's expiry is 600 seconds from now.
    const Bytes ticket = vyx::cli::MakeTicket(
        account, o.room, static_cast<uint32_t>(std::time(nullptr)) + 600, vyx::settings::AppKey(), o.appId);
    const vyx::cli::EnterAnswer entry =
        vyx::cli::AskToEnter(o.appPort, o.appId, account, o.uin, o.room, ticket);
    // A successful answer without servers also ends here, because the session would have no
    // address to connect to; the line then shows result 0.
    if (entry.result != 0 || entry.servers.empty()) {
        std::printf("[%s] entry refused: %u %s\n", o.name.c_str(), entry.result, entry.text.c_str());
        return 1;
    }
    std::vector<tagRoomSvrInfo> servers;
    // Copies the list into the session's own record type, keeping the server's order and turning
    // the TCP flag into 0 or 1.
    for (const auto& s : entry.servers) {
        tagRoomSvrInfo info;
        info.dwIP = s.ip;
        info.wPort = s.port;
        info.bTCP = s.isTcp ? 1 : 0;
        servers.push_back(info);
    }
    std::printf("[%s] %zu room servers, signature of %zu bytes\n", o.name.c_str(), servers.size(),
                entry.signature.size());

    AVGAPI_SetSDKEnv(o.appId, o.uin, 14, 1);
    UseVirtualDevices(o);
    ZoftSingletonHelper::SetFactory(
        {&ZOFT_WinDLL_CreateInstanceConfigStr, &ZOFT_WinDLL_DestroyInstance, &ZOFT_WinDLL_SetLogFuncEx});

    AVScopePtr<Member> member;
    // member is declared before session, so on return from main it is released after it, and the
    // sink is still held while the session pointer goes away.
    member.Attach(new Member(o.name, o.uin));
    IAVGSession* raw = nullptr;
    AVGAPI_GetSDKInstance()->CreateSession(member.get(), &raw);
    if (raw == nullptr) return 1;
    AVScopePtr<IAVGSession> session;
    session.Attach(raw);
    // A second view of the same object, for the room logic and packet counters used below. It
    // holds no reference of its own and is valid only as long as session is.
    auto* core = static_cast<CAVGSession*>(raw);
    session->SetRoomType(1);
    session->Open();

    AVScopePtr<EnterCallback> entered;
    entered.Attach(new EnterCallback);
    CScopePtr<tagAVGAbilityOption> option = MakeRecord<tagAVGAbilityOption>();
    // The server list and signature are passed as pointers with sizes. Both vectors live until
    // main returns, so the pointers stay good during the wait for the answer.
    session->Request(0, servers.data(), static_cast<uint32_t>(servers.size()), option.get(),
                     entry.signature.data(), static_cast<uint32_t>(entry.signature.size()), entered.get(), 1);
    PollFor(10000, [&] { return entered->done || g_stop.load(); });
    // Covers a refusal, ten seconds without an answer and a stop signal. In the last two result
    // still has its initial 1, and that is the number printed.
    if (!entered->done || entered->result != 0) {
        std::printf("[%s] could not enter: %d\n", o.name.c_str(), entered->result);
        return 1;
    }
    std::printf("[%s] entered room %u\n", o.name.c_str(), entered->room);
    // As the room layer does on a successful enter: the full member list every 20 s.
    CAVGRoomLogic* logic = nullptr;
    if (core->QueryCoreRoomLogic(&logic)) {
        logic->SetFetchAllUserInfoTimer(20000, 3);
        // Gives back the reference from the query; the timer set above stays with the room logic.
        logic->Release();
    }

    AVScopePtr<IAVGAudioLogic> audio;
    IAVGAudioLogic* audioRaw = nullptr;
    // audio stays null when the session has no audio logic to give; the run then goes on without
    // sound, and later uses test it first.
    if (session->GetAudioLogic(&audioRaw)) audio.Attach(audioRaw);
    if (audio) {
        // The "esports" role's codec: the speech codec at 16000 Hz, one channel, 20 ms packets.
        tagAudParam param;
        // At 16000 Hz on one channel, a packet of 20 ms holds 320 samples.
        param.dwCodec = 4129;
        param.dwFs = 16000;
        param.dwCh = 1;
        param.dwDuration = 20;
        param.dwBitrate = 24000;
        param.dwFecFlag = 1;
        // The codec and the capture, send, play and receive switches are all set before
        // StartEngine, so the engine starts with them in place.
        audio->SetAudioCodecParam(&param);
        audio->SetCheckTimer(400, 3);
        audio->InitAudEngine();
        audio->EnableAudioCapture(true);
        // Without --speak a virtual microphone has only silence to offer, so such a member listens
        // and sends nothing; a real device always sends.
        audio->EnableAudioSend(!o.speak.empty() || vyx::settings::AudioBackend() == "pulse");
        audio->EnableAudioPlay(true);
        audio->EnableAudioRecv(true);
        audio->StartEngine();
    }

    // The run time counts from here, so the time spent on entering does not shorten it. The end is
    // checked once per pass of about a second, so the run can go over by up to a pass.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(o.seconds);
    uint64_t lastSent = 0, lastRecv = 0, totalLost = 0;
    while (!g_stop && std::chrono::steady_clock::now() < end) {
        PollFor(1000, [] { return g_stop.load(); });
        tagMEAudioStatDef stat;
        if (audio) audio->GetStat(&stat, true);
        const uint64_t sent = core->SentPackets(), recv = core->ReceivedPackets();
        // The figures are unsigned: with 50 expected and 52 received a bare subtraction would wrap
        // to a huge number, so this gives 0. With 50 and 47 it gives 3.
        const uint32_t lost = stat.expected > stat.received ? stat.expected - stat.received : 0;
        totalLost += lost;
        uint32_t level = 0;
        if (audio) audio->GetPlayDynamicVolumn(&level);
        const uint32_t sendLevel = audio ? audio->GetDynamicVolume(0) : 0;
        if (!o.quiet)
            std::printf(
                "[%s] state %u members %zu | sent %llu (+%llu) received %llu (+%llu) lost %u "
                "| jitter %u ms | level in %u out %u\n",
                o.name.c_str(), member->state, member->members.size(), static_cast<unsigned long long>(sent),
                static_cast<unsigned long long>(sent - lastSent), static_cast<unsigned long long>(recv),
                static_cast<unsigned long long>(recv - lastRecv), lost, stat.jitter, sendLevel, level);
        // Kept for the next line's increases: 100 packets sent before and 150 now print as "sent
        // 150 (+50)". The first line counts from zero.
        lastSent = sent;
        lastRecv = recv;
    }

    AVScopePtr<QuitCallback> quit;
    quit.Attach(new QuitCallback);
    session->Close(0, quit.get());
    // Leaving is answered through the queue as well, so polling must go on after Close. The
    // condition leaves out g_stop on purpose of the wait itself: after a stop signal the member
    // still has up to three seconds to leave properly.
    PollFor(3000, [&] { return quit->done; });
    std::printf("[%s] summary: sent %llu packets, received %llu, lost %llu; %s the room\n", o.name.c_str(),
                static_cast<unsigned long long>(core->SentPackets()),
                static_cast<unsigned long long>(core->ReceivedPackets()),
                static_cast<unsigned long long>(totalLost), quit->done ? "left" : "gave up leaving");
    return 0;
}
