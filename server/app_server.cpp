/*
 * Turns one enciphered SSO request into one enciphered answer. HandleSso() unpacks the outer
 * envelope, deciphers the inner packet, picks a handler by service command and seals the result
 * under the same key. Enter requests go to EnterRoom(), which checks the ticket itself or passes a
 * redirected member to RedirectEnter(); both accepted paths end in EnterAnswer(), which issues the
 * room signature. Reports go into bounded lists that request threads share and that are touched
 * only under m_lock.
 */
#include "server/app_server.h"

#include <algorithm>
#include <cinttypes>
#include <ctime>
#include <iterator>

#include "cloud/im_quality_report.pb.h"
#include "cloud/putinfo.pb.h"
#include "report/proto/node_report.pb.h"
#include "runtime/bin/tea.h"
#include "server/auth_ticket.h"
#include "server/byte_io.h"
#include "server/quality_report_decoder.h"
#include "server/redirect_ticket.h"
#include "server/server_log.h"

namespace vyx::server {
namespace {

constexpr char kCmdVideoApp[] = "mivo_main.videoapp";
constexpr char kCmdConfig[] = "VideoCCSvc.opensdkhttp_emp";
constexpr char kCmdQualityReport[] = "AVQualityReportSvc.C2S";
constexpr uint32_t kLongHead = 4;  // bytes of a long block's length field, counted in the length
// Tags of the enter request's fields.
constexpr uint16_t kTagAppId = 11;
constexpr uint16_t kTagTicket = 15;
constexpr uint16_t kTagRoomId = 36;
constexpr uint16_t kTagEnterKind = 14;
// Enter kind of an enter command sent again after an address-redirect push.
constexpr uint8_t kEnterKindRedirect = 2;
constexpr uint32_t kCipherSlack = 64;  // room the cipher adds to a plain text (bytes)

// Reads a block whose length field counts itself: a length of 10 means 6 bytes follow, and 4 means
// an empty block. Anything lower is malformed, and the caller learns of it from the reader's ok().
std::span<const uint8_t> LongBlock(ByteReader& r) {
    const uint32_t len = r.U32();
    if (len < kLongHead) {
        r.Bytes(r.Left() + 1);  // marks the reader short
        return {};
    }
    return r.Bytes(len - kLongHead);
}

// The counterpart of LongBlock(): an empty block is still written, as the length 4 alone.
void PutLongBlock(ByteWriter& w, std::span<const uint8_t> b) {
    w.U32(static_cast<uint32_t>(b.size() + kLongHead));
    w.Bytes(b);
}

// The answer form of an application packet.
std::vector<uint8_t> AppAnswer(uint16_t seq, uint16_t cmd, uint32_t result, const std::string& text,
                               std::span<const uint8_t> body) {
    std::vector<uint8_t> out;
    ByteWriter w(out);
    w.U16(0);
    w.U16(0);
    w.U16(seq);
    w.U32(0);
    w.U16(cmd);
    w.U32(result);
    // The length and the text are cut at the same limit, so the body begins exactly where the
    // length says it does.
    w.U16(static_cast<uint16_t>(std::min<size_t>(text.size(), 0xFFFF)));
    w.Text(text.substr(0, 0xFFFF));
    w.Bytes(body);
    return out;
}

// The client configuration answer: head (body type 2, result 0, digest) and the configuration
// (write-local-log on, the switch word).
std::vector<uint8_t> ConfigAnswer() {
    namespace pb = korvane::im::cs::longconn::putinfo;
    pb::RspBody rsp;
    pb::PutinfoHead* head = rsp.mutable_msg_head();
    head->set_enum_body_type(pb::PutinfoHead::RSP_BODY);
    head->set_uint32_result(0);
    head->set_bytes_config_md5("vyx-local-config-1");
    pb::CmdToClientConfigInfoRspBody* body = rsp.mutable_msg_client_config_info_rsp();
    body->set_uint32_write_local_log(1);
    body->set_uint64_switch_bits(AppServer::kSwitchBits);
    // SerializeToArray() writes into a buffer it cannot grow, so the vector gets the exact size
    // first.
    std::vector<uint8_t> out(rsp.ByteSizeLong());
    rsp.SerializeToArray(out.data(), static_cast<int>(out.size()));
    return out;
}

}  // namespace

// The signature and the directory are held by reference and must outlive this object.
AppServer::AppServer(Config config, const RoomSignature& signature, RoomDirectory& directory)
    : m_config(std::move(config)), m_signature(signature), m_directory(directory) {}

// No value means no answer at all: a bad envelope, a failed decipher or an unknown service. A
// refused enter command is different, since it still gets a sealed answer carrying a result code.
std::optional<std::vector<uint8_t>> AppServer::HandleSso(std::span<const uint8_t> request) {
    ByteReader outer(request);
    outer.U32();  // total length, not checked
    outer.U32();  // version
    outer.U8();
    LongBlock(outer);
    outer.U8();
    const std::span<const uint8_t> accountBytes = LongBlock(outer);
    const std::span<const uint8_t> cipher = outer.Bytes(outer.Left());
    // One check covers all the outer reads above. The cipher text must be between 16 bytes and 1
    // MiB, and the key exactly 16 bytes, because the cipher receives only a pointer to it.
    if (!outer.ok() || cipher.size() < 16 || cipher.size() > (1u << 20) || m_config.ssoKey.size() != 16)
        return std::nullopt;
    const std::string who(accountBytes.begin(), accountBytes.end());

    std::vector<uint8_t> plain(cipher.size() + kCipherSlack);
    // Goes in as the capacity of the buffer and comes back as the length of the plain text.
    int plainLen = static_cast<int>(plain.size());
    const auto* key = reinterpret_cast<const uint8_t*>(m_config.ssoKey.data());
    if (!korvane::av::oi_symmetry_decrypt2(cipher.data(), static_cast<int>(cipher.size()), key, plain.data(),
                                           &plainLen) ||
        plainLen < 0) {
        ServerLog("sso: request from \"%s\" does not decipher with the SSO key", who.c_str());
        return std::nullopt;
    }
    // Limited to the deciphered length, because the buffer is larger and its tail is not part of
    // the packet.
    ByteReader inner(std::span<const uint8_t>(plain.data(), static_cast<size_t>(plainLen)));
    inner.U32();
    // Repeated in the inner answer, so the client can match it to its request.
    const uint32_t seq = inner.U32();
    inner.U32();
    inner.U32();
    inner.Bytes(12);
    LongBlock(inner);
    const std::span<const uint8_t> commandBytes = LongBlock(inner);
    LongBlock(inner);
    LongBlock(inner);
    LongBlock(inner);
    const uint16_t shortLen = inner.U16();
    // This length counts its own two bytes: 10 skips 8 more. Values 0 and 1 skip nothing rather
    // than wrapping below zero.
    inner.Bytes(shortLen >= 2 ? shortLen - 2u : 0u);
    // Like commandBytes, a view into plain, so plain must stay alive and unchanged until the
    // answer is built.
    const std::span<const uint8_t> payload = LongBlock(inner);
    if (!inner.ok()) {
        ServerLog("sso: request from \"%s\" has a malformed inner part", who.c_str());
        return std::nullopt;
    }
    const std::string command(commandBytes.begin(), commandBytes.end());

    std::vector<uint8_t> answer;
    if (command == kCmdVideoApp) {
        answer = EnterRoom(payload, who);
    } else if (command == kCmdConfig) {
        ServerLog("sso: client configuration for \"%s\" (%zu bytes asked): result 0, switches 0x%" PRIx64,
                  who.c_str(), payload.size(), kSwitchBits);
        answer = ConfigAnswer();
    } else if (command == kCmdQualityReport) {
        {
            // Held just for the insertion. Decoding and logging run unlocked, so a slow report
            // does not hold up other threads.
            std::lock_guard<std::mutex> guard(m_lock);
            KeepLocked(m_reports, std::vector<uint8_t>(payload.begin(), payload.end()));
        }
        // A payload that decodes here is kept twice: raw in m_reports and as a line of text in
        // m_endOfRoomReports.
        if (std::optional<std::string> decoded = DecodeEndOfRoomReport(payload)) {
            ServerLog("sso: end-of-room report from \"%s\": %s", who.c_str(), decoded->c_str());
            std::lock_guard<std::mutex> guard(m_lock);
            KeepLocked(m_endOfRoomReports, std::move(*decoded));
        }
        ServerLog("sso: quality report of %zu bytes from \"%s\" kept", payload.size(), who.c_str());
        // Must be called without m_lock held, because it takes that mutex itself and std::mutex
        // cannot be locked twice by one thread.
        KeepNodeReport(payload, who);
        answer = {0x08, 0x00};
    } else {
        ServerLog("sso: service \"%s\" from \"%s\" is not served here", command.c_str(), who.c_str());
        return std::nullopt;
    }

    std::vector<uint8_t> innerAnswer;
    ByteWriter iw(innerAnswer);
    iw.U32(40);
    iw.U32(seq);
    iw.U32(0);
    PutLongBlock(iw, {});
    PutLongBlock(iw, commandBytes);
    PutLongBlock(iw, {});
    iw.U32(0);
    PutLongBlock(iw, answer);
    std::vector<uint8_t> sealed(innerAnswer.size() + kCipherSlack);
    int sealedLen = static_cast<int>(sealed.size());
    korvane::av::oi_symmetry_encrypt2(innerAnswer.data(), static_cast<int>(innerAnswer.size()), key,
                                      sealed.data(), &sealedLen);
    // Cuts off the unused slack, so the total length written below matches the bytes sent.
    sealed.resize(static_cast<size_t>(sealedLen));

    std::vector<uint8_t> out;
    ByteWriter w(out);
    // The 14 is the fixed part: two 4-byte words, two single bytes and the 4-byte length of the
    // account block. An account of 4 bytes and 80 sealed bytes give 98.
    w.U32(static_cast<uint32_t>(14 + accountBytes.size() + sealed.size()));
    w.U32(2000);
    w.U8(2);
    w.U8(30);
    PutLongBlock(w, accountBytes);
    w.Bytes(sealed);
    return out;
}

void AppServer::KeepNodeReport(std::span<const uint8_t> payload, const std::string& who) {
    korvane::av::im::quality::report::ReqBody body;
    // Other report types are the normal case here and end quietly; only a type 2 report that fails
    // to decode is logged.
    if (!body.ParseFromArray(payload.data(), static_cast<int>(payload.size())) ||
        body.report_content().report_type() != kNodeReportType)
        return;
    // Refers into body, which must therefore live until the bytes are copied at the end.
    const std::string& data = body.report_content().report_data();
    korvane::av::opensdk::node::report::node_report report;
    if (!report.ParseFromString(data)) {
        ServerLog("sso: node report of %zu bytes from \"%s\" does not decode", data.size(), who.c_str());
        return;
    }
    // The eight audio retransmission histograms (each packed as shares) that hold something, and the
    // synchronisation figures.
    const auto& arq = report.audio_arq();
    const uint64_t histograms[] = {arq.audioarqbeforelossrate(), arq.audioarqafterlossrate(),
                                   arq.audioarqbeforebitrate(),  arq.audioarqafterbitrate(),
                                   arq.audioarqmaxrequestcnt(),  arq.audioarqavgrequestcnt(),
                                   arq.audioarqmaxcosttime(),    arq.audioarqavgcosttime()};
    const auto filled =
        std::count_if(std::begin(histograms), std::end(histograms), [](uint64_t h) { return h != 0; });
    ServerLog("sso: node report from \"%s\": room %u, enter %" PRIu64 ", exit %" PRIu64
              ", %d members, retransmission histograms %d of 8, not-sync count %u largest %d ms",
              who.c_str(), report.room().app_room_id(), report.enter_room().start_time(),
              report.exit_room().end_time(), report.video_recv_size(), static_cast<int>(filled),
              report.av_not_sync().notsynccount(), report.av_not_sync().notsyncmax());
    std::lock_guard<std::mutex> guard(m_lock);
    // Keeps the inner report data alone, without the request body around it, so NodeReports() can
    // be parsed directly as node reports.
    KeepLocked(m_nodeReports, std::vector<uint8_t>(data.begin(), data.end()));
}

// The caller must hold m_lock. With a limit of 100 bytes and items of 60 and 30 kept, adding 40
// makes 130; dropping the 60 leaves 30 and 40.
template <typename T>
void AppServer::KeepLocked(std::deque<T>& list, T item) {
    // An item over the byte limit on its own is turned away first; otherwise the loop below would
    // drop every older item and then the new one too.
    if (!m_config.keepReports || item.size() > m_config.reportBytesKept) return;
    list.push_back(std::move(item));
    // Counted afresh on each insertion, so there is no separate total to keep in step with the
    // list.
    size_t bytes = 0;
    for (const T& kept : list) bytes += kept.size();
    while (list.size() > m_config.reportsKept || bytes > m_config.reportBytesKept) {
        bytes -= list.front().size();
        list.pop_front();
    }
}

std::vector<std::vector<uint8_t>> AppServer::NodeReports() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_nodeReports.begin(), m_nodeReports.end()};
}

