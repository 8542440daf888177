// A room member written only against the public API: starts the SDK, enters a room with a ticket
// built under the application key, prints every event as one line "event <n> <json>" on standard
// output, starts speech recognition when told to (a line "asr": prints "asr <result>") and leaves the
// room when told to (a line "leave" on standard input) or after a time.
// Arguments: application id, open id, room id, seconds to stay.
#include <json/writer.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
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
        std::fflush(stdout);
        if (eventType == 2) left = true;
    }
    bool left = false;
};

// The next command on standard input: "leave" (also at its end), "asr", or empty when none waits.
std::string NextCommand() {
    pollfd p{STDIN_FILENO, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0) return "";
    char buf[64];
    const ssize_t n = read(STDIN_FILENO, buf, sizeof buf);
    const std::string text = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "leave";
    if (text.find("leave") != std::string::npos) return "leave";
    return text.find("asr") != std::string::npos ? "asr" : "";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s app-id open-id room-id seconds\n", argv[0]);
        return 2;
    }
    const std::string appId = argv[1], openId = argv[2], roomId = argv[3];
    const int seconds = std::atoi(argv[4]);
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
    context->EnterRoom(roomId, 1, ticket);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    bool leaving = false;
    while (std::chrono::steady_clock::now() < end && !app.left) {
        const std::string command = leaving ? "" : NextCommand();
        if (command == "asr") {
            std::printf("asr %ld\n", context->StartRealTimeASR("en-US"));
            std::fflush(stdout);
        } else if (command == "leave") {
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
