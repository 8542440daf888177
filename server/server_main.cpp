// vyx-server: the local backend. Serves the application server and the configuration service over
// HTTPS and the room server on TCP and UDP on loopback (ports given or picked), prints where it
// listens and the CA file clients must trust, logs one line per command and ends on SIGTERM or SIGINT
// (or after --duration seconds).
#include <arpa/inet.h>
#include <malloc.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>

#include "platform/settings/settings.h"
#include "server/app_server.h"
#include "server/https_endpoint.h"
#include "server/log_service.h"
#include "server/object_store.h"
#include "server/room_directory.h"
#include "server/room_listener.h"
#include "server/room_server.h"
#include "server/room_signature.h"
#include "server/server_log.h"
#include "server/speech_recognizer.h"
#include "server/speech_stream_service.h"
#include "server/voice_service.h"

namespace {

using namespace vyx::server;

struct Options {
    std::string host = "127.0.0.1";
    uint16_t appPort = 0;
    uint16_t roomTcpPort = 0;
    // The 0x01 answer lists the UDP room server first (media over datagrams survives loss without
    // holding later audio behind a retransmission), the TCP one as the fallback; tcp reverses them.
    bool roomTcp = false;
    std::string caFile;
    uint16_t roomUdpPort = 0;
    bool udt = false;
    int durationS = 0;     // 0: until a signal
    std::string storeKey;  // the object store's signing key; empty: a random one per run
    uint16_t asrPort = 0;
    bool asrPlain = false;                 // the speech service on plain TCP instead of TLS
    std::optional<int32_t> sharingResult;  // test switch: answer room sharing with this code
    uint32_t redirectAfterHellos = 0;      // test switch: push an address redirect after N hellos
    std::optional<uint32_t> enterResult;   // test switch: answer 0x01 with this code and no servers
    bool enterNoServers = false;           // test switch: answer 0x01 with an empty server list
    bool testEndpoints = false;            // test switch: serve the reports kept to loopback peers
    int configDelayMs = 0;                 // test switch: answer the role configuration this late
    int logDelayMs = 0;                    // test switch: answer the log service's requests this late
    vyx::server::RoomAdministration admins;  // administrators per room (none by default)
};

// A fresh signing key for the object store when none is given.
std::string RandomStoreKey() {
    unsigned char bytes[32];
    if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

void Usage() {
    std::fprintf(
        stderr,
        "usage: vyx-server [--host ADDR] [--app-port N] [--room-tcp-port N] [--room-udp-port N]\n"
        "                  [--room-transport tcp|udp] [--udt] [--ca-file PATH] [--duration S]\n"
        "                  [--store-key KEY] [--asr-port N] [--asr-plain] [--enter-result CODE]\n"
        "                  [--enter-no-servers] [--sharing-result CODE] [--redirect-after-hellos N]\n"
        "                  [--room-admin ROOM=UIN[,UIN...]]... [--test-endpoints]\n"
        "                  [--config-delay-ms N] [--log-delay-ms N]\n");
}

bool ParseOptions(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto port = [&](uint16_t& out) {
            const char* v = value();
            if (!v) return false;
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (*end != '\0' || n < 0 || n > 65535) return false;
            out = static_cast<uint16_t>(n);
            return true;
        };
        if (arg == "--host") {
            const char* v = value();
            if (!v) return false;
            o.host = v;
        } else if (arg == "--app-port") {
            if (!port(o.appPort)) return false;
        } else if (arg == "--room-transport") {
            const char* v = value();
            if (!v || (std::strcmp(v, "tcp") != 0 && std::strcmp(v, "udp") != 0)) return false;
            o.roomTcp = std::strcmp(v, "tcp") == 0;
        } else if (arg == "--ca-file") {
            const char* v = value();
            if (!v) return false;
            o.caFile = v;
        } else if (arg == "--room-tcp-port") {
            if (!port(o.roomTcpPort)) return false;
        } else if (arg == "--room-udp-port") {
            if (!port(o.roomUdpPort)) return false;
        } else if (arg == "--store-key") {
            const char* v = value();
            if (!v || !*v) return false;
            o.storeKey = v;
        } else if (arg == "--asr-port") {
            if (!port(o.asrPort)) return false;
        } else if (arg == "--asr-plain") {
            o.asrPlain = true;
        } else if (arg == "--enter-result") {
            const char* v = value();
            if (!v) return false;
            char* end = nullptr;
            const unsigned long n = std::strtoul(v, &end, 10);
            if (*end != '\0' || n > 0xFFFFFFFFul) return false;
            o.enterResult = static_cast<uint32_t>(n);
        } else if (arg == "--sharing-result") {
            const char* v = value();
            if (!v) return false;
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (*end != '\0' || n < INT32_MIN || n > INT32_MAX) return false;
            o.sharingResult = static_cast<int32_t>(n);
        } else if (arg == "--redirect-after-hellos") {
            const char* v = value();
            if (!v) return false;
            char* end = nullptr;
            const unsigned long n = std::strtoul(v, &end, 10);
            if (*end != '\0' || n > 0xFFFFFFFFul) return false;
            o.redirectAfterHellos = static_cast<uint32_t>(n);
        } else if (arg == "--enter-no-servers") {
            o.enterNoServers = true;
        } else if (arg == "--test-endpoints") {
            o.testEndpoints = true;
        } else if (arg == "--config-delay-ms") {
            const char* v = value();
            if (!v) return false;
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (*end != '\0' || n < 0 || n > 60000) return false;
            o.configDelayMs = static_cast<int>(n);
        } else if (arg == "--log-delay-ms") {
            const char* v = value();
            if (!v) return false;
            char* end = nullptr;
            const long n = std::strtol(v, &end, 10);
            if (*end != '\0' || n < 0 || n > 60000) return false;
            o.logDelayMs = static_cast<int>(n);
        } else if (arg == "--room-admin") {
            const char* v = value();
            if (!v || !o.admins.AddEntry(v)) return false;
        } else if (arg == "--udt") {
            o.udt = true;
        } else if (arg == "--duration") {
            const char* v = value();
            if (!v) return false;
            o.durationS = std::atoi(v);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Buffers of 128 KiB and more get mappings of their own, returned to the system when freed. The
    // C library would otherwise raise that size after each such buffer freed and serve later ones
    // from its heaps, which keep what a burst of requests freed: under a flood of small posts the
    // server grew by over 100 MiB.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    // Every client holds a descriptor, and the bounds on connections and waiting handshakes are set
    // above the usual soft limit of 1024: the server takes what the system allows it.
    rlimit files{};
    getrlimit(RLIMIT_NOFILE, &files);
    if (files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        setrlimit(RLIMIT_NOFILE, &files);
        getrlimit(RLIMIT_NOFILE, &files);
    }
    // Each of the three TCP listeners (HTTPS, speech, room server) may hold a share of them waiting
    // (in their handshake, before their request, idle or not entered), at most 4096; a few hundred
    // stay for members, workers and files.
    const size_t waitingShare =
        std::clamp<size_t>(files.rlim_cur > 1024 ? (files.rlim_cur - 1024) / 3 : 64, 64, 4096);
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        Usage();
        return 2;
    }
    // Signals are taken by one waiting thread, so every other thread runs undisturbed.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    RoomSignature signature;
    RoomDirectory directory;
    RoomListener::Limits roomLimits;
    roomLimits.unentered = waitingShare;
    roomLimits.connections = waitingShare + 512;
    RoomListener listener(roomLimits);
    if (std::string error; !listener.Open(options.host, options.roomTcpPort, options.roomUdpPort, &error)) {
        ServerLog("room server (--room-tcp-port %u, --room-udp-port %u): %s", options.roomTcpPort,
                  options.roomUdpPort, error.c_str());
        return 1;
    }
    RoomServer::Config config;
    config.udtEnabled = options.udt;
    config.admins = options.admins;
    config.sharingResult = options.sharingResult;
    config.redirectAfterHellos = options.redirectAfterHellos;
    RoomServer room(signature, directory, config, [&](ConnId conn, Bytes frame, RoomServer::SendKind kind) {
        listener.Send(conn, std::move(frame), kind);
    });

    in_addr hostAddr{};
    inet_pton(AF_INET, options.host.c_str(), &hostAddr);
    AppServer::Config appConfig;
    appConfig.ssoKey = vyx::settings::SsoKey();
    appConfig.appKey = vyx::settings::AppKey();
    appConfig.enterResult = options.enterResult;
    appConfig.enterNoServers = options.enterNoServers;
    appConfig.keepReports = options.testEndpoints;
    const AppServer::RoomServerAddress tcpServer{ntohl(hostAddr.s_addr), listener.TcpPort(), true};
    const AppServer::RoomServerAddress udpServer{ntohl(hostAddr.s_addr), listener.UdpPort(), false};
    appConfig.servers =
        options.roomTcp ? std::vector{tcpServer, udpServer} : std::vector{udpServer, tcpServer};
    AppServer app(appConfig, signature, directory);
    HttpsEndpoint::Limits httpsLimits;
    httpsLimits.connections = waitingShare;
    HttpsEndpoint https(app, httpsLimits);
    if (options.testEndpoints) https.EnableTestEndpoints();
    https.SetConfigDelay(options.configDelayMs);
    ObjectStore store(options.storeKey.empty() ? RandomStoreKey() : options.storeKey);
    https.SetObjectStore(&store);
    LogService logService(vyx::settings::LogSignKey(), store);
    logService.SetAnswerDelay(options.logDelayMs);
    https.SetLogService(&logService);
    SpeechRecognizer recognizer;
    VoiceService voice(store, recognizer, vyx::settings::AppKey());
    https.SetVoiceService(&voice);
    std::string caFile = options.caFile.empty() ? vyx::settings::CaFile() : options.caFile;
    // A CA file nobody asked for is the server's own: it goes when the server ends.
    const bool ownCaFile = caFile.empty();
    if (ownCaFile) {
        char pattern[] = "/tmp/vyx-server-ca-XXXXXX.pem";
        const int fd = mkstemps(pattern, 4);
        if (fd < 0) {
            ServerLog("cannot create a CA file in /tmp");
            return 1;
        }
        close(fd);
        caFile = pattern;
    }
    if (std::string error; !https.Start(options.host, options.appPort, caFile, &error)) {
        if (ownCaFile) unlink(caFile.c_str());
        ServerLog("application server (--app-port %u): %s", options.appPort,
                  error.empty() ? ("cannot serve HTTPS with the CA in " + caFile).c_str() : error.c_str());
        return 1;
    }

    SpeechStreamService::Limits speechLimits;
    speechLimits.connections = waitingShare;
    SpeechStreamService speech(recognizer, vyx::settings::AppKey(), speechLimits);
    if (std::string error; !speech.Start(options.host, options.asrPort, options.asrPlain ? nullptr : https.Certificate(),
                                         options.asrPlain ? nullptr : https.PrivateKey(), &error)) {
        ServerLog("speech service (--asr-port %u): %s", options.asrPort, error.c_str());
        if (ownCaFile) unlink(caFile.c_str());
        return 1;
    }
    voice.SetBaseUrl("https://" + options.host + ":" + std::to_string(https.Port()));
    logService.SetBaseUrl("https://" + options.host + ":" + std::to_string(https.Port()));
    std::printf("app https://%s:%u\n", options.host.c_str(), https.Port());
    std::printf("ca %s\n", caFile.c_str());
    std::printf("asr %s://%s:%u\n", options.asrPlain ? "ws" : "wss", options.host.c_str(), speech.Port());
    std::printf("room tcp %s:%u\n", options.host.c_str(), listener.TcpPort());
    std::printf("room udp %s:%u\n", options.host.c_str(), listener.UdpPort());
    std::printf("ready\n");
    std::fflush(stdout);
    ServerLog("serving: app https %u, room tcp %u, udp %u (%s first), transport %s", https.Port(),
              listener.TcpPort(), listener.UdpPort(), options.roomTcp ? "tcp" : "udp",
              options.udt ? "on" : "off");

    std::thread waiter([&] {
        int sig = 0;
        if (options.durationS > 0) {
            // The limit is real time: a wait cut short by another signal (SIGSTOP then SIGCONT ends
            // it with EINTR) waits again for what is left.
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(options.durationS);
            for (;;) {
                const auto left = end - std::chrono::steady_clock::now();
                if (left <= std::chrono::nanoseconds::zero()) break;
                const auto s = std::chrono::duration_cast<std::chrono::seconds>(left);
                timespec limit{static_cast<time_t>(s.count()),
                               static_cast<long>(std::chrono::nanoseconds(left - s).count())};
                siginfo_t info{};
                sig = sigtimedwait(&stopSignals, &info, &limit);
                if (sig > 0) break;
                sig = 0;
                if (errno != EINTR && errno != EAGAIN) break;
            }
        } else {
            sigwait(&stopSignals, &sig);
        }
        ServerLog("stopping (%s)", sig > 0 ? strsignal(sig) : "time is up");
        listener.Stop();
    });
    listener.Run(room);
    // The loop may also end on its own (a failed poll): wake the waiter so it can be joined.
    pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    speech.Stop();
    https.Stop();
    if (ownCaFile) unlink(caFile.c_str());
    ServerLog("stopped");
    return 0;
}