std::vector<uint8_t> AppServer::EnterRoom(std::span<const uint8_t> payload, const std::string& account) {
    ByteReader r(payload);
    r.U16();
    r.U16();
    const uint16_t seq = r.U16();
    r.U32();
    const uint16_t cmd = r.U16();
    const uint64_t tinyId = r.U64();
    // Skips a field that is preceded by its length in one byte.
    r.Bytes(r.U8());
    r.U32();
    // The answer's command is the request's plus one, so 0x01 is answered with 0x02.
    const uint16_t answerCmd = static_cast<uint16_t>(cmd + 1);
    if (!r.ok()) {
        ServerLog("app: packet of %zu bytes from \"%s\" has a malformed head", payload.size(),
                  account.c_str());
        return AppAnswer(seq, answerCmd, 1, "malformed application packet", {});
    }
    if (cmd != 1) {
        ServerLog("app: command 0x%02X from \"%s\" is not served here", cmd, account.c_str());
        return AppAnswer(seq, answerCmd, 1, "application command not served", {});
    }
    r.U16();
    r.U32();
    const uint16_t count = r.U16();
    uint32_t appId = 0;
    std::span<const uint8_t> ticket;
    std::string roomName;
    uint8_t enterKind = 0;
    // Stops at the first short read, so a count larger than the data ends early and is reported as
    // malformed below. Unknown tags are skipped by their length, and when a tag is repeated the
    // last usable value wins.
    for (uint16_t i = 0; i < count && r.ok(); ++i) {
        const uint16_t tag = r.U16();
        const std::span<const uint8_t> value = r.Bytes(r.U16());
        // A value of the wrong size is ignored and appId stays 0, which then goes into the ticket
        // check.
        if (tag == kTagAppId && value.size() == 4) appId = ByteReader(value).U32();
        if (tag == kTagTicket) ticket = value;
        if (tag == kTagRoomId) roomName.assign(value.begin(), value.end());
        if (tag == kTagEnterKind && value.size() == 1) enterKind = value[0];
    }
    if (!r.ok()) {
        ServerLog("app: enter request 0x01 from \"%s\" is malformed", account.c_str());
        return AppAnswer(seq, answerCmd, 1, "malformed enter request", {});
    }
    const uint32_t now = static_cast<uint32_t>(std::time(nullptr));
    // Branches off before AuthTicket::Check() because a redirected member brings a redirect
    // ticket, which has another format. The enterResult switch below therefore has no effect on
    // redirected enters.
    if (enterKind == kEnterKindRedirect) return RedirectEnter(seq, answerCmd, ticket, tinyId, account, now);
    const std::string refusal =
        AuthTicket::Check(ticket, m_config.appKey, tinyId, account, appId, roomName, now);
    // An empty refusal means the ticket was accepted; otherwise the text goes both to the log and
    // to the client.
    if (!refusal.empty()) {
        ServerLog("app: enter 0x01 from \"%s\" room \"%s\" (ticket of %zu bytes): %s", account.c_str(),
                  roomName.c_str(), ticket.size(), refusal.c_str());
        return AppAnswer(seq, answerCmd, kResultTicketRefused, refusal, {});
    }
    // Comes after the ticket check, so a bad ticket gets its own result code even while the switch
    // is set.
    if (m_config.enterResult) {
        ServerLog("app: enter 0x01 from \"%s\" room \"%s\": answered %u by the switch", account.c_str(),
                  roomName.c_str(), *m_config.enterResult);
        return AppAnswer(seq, answerCmd, *m_config.enterResult, "enter refused by the server's switch", {});
    }
    // Used without a test because Check() has just accepted the same bytes under the same key;
    // keep the two in this order.
    const auto parsed = AuthTicket::Read(ticket, m_config.appKey);
    RoomSignature::Claims claims;
    claims.uin = tinyId;
    claims.roomId = m_directory.IdOf(roomName);
    // The earlier limit wins: with now at 1000, a life of 86400 and a ticket ending at 5000, the
    // signature ends at 5000.
    claims.expiry = std::min(parsed->expiry, now + m_config.signatureLifeS);
    return EnterAnswer(seq, answerCmd, claims, account, roomName);
}

