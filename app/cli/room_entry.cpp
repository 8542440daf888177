/*
 * Asks a server on this machine for entry to a room and reports its answer. AskToEnter nests the
 * request in three layers: the coded body goes into an application packet, which PostSso wraps in
 * an SSO packet and sends over HTTPS. The answer is unwrapped in the reverse order, and the first
 * layer that fails ends the attempt with a text. MakeTicket stands apart: it builds the enciphered
 * bytes that a caller can hand to AskToEnter as the ticket.
 */
#include "app/cli/room_entry.h"

#include "cloud/cs_cmd_packet.h"
#include "cloud/sso_coder.h"
#include "platform/http/http_transfer.h"
#include "runtime/bin/tea.h"

namespace vyx::cli {

namespace app = korvane::av::multi::app;
using korvane::av::CBIBuffer;
using korvane::av::CScopePtr;
using korvane::av::MakeRecord;

namespace {
void PutU16(Bytes& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}
// Shifts of 24, 16, 8 and 0 put the high byte first, so 5 becomes 00 00 00 05.
void PutU32(Bytes& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}
}  // namespace

// Lays out a version-like leading 1, the two strings with two-byte lengths, and five four-byte
// numbers, then enciphers the whole. The strings must stay within 65535 bytes for their lengths to
// fit, and key must hold at least 16 bytes, since the cipher takes a bare pointer.
Bytes MakeTicket(const std::string& openId, const std::string& room, uint32_t expiry, const std::string& key,
                 uint32_t appId) {
    Bytes record = {1};
    PutU16(record, static_cast<uint16_t>(openId.size()));
    record.insert(record.end(), openId.begin(), openId.end());
    PutU32(record, appId);
    PutU32(record, 0);
    PutU32(record, expiry);
    PutU32(record, 0xFFFFFFFF);
    PutU32(record, 0);
    PutU16(record, static_cast<uint16_t>(room.size()));
    record.insert(record.end(), room.begin(), room.end());
    // The buffer is sized before enciphering and cut to the reported length afterwards. With a
    // 2-byte openId and a 3-byte room the record has 1 + 4 + 20 + 5 = 30 bytes, which encipher to
    // 40.
    Bytes out(static_cast<size_t>(korvane::av::oi_symmetry_encrypt2_len(static_cast<int>(record.size()))));
    int len = static_cast<int>(out.size());
    korvane::av::oi_symmetry_encrypt(record.data(), static_cast<int>(record.size()),
                                     reinterpret_cast<const uint8_t*>(key.data()), out.data(), &len);
    out.resize(static_cast<size_t>(len));
    return out;
}

SsoResult PostSso(uint16_t appPort, uint32_t cmdIndex, const std::string& account, const Bytes& payload) {
    SsoResult result;
    korvane::av::SSoCoder coder;
    korvane::av::SSOCmdInfo info;
    info.seq = 7;
    info.cmdIndex = cmdIndex;
    info.account = account;
    CBIBuffer packet;
    if (!coder.EncodeSSoPacket(info, payload.data(), static_cast<uint32_t>(payload.size()), packet)) {
        result.error = "the SSO packet could not be encoded";
        return result;
    }
    vyx::http::HttpRequest request;
    request.method = "POST";
    request.url = "https://127.0.0.1:" + std::to_string(appPort) + "?seq=1";
    request.body.assign(packet.GetNativeBuf(), packet.GetNativeBuf() + packet.GetSize());
    request.timeout_s = 10;
    const vyx::http::HttpResponse response = vyx::http::Perform(request);
    if (response.status != 200) {
        result.error = "HTTP status " + std::to_string(response.status) + " " + response.error_text;
        return result;
    }
    CBIBuffer answer;
    if (!coder.DecodeSSoPacket(response.body.data(), static_cast<uint32_t>(response.body.size()), answer)) {
        result.error = "the SSO answer could not be decoded";
        return result;
    }
    // Set only here, after encoding, transfer and decoding have all succeeded; the earlier returns
    // leave a text in error instead.
    result.ok = true;
    result.payload.assign(answer.GetNativeBuf(), answer.GetNativeBuf() + answer.GetSize());
    return result;
}

EnterAnswer AskToEnter(uint16_t appPort, uint32_t appId, const std::string& account, uint64_t tinyId,
                       const std::string& room, const Bytes& ticket, uint8_t enterKind) {
    using namespace app::CsCmd0x01_0x02;
    EnterAnswer out;
    CScopePtr<Request> request = MakeRecord<Request>();
    request->SetU8(kTagOne, 1);
    request->SetField(kTagRoomId, room.data(), room.size());
    request->SetU8(kTagRoomFlag, 1);
    request->SetU32(kTagAppId, appId);
    // Kind 0 is expressed by leaving the field out, not by sending a zero.
    if (enterKind != 0) request->SetU8(kTagEnterKind, enterKind);
    if (!request->SetField(kTagTicket, ticket.data(), ticket.size())) {
        out.text = "the ticket is too long";
        return out;
    }
    Codec bodyCodec;
    CBIBuffer body;
    if (!bodyCodec.CodeST(request.get(), body)) {
        out.text = "the request could not be encoded";
        return out;
    }
    CScopePtr<app::CsCmdPacketRequest> head = MakeRecord<app::CsCmdPacketRequest>();
    head->wSeq = 42;
    head->wCmd = 1;
    head->u64TinyId = tinyId;
    head->body.assign(body.GetNativeBuf(), static_cast<int>(body.GetSize()));
    app::CsCmdPacketCodec packetCodec;
    CBIBuffer packet;
    if (!packetCodec.CodeST(head.get(), packet)) {
        out.text = "the application packet could not be encoded";
        return out;
    }
    const SsoResult posted = PostSso(appPort, korvane::av::SSoCoder::kCmdVideoApp, account,
                                     Bytes(packet.GetNativeBuf(), packet.GetNativeBuf() + packet.GetSize()));
    if (!posted.ok) {
        out.text = posted.error;
        return out;
    }
    app::CsCmdPacketResponse* rawHead = nullptr;
    app::CsCmdPacketCodec answerCodec;
    const bool headOk = answerCodec.DecodeBuffer(
        posted.payload.data(), static_cast<uint32_t>(posted.payload.size()), &rawHead, nullptr);
    CScopePtr<app::CsCmdPacketResponse> answer;
    // Attached before headOk is tested, so that the early return also leaves the record with the
    // scope pointer.
    answer.Attach(rawHead);
    if (!headOk) {
        out.text = "the answer's head could not be decoded";
        return out;
    }
    out.seq = answer->wSeq;
    out.cmd = answer->wCmd;
    out.result = answer->dwResult;
    out.text = answer->errMsg;
    // A nonzero result is the server's refusal: seq, cmd and its message are already copied, and
    // the body is not decoded.
    if (out.result != 0) return out;
    Response* rawBody = nullptr;
    Codec answerBody;
    const bool bodyOk = answerBody.DecodeBuffer(answer->body.data, answer->body.size, &rawBody, nullptr);
    CScopePtr<Response> decoded;
    decoded.Attach(rawBody);
    if (!bodyOk) {
        // The server's result was 0 at this point, so without this 1 an undecodable body would
        // read as a successful entry.
        out.result = 1;
        out.text = "the answer's body could not be decoded";
        return out;
    }
    // The bytes are copied out because decoded goes out of scope when this function returns.
    out.signature.assign(decoded->signature.data, decoded->signature.data + decoded->signature.size);
    out.servers = decoded->servers;
    return out;
}

}  // namespace vyx::cli
