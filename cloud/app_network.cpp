/*
 * Turns a command request into an encoded application packet and hands it to the signalling
 * channel. Both request methods meet in Send, which has BuildPacket encode the command body, place
 * it in a header record and encode that as well, then picks the channel call by the info flag. The
 * sequence counter is the state that requests share, so it has its own mutex.
 */
#include "cloud/app_network.h"

#include "cloud/im_channel.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/av_context_info.h"

namespace korvane::av::multi::app {
namespace {

constexpr const char* kTag = "NetworkImpl";

void AssertFailed(int line) {
    VYX_LOGE(kTag, "AV_ASSERT_NO_MESSAGE Failed %s(%d)", __FILE__, line);
}

}  // namespace

bool Network::CreateInstance(AVRoomMultiInfo* info, AVScopePtr<Network>& out) {
    out.Attach(new NetworkImpl(info));
    return true;
}

// Zero is skipped because BuildPacket reads wSeq 0 as "not numbered yet": after 65535 the counter
// wraps to 0 and is stepped again, giving 1.
uint16_t NetworkImpl::NewSequence() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (++m_seq == 0) ++m_seq;
    return m_seq;
}

void NetworkImpl::AppCsCmdRequest(CsCmdRequest* request, CBICmdCodec* codec,
                                  MultiVideoCsCmdCallback* callback, unsigned attempt, bool forceRawHttp) {
    Send(request, codec, callback, attempt, forceRawHttp, false);
}

void NetworkImpl::InfoCsCmdRequest(CsCmdRequest* request, CBICmdCodec* codec,
                                   MultiVideoCsCmdCallback* callback) {
    Send(request, codec, callback, 0, false, true);
}

bool NetworkImpl::BuildPacket(CsCmdRequest* request, CBICmdCodec* codec, CBIBuffer& out) {
    if (!request || !codec) {
        AssertFailed(__LINE__);
        return false;
    }
    CScopePtr<CsCmdPacketRequest> head = MakeRecord<CsCmdPacketRequest>();
    // The number is written back into the caller's request, so sending the same object again keeps
    // its sequence instead of drawing a new one.
    if (request->wSeq == 0) request->wSeq = NewSequence();
    head->wSeq = request->wSeq;
    head->wCmd = request->wCmd;
    if (AVContextInfo* context = AVContextInfo::Current()) head->u64TinyId = context->selfTinyId();
    if (m_info) {
        const std::string key = m_info->GetRoomKey();
        head->roomKey.assign(reinterpret_cast<const uint8_t*>(key.data()), static_cast<int>(key.size()));
        head->dwRoomId = m_info->GetRoomId();
    }
    CBIBuffer body;
    // The body must be encoded first, since the header record carries it as finished bytes.
    if (!codec->CodeST(request, body)) {
        AssertFailed(__LINE__);
        return false;
    }
    head->body.assign(body.GetNativeBuf(), static_cast<int>(body.GetSize()));
    CsCmdPacketCodec packetCodec;
    if (!packetCodec.CodeST(head.get(), out)) {
        AssertFailed(__LINE__);
        return false;
    }
    return true;
}

void NetworkImpl::Send(CsCmdRequest* request, CBICmdCodec* codec, MultiVideoCsCmdCallback* callback,
                       unsigned attempt, bool forceRawHttp, bool info) {
    if (!callback) {
        AssertFailed(__LINE__);
        return;
    }
    CBIBuffer packet;
    if (!BuildPacket(request, codec, packet)) return;
    AVScopePtr<IMChannel> channel;
    if (!IMChannel::GetInstance(channel)) return;
    // The info path has no use for attempt and forceRawHttp, hence the fixed 0 and false from
    // InfoCsCmdRequest.
    if (info) {
        channel->MultiVideoInfoRequest(packet, callback);
    } else {
        channel->MultiVideoAppRequest(channel.get(), packet, callback, attempt, forceRawHttp);
    }
}

}  // namespace korvane::av::multi::app