std::vector<uint8_t> AppServer::RedirectEnter(uint16_t seq, uint16_t answerCmd,
                                              std::span<const uint8_t> ticket, uint64_t tinyId,
                                              const std::string& account, uint32_t now) {
    const auto bytes =
        DecodeRedirectTicket(std::string_view(reinterpret_cast<const char*>(ticket.data()), ticket.size()));
    // A redirect ticket decodes to a room signature, so the object that issues signatures also
    // verifies it, including against the current time.
    const auto claims = bytes ? m_signature.Verify(*bytes, now) : std::nullopt;
    // The ticket must also name the member who sends the packet, so one member's ticket does not
    // admit another.
    if (!claims || claims->uin != tinyId) {
        ServerLog("app: redirect 0x01 from \"%s\" (ticket of %zu bytes): redirect ticket refused",
                  account.c_str(), ticket.size());
        return AppAnswer(seq, answerCmd, kResultTicketRefused, "redirect ticket refused", {});
    }
    RoomSignature::Claims fresh = *claims;
    // Member and room carry over from the verified claims; just the expiry is renewed, counted
    // from now.
    fresh.expiry = now + m_config.signatureLifeS;
    // The name is looked up for the log line alone; the answer itself carries no room name.
    return EnterAnswer(seq, answerCmd, fresh, account, m_directory.NameOf(fresh.roomId));
}

