// A room member written only against the public API: starts the SDK, enters a room with a ticket
// built under the application key, prints every event as one line "event <n> <json>" on standard
// output, and leaves the room when told to (a line "leave" on standard input) or after a time. Other
// lines on standard input: "admin TYPE VALUE RECEIVER" asks the room manager (types as the operate
// types, 0..8) and prints "admin <result>"; "send VALUE" switches its own sending and prints
// "send <result>"; "speaker [VALUE]" switches its speaker (on without a value) and prints "speaker
// <result>"; "state" prints "state <capture> <send>"; "asr" starts speech recognition and prints "asr
// <result>"; "track" reports the members' levels every 0.2 s (event 1020) and prints "track <result>";
// "approve SENDER" makes SENDER's administration requests run; "karaoke DIR" records against
// DIR/acc.ogg into DIR/out.ogg and prints "record <result>"; "preview" and "mix" run the recording's
// preview and mix-down and print "preview <result>" and "mix <result>". The enter's answer is also
// printed as "entered <ms>", the time from the call to EnterRoom to its event.
// Arguments: application id, open id, room id, seconds to stay.
#include <json/writer.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>

#include "platform/settings/settings.h"
#include "vyx/vyx.h"

namespace {

class PrintingDelegate : public IZRPDelegate {
public:
    void OnEvent(int eventType, const Json::Value& data) override {
        Json::StreamWriterBuilder writer;
        writer["indentation"] = "";
        std::printf("event %d %s\n", eventType, Json::writeString(writer, data).c_str());
        if (eventType == 1) {
            using std::chrono::milliseconds;
            const auto took =
                std::chrono::duration_cast<milliseconds>(std::chrono::steady_clock::now() - enterAsked);
            std::printf("entered %lld\n", static_cast<long long>(took.count()));
        }
        std::fflush(stdout);
        if (eventType == 2) left = true;
    }
    bool left = false;
    std::chrono::steady_clock::time_point enterAsked;
};

// Reads the commands on standard input; true when asked to leave.
bool RunCommands(IZRPContext* context) {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return false;
    char buf[256];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    if (n <= 0) return true;
    bool leave = false;
    std::istringstream lines(std::string(buf, static_cast<size_t>(n)));
    for (std::string line; std::getline(lines, line);) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "leave") leave = true;
        if (word == "asr") std::printf("asr %ld\n", context->StartRealTimeASR("en-US"));
        if (word == "approve") {
            std::string allowed;
            in >> allowed;
            context->GetRoomManager()->SetAdministrationApprover(
                [allowed](const std::string& sender, int) { return sender == allowed; });
        }
        IZRPAudioRecordCtrl* recorder = IZRPAudioRecordCtrl::GetInstance();
        if (word == "karaoke") {
            std::string dir;
            in >> dir;
            std::printf("record %d\n",
                        recorder->StartRecord(1, dir + "/out.ogg", dir + "/acc.ogg", dir + "/acc.ogg"));
        }
        if (word == "preview") std::printf("preview %d\n", recorder->StartPreview());
        if (word == "mix") std::printf("mix %d\n", recorder->MixRecordFile(true));
        if (word == "track") std::printf("track %ld\n", context->GetAudioCtrl()->TrackingVolume(0.2f));
        if (word == "admin") {
            int type = 0, value = 0;
            std::string receiver;
            in >> type >> value >> receiver;
            IZRPRoomManager* m = context->GetRoomManager();
            int ret = -1;
            switch (type) {
                case 0:
                    ret = m->EnableAudioCaptureDevice(value != 0, receiver);
                    break;
                case 1:
                    ret = m->EnableAudioPlayDevice(value != 0, receiver);
                    break;
                case 2:
                    ret = m->EnableAudioSend(value != 0, receiver);
                    break;
                case 3:
                    ret = m->EnableAudioRecv(value != 0, receiver);
                    break;
                case 4:
                    ret = m->EnableMic(value != 0, receiver);
                    break;
                case 5:
                    ret = m->EnableSpeaker(value != 0, receiver);
                    break;
                case 6:
                    ret = m->GetMicState(receiver);
                    break;
                case 7:
                    ret = m->GetSpeakerState(receiver);
                    break;
                case 8:
                    ret = m->ForbidUserOperation(value != 0, receiver);
                    break;
            }
            std::printf("admin %d\n", ret);
        }
        if (word == "speaker") {
            int value = 1;
            in >> value;
            std::printf("speaker %ld\n", context->GetAudioCtrl()->EnableSpeaker(value != 0));
        }
        if (word == "send") {
            int value = 0;
            in >> value;
            std::printf("send %ld\n", context->GetAudioCtrl()->EnableAudioSend(value != 0));
        }
        if (word == "state") {
            IZRPAudioCtrl* audio = context->GetAudioCtrl();
            std::printf("state %d %d\n", audio->IsAudioCaptureDeviceEnabled() ? 1 : 0,
                        audio->IsAudioSendEnabled() ? 1 : 0);
        }
        std::fflush(stdout);
    }
    return leave;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s app-id open-id room-id seconds\n", argv[0]);
        return 2;
    }
    const std::string appId = argv[1], openId = argv[2], roomId = argv[3];
    const int seconds = std::atoi(argv[4]);
    const bool speaking = argc > 5 && std::string(argv[5]) == "speak";
    IZRPContext* context = IZRPContext::GetInstance();
    PrintingDelegate app;
    context->setZRPDelegate(&app);
    const int started = context->InitEngine(appId, openId);
    std::printf("start %d\n", started);
    std::fflush(stdout);
    auto pollFor = [&](std::chrono::milliseconds span) {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) {
            context->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    };
    pollFor(std::chrono::milliseconds(500));
    const auto ticket =
        KEVAuthBuffer::GenAuthBuffer(static_cast<uint32_t>(std::strtoul(appId.c_str(), nullptr, 10)), roomId,
                                     openId, vyx::settings::AppKey());
    app.enterAsked = std::chrono::steady_clock::now();
    context->EnterRoom(roomId, 1, ticket);
    if (speaking) {
        // Capture and send once the room is entered.
        bool entered = false;
        for (int i = 0; i < 1000 && !entered; ++i) {
            context->Poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            entered = context->GetAudioCtrl()->EnableMic(true) == 0;
        }
        std::printf("speaking %d\n", entered ? 1 : 0);
        std::fflush(stdout);
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool leaving = false;
    while (std::chrono::steady_clock::now() < end && !app.left) {
        if (!leaving && RunCommands(context)) {
            leaving = true;
            std::printf("exit %d\n", context->ExitRoom());
            std::fflush(stdout);
        }
        context->Poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!leaving) context->ExitRoom();
    pollFor(std::chrono::milliseconds(300));
    context->Uninit();
    return 0;
}
