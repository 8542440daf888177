#pragma once
// The room server's logic, apart from sockets: it takes whole frames from connections (a TCP
// connection or a UDP peer address, each a ConnId given by the listener) and answers through the send
// function to the connection a frame came from, or pushes to the other members of the room. It
// enters members into rooms by the room signature, answers the room commands, keeps member lists with
// consecutive update sequences, relays media as stream packets or transport packets and re-sends
// relayed transport packets on loss requests. Single-threaded: the listener calls it from its loop.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "room/protocol/proto/ability_option.pb.h"
#include "server/audio_rate_controller.h"
#include "server/config_document.h"
#include "server/media_budget.h"
#include "server/room_administration.h"
#include "server/room_directory.h"
#include "server/room_frames.h"
#include "server/room_signature.h"

namespace vyx::server {

using ConnId = uint64_t;

class RoomServer {
public:
    struct Config {
        bool udtEnabled = false;        // push the transport switch on after each enter
        uint32_t pushRetryMs = 1000;    // wait for a push acknowledgement before sending it again (ms)
        uint32_t pushTries = 3;         // sends of a push at most
        uint32_t memberIdleMs = 30000;  // a member heard from for this long leaves (ms)
        size_t relayedKept = 1024;      // relayed transport packets kept per receiver for loss requests
        RoomAdministration admins;  // who may relay room-administration data, per room name
        // Test switches: answer room sharing start and stop (0x209, 0x20B) with this result code;
        // push an address redirect (0x31F) carrying a redirect ticket after a member's Nth hello
        // (0: never), with this redirect type.
        std::optional<int32_t> sharingResult;
        uint32_t redirectAfterHellos = 0;
        uint32_t redirectType = 1;
    };
    // Result codes of refused commands.
    static constexpr int32_t kResultBadSignature = -10;
    static constexpr int32_t kResultNotInRoom = -11;
    static constexpr int32_t kResultBadRequest = -12;
    static constexpr int32_t kResultNotAdministrator = -13;
    static constexpr int32_t kResultConnectionInUse = -14;  // an enter taking over a member too often

    // What a frame to a member carries: signalling (answers, pushes, acknowledgements) goes out before
    // any media queued for the same connection, and media that cannot go out in time may be dropped.
    enum class SendKind { kSignal, kMedia };
    using SendFn = std::function<void(ConnId, Bytes, SendKind)>;

    RoomServer(const RoomSignature& signature, RoomDirectory& directory, Config config, SendFn send);

    // One whole frame from conn at nowMs (monotonic ms).
    void OnFrame(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs);
    // conn is gone (TCP close): its member leaves.
    void OnClose(ConnId conn, uint64_t nowMs);
    // Re-sends unacknowledged pushes and drops idle members.
    void OnTick(uint64_t nowMs);

    // Members of room id (0 when the room is unknown).
    size_t MemberCount(uint32_t roomId) const;
    // Whether conn is a member's live connection (the listener bounds the others).
    bool IsEntered(ConnId conn) const { return m_conns.count(conn) != 0; }

private:
    struct PendingPush {
        Bytes frame;
        uint16_t ackCmd = 0;
        uint64_t lastSentMs = 0;
        uint32_t tries = 1;
        bool audioControl = false;  // a select-ability push with an audio control: a newer one replaces it
    };
    using RelayKey = std::tuple<uint64_t, uint8_t, uint32_t>;  // sender, sub type, stream sequence
    struct Member {
        uint64_t uin = 0;
        ConnId conn = 0;
        uint32_t roomType = 0;
        uint32_t pushSeq = 0;     // server sequence of pushes to this member
        uint32_t streamSeq = 0;   // sequence of stream packets 0x18 to this member
        uint32_t udtSeq = 0;      // sequence of relayed transport packets to this member
        uint32_t udtCtrlSeq = 0;  // sequence of transport acknowledgements to this member
        uint64_t lastHeardMs = 0;
        std::map<uint32_t, PendingPush> pending;  // by push sequence
        std::map<RelayKey, UdtPacket> relayed;
        std::deque<RelayKey> relayedOrder;
        uint32_t hellos = 0;             // hellos heard since the enter
        // Its hellos as they came, for how long its seat is held while it is quiet: the last one
        // heard (0: none on this connection yet), and how many came and how many were missing in all.
        uint64_t lastHelloMs = 0;
        uint32_t hellosHeard = 0;
        uint32_t hellosMissed = 0;
        bool redirectPushed = false;     // an address redirect was pushed: the next take-over is asked for
        // An enter on another connection, waiting for the member's live one to go quiet (conn 0: none).
        struct WaitingEnter {
            ConnId conn = 0;
            PbFrame frame;
            RoomSignature::Claims claims;
            uint64_t sinceMs = 0;
        } waitingEnter;
        // The member's own stream sequence as it arrives, for the upstream loss of a hello period.
        bool upStarted = false;
        uint32_t upHighest = 0;   // highest sequence heard
        uint64_t upAdvancedMs = 0;  // when it was heard
        uint32_t upBase = 0;      // highest sequence at the previous hello
        uint32_t upReceived = 0;  // stream packets heard since the previous hello
        uint64_t udtIn = 0;       // transport packets heard from this member
        uint64_t lossAsked = 0;   // packets this member asked for again
        uint64_t lossResent = 0;  // of those, re-sent to it
        uint32_t udtTopSeq = 0;   // highest transport sequence heard from this member
        uint64_t udtLate = 0;     // its packets that came after a later one: gaps its sender filled
        MediaBudget media{MediaBudget::Rate{}};  // what of its media is relayed (set on joining)
        uint64_t mediaDropped = 0;               // its packets dropped over that budget
        MediaStreamCheck mediaCheck;             // which datagrams under its address can be its media
        uint64_t mediaForeign = 0;               // packets dropped as no voice of its streams
        // Its audio as its last hello told (on until a hello says its microphone is off).
        bool audioOn = true;
        // Whether it announced audio parameters on entering: a client whose audio the pushed audio
        // controls set. They keep the audio of its served role (by room type and whether it sends),
        // with the bit rate and packet length the room's rate controller gives.
        bool takesAudioControl = false;
        std::optional<RoleAudio> role;
    };
    struct Room {
        uint32_t id = 0;
        uint32_t updateSeq = 0;
        std::map<uint64_t, Member> members;  // by member id
        AudioRateController rate;            // of the members with a role
    };

