#pragma once
// The application server's answers to SSO packets: it deciphers the request under the SSO key, and by
// the service command answers the enter-room application command 0x01 (ticket check, room signature,
// room-server list), the client configuration (result 0 and the switch word) and quality reports
// (kept, the last ones readable by tests; type 2 reports are also decoded as node reports and kept
// apart). Safe to call from several HTTPS threads at once.
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "server/room_directory.h"
#include "server/room_signature.h"

namespace vyx::server {

class AppServer {
public:
    struct RoomServerAddress {
        uint32_t ip = 0;  // IPv4, host order
        uint16_t port = 0;
        bool tcp = true;
    };
    struct Config {
        std::string ssoKey;                      // 16 bytes
        std::string appKey;                      // 16 bytes, the key tickets are checked with
        std::vector<RoomServerAddress> servers;  // the list answered to 0x01, in order
        uint32_t signatureLifeS = 86400;         // a signature outlives neither this nor its ticket (s)
        size_t reportsKept = 32;                 // quality reports kept (of each list)
        size_t reportBytesKept = 2u << 20;       // bytes of the reports kept (of each list)
        bool keepReports = true;                 // keep reports at all (only the test endpoints read them)
        // Test switches of the enter command: answer every accepted ticket with this result code and
        // no servers, or with result 0 and an empty server list.
        std::optional<uint32_t> enterResult;
        bool enterNoServers = false;
    };
    // Switch bits of the client configuration: the default switches (bits 0, 2, 3, 4) on.
    static constexpr uint64_t kSwitchBits = 0x1D;
    // Result code of a refused enter-room command.
    static constexpr uint32_t kResultTicketRefused = 0x10001;

    AppServer(Config config, const RoomSignature& signature, RoomDirectory& directory);

    // The answer packet to an SSO request; nothing when the request does not decode.
    std::optional<std::vector<uint8_t>> HandleSso(std::span<const uint8_t> request);

    // The payloads of the quality reports kept, oldest first.
    std::vector<std::vector<uint8_t>> Reports() const;
    // The node reports (type 2 reports whose content decodes as a node report) kept, oldest first.
    std::vector<std::vector<uint8_t>> NodeReports() const;
    // The facts of the end-of-room (type 1) reports kept, one line each, oldest first.
    std::vector<std::string> EndOfRoomReports() const;

private:
    // Appends item to list, dropping the oldest beyond the count and byte limits (under m_lock).
    template <typename T>
    void KeepLocked(std::deque<T>& list, T item);
    // Report type of node reports.
    static constexpr uint32_t kNodeReportType = 2;
    // The answer of an accepted enter: a fresh room signature for claims and the server list.
    std::vector<uint8_t> EnterAnswer(uint16_t seq, uint16_t answerCmd, const RoomSignature::Claims& claims,
                                     const std::string& account, const std::string& roomName);
    // The enter command in redirect mode: its ticket is a redirect ticket of this member.
    std::vector<uint8_t> RedirectEnter(uint16_t seq, uint16_t answerCmd, std::span<const uint8_t> ticket,
                                       uint64_t tinyId, const std::string& account, uint32_t now);
    // Keeps the node report carried by a quality report payload (a ReqBody), when it is one.
    void KeepNodeReport(std::span<const uint8_t> payload, const std::string& who);
    // The answer payload of application packet payload from account.
    std::vector<uint8_t> EnterRoom(std::span<const uint8_t> payload, const std::string& account);

    Config m_config;
    const RoomSignature& m_signature;
    RoomDirectory& m_directory;
    mutable std::mutex m_lock;
    std::deque<std::vector<uint8_t>> m_reports;
    std::deque<std::vector<uint8_t>> m_nodeReports;
    std::deque<std::string> m_endOfRoomReports;
};

}  // namespace vyx::server