std::vector<uint8_t> AppServer::EnterAnswer(uint16_t seq, uint16_t answerCmd,
                                            const RoomSignature::Claims& claims, const std::string& account,
                                            const std::string& roomName) {
    const std::vector<uint8_t> sig = m_signature.Issue(claims);

    std::vector<uint8_t> body;
    ByteWriter w(body);
    // The length has one byte, so a signature must not exceed 255 bytes. The server count further
    // down has the same limit.
    w.U8(static_cast<uint8_t>(sig.size()));
    w.Bytes(sig);
    w.U8(0);
    w.U8(0);
    w.U16(0);
    w.U16(0);
    // A named empty list, so that the reference below can bind to either list without copying and
    // stays valid through the loop.
    const std::vector<RoomServerAddress> none;
    const std::vector<RoomServerAddress>& servers = m_config.enterNoServers ? none : m_config.servers;
    w.U8(static_cast<uint8_t>(servers.size()));
    for (const RoomServerAddress& s : servers) {
        w.U32(s.ip);  // big-endian on the wire: network order
        w.U16(s.port);
        w.U8(s.tcp ? 0x01 : 0x00);
    }
    w.U32(0);
    ServerLog("app: enter 0x01 from \"%s\" id %" PRIu64
              " room \"%s\" = %u: signature of %zu bytes, %zu servers",
              account.c_str(), claims.uin, roomName.c_str(), claims.roomId, sig.size(), servers.size());
    return AppAnswer(seq, answerCmd, 0, "", body);
}

// Copies the list under the lock, so the caller's result is unaffected by reports that arrive
// later.
std::vector<std::string> AppServer::EndOfRoomReports() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_endOfRoomReports.begin(), m_endOfRoomReports.end()};
}

// Holds the raw payload of every kept report type, so node and end-of-room reports appear here as
// well as in their own lists.
std::vector<std::vector<uint8_t>> AppServer::Reports() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return {m_reports.begin(), m_reports.end()};
}

}  // namespace vyx::server