    void HandlePb(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs);
    void HandleBinary(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs);
    void HandleAck(ConnId conn, std::span<const uint8_t> frame);
    void HandleStream(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs);
    void HandleUdt(ConnId conn, std::span<const uint8_t> frame, uint64_t nowMs);

    void Enter(ConnId conn, const PbFrame& f, const RoomSignature::Claims& claims, uint64_t nowMs);
    void ReplyPb(ConnId conn, const PbFrame& request, uint64_t uin, uint32_t roomId, int32_t result,
                 const std::string& text, const std::string& body);
    void PushPb(Room& room, Member& to, uint32_t cmd, const std::string& body, bool awaitAck, uint64_t nowMs);
    void PushMemberChange(Room& room, uint16_t kind, uint64_t uin, uint64_t nowMs);
    // A hello told m's audio state: a change goes to the others as a member update, and while its
    // audio is on m hears that the room takes it.
    void TakeAudioState(Room& room, Member& m, bool audioOn, uint64_t nowMs);
    // The member list's state byte of m.
    static uint8_t StateOf(const Member& m);
    void RelayCustomData(Room& room, Member& from, const PbFrame& f, uint64_t nowMs);
    void RelayUdt(Room& room, Member& from, const UdtPacket& p);
    void AnswerLossRequest(Room& room, Member& m, const UdtPacket& p);
    void Leave(ConnId conn, const char* why, uint64_t nowMs);
    // Sets m's media budget from its room type (fresh: full, as on joining).
    void TakeMediaBudget(Member& m, bool fresh);
    // Whether a media packet of bytes from m fits its budget (a drop is counted and logged).
    bool WithinMediaBudget(Member& m, size_t bytes, uint64_t nowMs);
    // Counts (and now and then logs) a media packet dropped as none of m's streams.
    void NoteForeignMedia(Member& m);
    // Counts a hello of m heard at nowMs, and the hellos missing since its previous one.
    static void NoteHello(Member& m, uint64_t nowMs);
    // How long m's live connection holds its seat after it was last heard (ms).
    static uint64_t SeatHoldMs(const Member& m);
    // Whether an enter of member m on conn, another connection than its live one, has to wait for the
    // live one to go quiet (it is then kept as m's waiting enter, and a former one refused).
    bool HoldTakeOver(Room& room, Member& m, ConnId conn, const PbFrame& f, const RoomSignature::Claims& claims,
                      uint64_t nowMs);
    // Seats the waiting enters whose member's live connection went quiet, and refuses those whose
    // member was heard since they came.
    void SettleWaitingEnters(uint64_t nowMs);
    // conn closed: forgets the enter waiting on it, and hands back the one waiting for the seat it
    // held, to be seated once it has left.
    std::vector<Member::WaitingEnter> DropWaitingEnters(ConnId conn);
    // Follows m's served role (its room type or its sending changed) and lets the rate controller
    // place m on it.
    void TakeRole(Room& room, Member& m, uint64_t nowMs);
    // Pushes what the room's rate controller decided (an audio control to each member whose step changed).
    void PushRates(Room& room, uint64_t nowMs);
    // Counts a hello and pushes the address redirect when the switch asks for it.
    void MaybePushRedirect(Room& room, Member& m, uint64_t nowMs);
    // Result of a room sharing command: the switch's code, else 0.
    int32_t SharingResult(uint64_t uin, uint32_t cmd) const;

    // The member conn entered as, or null.
    Member* MemberOf(ConnId conn, Room** room = nullptr);
    // The claims of a good signature naming uin, or nothing.
    std::optional<RoomSignature::Claims> CheckSignature(std::span<const uint8_t> auth, uint64_t uin) const;

    const RoomSignature& m_signature;
    RoomDirectory& m_directory;
    Config m_config;
    SendFn m_send;
    std::map<uint32_t, Room> m_rooms;
    std::map<ConnId, std::pair<uint32_t, uint64_t>> m_conns;  // conn -> room id, member id
    // Connections a member's newer connection replaced, or that it quit through: a quit through one
    // is answered, as the member is out of the room there; nothing else acts on the member through
    // them.
    std::map<ConnId, std::pair<uint32_t, uint64_t>> m_replaced;
};

}  // namespace vyx::server
