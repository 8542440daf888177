/*
 * Runs the streaming speech recognition connection: a WebSocket client over TCP, with TLS when
 * configured. Public calls post closures to one task, which owns the connection state; audio
 * instead goes through the ring m_audio, and DrainAudio empties it before each operation.
 * AsyConnectInner resolves and connects, Channel_OnConnect starts TLS or the upgrade, and
 * Channel_OnRecv drives handshake and frames up to HandleReply. Sound is converted, encoded and
 * packed by AsySendAudioData. Lost connections end in CloseHandling, which reconnects while
 * m_budget lasts, and results leave as events through m_poll.
 */
#include "ptt/av_asr_channel.h"

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "engine/convert/pcm_format_convert.h"
#include "platform/settings/settings.h"
#include "ptt/av_asr_tcp_channel.h"
#include "ptt/ptt_util.h"
#include "ptt/tls_client_session.h"
#include "runtime/base/url_codec.h"
#include "runtime/net/xpnet.h"
#include "runtime/sdk/ac_closure.h"
#include "runtime/sdk/log_writer.h"
#include "runtime/sdk/oi_base64.h"
#include "runtime/sdk/version_help.h"
#include "runtime/task/xp_task_io.h"
#include "runtime/sdk/av_context_info.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = "AVASRChannel";
constexpr char kVoiceHeader[] = "#!SILK_V3";

// The resolved addresses of every service host, kept for the life of the process once a resolution
// succeeded.
bool ResolveCached(const std::string& host, xphostent& out) {
    // Shared by all channels of the process, hence the lock; it is not held during the lookup, so
    // a slow name does not block others, and emplace keeps the first entry if two lookups finish.
    static std::mutex lock;
    static std::map<std::string, xphostent> cache;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = cache.find(host);
        if (it != cache.end()) {
            VYX_LOGI(kTag, "DNS Resolution already has success");
            out = it->second;
            return true;
        }
    }
    VYX_LOGI(kTag, "xpnet_gethostbyname_ex start");
    xphostent list{};
    uint8_t isName = 0;
    const bool ok = xpnet_gethostbyname_ex(host.c_str(), &list, &isName);
    VYX_LOGI(kTag, "xpnet_gethostbyname_ex end  %d", static_cast<int>(list.count));
    // Filled on failure too, since the caller decides by the count; a failed lookup is not cached,
    // so a reconnect asks again.
    out = list;
    if (!ok || list.count == 0) return false;
    std::lock_guard<std::mutex> guard(lock);
    cache.emplace(host, list);
    return true;
}

std::string Base64(const uint8_t* data, size_t length) {
    std::string out(4 * ((length + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(length));
    out.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return out;
}

}  // namespace

// Forwards the TCP channel's events to the recognition channel while it is attached.
class AsrSinkAdapter : public CBIIChannelSink {
public:
    explicit AsrSinkAdapter(AVASRChannel* channel) : m_channel(channel) {}
    void Detach() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_channel = nullptr;
    }
    void OnConnect(bool success) override {
        if (AVASRChannel* channel = Target()) channel->Channel_OnConnect(success);
    }
    void OnRecv(const uint8_t* data, int len) override {
        if (AVASRChannel* channel = Target()) channel->Channel_OnRecv(data, len);
    }
    void OnTimeOut(uint32_t id, int reason) override {
        if (AVASRChannel* channel = Target()) channel->Channel_OnTimeOut(id, reason);
    }
    void OnClose() override {
        if (AVASRChannel* channel = Target()) channel->Channel_OnClose();
    }

private:
    // Every event arrives on the channel's task, and the channel detaches on that task before it goes.
    AVASRChannel* Target() {
        // The lock covers the pointer read alone; holding it through the callback would deadlock
        // if that callback led to Detach.
        std::lock_guard<std::mutex> guard(m_lock);
        return m_channel;
    }
    std::mutex m_lock;
    AVASRChannel* m_channel;
};

AsrTransport AsrTransport::FromSettings() {
    AsrTransport transport;
    transport.tls = vyx::settings::AsrScheme() == "wss";
    transport.port = vyx::settings::AsrPort();
    transport.caFile = vyx::settings::CaFile();
    return transport;
}

// Sets up the task, converter and encoder but opens no connection; startNetThread has to start the
// task. If the encoder size is not available, m_encoderState stays empty and AsySendAudioData then
// produces no encoded frames.
AVASRChannel::AVASRChannel(AsrTransport transport, std::shared_ptr<IASRClock> clock)
    : m_transport(std::move(transport)), m_clock(std::move(clock)) {
    m_task = new CXPTaskIO("sdk_task_ASR_network", 1, 1);
    SetTimerTask(m_task);
    m_adapter = new AsrSinkAdapter(this);
    m_converter = CreatePCMFormatConvert();
    int32_t size = 0;
    if (ZOFT_SKP_Silk_SDK_Get_Encoder_Size(&size) == 0 && size > 0) {
        m_encoderState.assign(static_cast<size_t>(size), 0);
        ZOFT_SKP_Silk_SDK_InitEncoder(m_encoderState.data(), &m_encoderControl);
    }
    // Set after ZOFT_SKP_Silk_SDK_InitEncoder, which is handed the same struct and may overwrite
    // it. At 16000 Hz a packet of 320 samples lasts 20 ms.
    m_encoderControl.API_sampleRate = 16000;
    m_encoderControl.maxInternalSampleRate = 24000;
    m_encoderControl.packetSize = 320;
    m_encoderControl.bitRate = 15000;
    m_encoderControl.packetLossPercentage = 0;
    m_encoderControl.complexity = 2;
    m_encoderControl.useInBandFEC = 0;
    m_encoderControl.useDTX = 0;
    if (!m_transport.tls)
        VYX_LOGE(kTag,
                 "insecure: speech service over plain TCP: the auth buffer and the voice travel unprotected");
}

// Tears the connection down on the task that uses it, and waits, because the closure refers to
// locals of this frame. After that the task is stopped and the rest released.
AVASRChannel::~AVASRChannel() {
    if (m_task->IsStarted()) {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
        Post("tag_ac_AVASRChannelDestroy", [&] {
            resetStatus();
            // Notifying under the lock keeps the waiter from returning, and destroying the
            // condition variable, before notify_one is done.
            std::lock_guard<std::mutex> guard(lock);
            finished = true;
            done.notify_one();
        });
        std::unique_lock<std::mutex> guard(lock);
        done.wait(guard, [&] { return finished; });
        guard.unlock();
        m_task->Stop();
    } else {
        resetStatus();
    }
    KillTimer(0xFFFFFFFF);
    m_adapter->Detach();
    m_adapter->Release();
    SetTimerTask(nullptr);
    m_task->Release();
    DestroyCPCMFormatConvert(m_converter);
}

// Runs fn on the task after the queued audio has been taken. Chunks pushed before a call are thus
// handled before its effect: sound queued ahead of Close is still processed before AsynClose drops
// the connection.
template <class F>
void AVASRChannel::Post(const char* name, F fn) {
    CXPTaskBase::PushTask(m_task, BindClosure(MakeClosure(name, [this, fn = std::move(fn)]() mutable {
                              DrainAudio();
                              fn();
                          })));
}

void AVASRChannel::DrainAudio() {
    // An operation reached from the chunk work (a connection event) must not take the next chunk
    // while this one is still in m_chunk.
    if (m_draining) return;
    m_draining = true;
    int rate = 0;
    int channels = 0;
    while (m_audio.Pop(m_chunk, rate, channels))
        AsySendAudioData(m_chunk.data(), static_cast<uint32_t>(m_chunk.size()), rate, channels);
    m_draining = false;
    const uint64_t dropped = m_audio.Dropped();
    if (dropped != m_droppedSeen) {
        VYX_LOGI(kTag, "microphone chunks dropped (the task fell behind): %llu",
                 static_cast<unsigned long long>(dropped - m_droppedSeen));
        m_droppedSeen = dropped;
    }
}

void AVASRChannel::setCallBack(std::shared_ptr<IASREventSink> sink) {
    m_poll.setCallBack(std::move(sink));
}

void AVASRChannel::startNetThread() {
    if (!m_task->IsStarted()) m_task->Start();
    // Pushed once, however often the method is called. The periodic drain is what takes up audio
    // when nothing else runs, because SendAudioData wakes no task.
    if (m_drainTask == 0)
        m_drainTask = CXPTaskBase::PushDelayTask(
            m_task, BindRepeating(MakeClosure("tag_ac_AVASRChannelDrainAudio", [this] { DrainAudio(); })),
            kDrainMs, etask_mode_periodic);
}

void AVASRChannel::stopNetThread() {
    m_task->Stop();
}

int AVASRChannel::Connect(const std::string& host, const std::string& language) {
    VYX_LOGI(kTag, "start connect :%s language:%s", host.c_str(), language.c_str());
    Post("tag_ac_AVASRChannelAsyConnectInner",
         [this, host, language] { AsyConnectInner(true, host, language); });
    return 0;
}

void AVASRChannel::setRoomid(const char* roomId) {
    std::string id = roomId ? roomId : "";
    VYX_LOGI(kTag, "setRoomid :%s", id.c_str());
    Post("tag_ac_AVASRChannelSetRoomid", [this, id = std::move(id)] { m_roomId = id; });
}

// Keeps the buffer as URL-encoded base64, since base64 may contain +, / and =. An absent buffer, a
// failed encoding or a text that does not stay below 1024 characters leaves the parameter empty.
// size goes in as the capacity and comes back as the length.
void AVASRChannel::setAuthBuffer(const char* buffer, int length) {
    std::string param;
    if (buffer && length > 0) {
        char encoded[1024] = {};
        int size = sizeof(encoded);
        if (OI_base64_encode(reinterpret_cast<const unsigned char*>(buffer), length, encoded, &size) == 0 &&
            size > 0 && size < static_cast<int>(sizeof(encoded)))
            param = vyx::ptt::url_encode(std::string_view(encoded, static_cast<size_t>(size)));
    }
    Post("tag_ac_AVASRChannelSetAuthBuffer", [this, param = std::move(param)] { m_authParam = param; });
}

// Feeds the ring directly, without a posted closure, so it must have a single calling thread at a
// time. The result of Push is ignored because the ring counts its drops and DrainAudio logs them.
void AVASRChannel::SendAudioData(CBIBuffer& chunk, int sampleRate, int channels) {
    if (chunk.GetSize() == 0 || !chunk.GetNativeBuf()) return;
    m_audio.Push(chunk.GetNativeBuf(), chunk.GetSize(), sampleRate, channels);
}

void AVASRChannel::Close() {
    VYX_LOGI(kTag, "ASR Close");
    // Zeroed here and not just on the task, so that a reconnect already queued or sleeping finds
    // no budget and gives up instead of connecting after the close.
    m_budget.store(0);
    Post("tag_ac_AVASRChannelAsynClose", [this] { AsynClose(); });
}

// Opens the connection; fresh marks a call from Connect, while a reconnect keeps the host,
// language, budget and last code it had. The budget counts remaining attempts, and a last code of
// -1 means no cause of failure has been recorded since Connect.
void AVASRChannel::AsyConnectInner(bool fresh, const std::string& host, const std::string& language) {
    VYX_LOGI(kTag, "AsyConnect");
    if (!fresh && m_budget.load() <= 0) {
        // Recognition was closed while this reconnect waited: it ends here, as the close handling would.
        VYX_LOGI(kTag, "reconnect dropped after Close");
        char info[512];
        std::snprintf(info, sizeof(info), "ASR error code:%d", m_lastCode);
        m_poll.PostEvent(KEV_ASR_CLOSED, 0, "", info);
        return;
    }
    // A non-null m_tcp stands for a connection in progress or open; that one is left running and
    // the new request is refused.
    if (m_tcp) {
        VYX_LOGI(kTag, "tcp connect alreadystart");
        m_poll.PostEvent(KEV_ASR_STATUS, 1003, "", "tcp connect already start");
        return;
    }
    if (fresh) {
        m_host = host;
        m_language = language;
        m_budget.store(kInitialBudget);
        m_lastCode = -1;
    }
    AVASRTcpChannel::CreateInstance(&m_tcp);
    xphostent addresses{};
    ResolveCached(m_host, addresses);
    char uuid[64] = {};
    if (!vyx::ptt::PTTUtil::GenerateUUID(uuid, sizeof(uuid))) {
        // Without a file name no request can be made: report and stop instead of reconnecting.
        resetStatus();
        VYX_LOGI(kTag, "GenerateUUID failed");
        m_poll.PostEvent(KEV_ASR_STATUS, 65536, "", "unknown error");
        return;
    }
    m_voiceFileName = uuid;
    if (addresses.count >= 1 && m_tcp) {
        m_tcp->SetSink(m_adapter);
        in_addr first{};
        first.s_addr = addresses.addrs[0];
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &first, text, sizeof(text));
        VYX_LOGI(kTag, "Connect :%s", text);
        m_tcp->Connect(addresses.addrs[0], m_transport.port);
        return;
    }
    if (addresses.count == 0) {
        if (m_lastCode == -1) {
            // The first attempt after Connect cannot even name the service: retrying would only repeat
            // that for hours, so the application hears of it now (the host is a setting).
            VYX_LOGE(kTag, "speech service host \"%s\" does not resolve (VYX_PTT_SPEECH_HOST)", m_host.c_str());
            resetStatus();
            m_budget.store(0);
            m_poll.PostEvent(KEV_ASR_STATUS, 7004, "", "speech service host does not resolve: " + m_host);
            return;
        }
        m_lastCode = 7004;
    } else {
        m_lastCode = 65536;
        VYX_LOGI(kTag, "DNS Resulotion failed");
    }
    VYX_LOGI(kTag, "connect failed ip count :%d channel NULL:%s ", static_cast<int>(addresses.count),
             m_tcp ? "false" : "true");
    CloseHandling();
}

void AVASRChannel::Channel_OnConnect(bool success) {
    DrainAudio();
    VYX_LOGI(kTag, "socket OnConnect isSuccess :%s", success ? "true" : "false");
    if (!success) {
        CloseHandling();
        return;
    }
    // Over plain TCP the upgrade can go out at once; with TLS it waits until Channel_OnRecv finds
    // the session open.
    if (!m_transport.tls) {
        SendUpgradeRequest();
        return;
    }
    m_tls = std::make_unique<TlsClientSession>(m_host, m_transport.caFile);
    if (!m_tls->Start()) {
        VYX_LOGE(kTag, "TLS failed: %s", m_tls->Error().c_str());
        CloseHandling();
        return;
    }
    FlushTls();
}

void AVASRChannel::SendUpgradeRequest() {
    using vyx::ptt::url_encode;
    uint8_t nonce[16];
    if (RAND_bytes(nonce, sizeof(nonce)) != 1) {
        VYX_LOGE(kTag, "no random bytes for the WebSocket key");
        CloseHandling();
        return;
    }
    // Kept for parseHandleShake, which checks the server's accept value against it.
    m_wsKey = Base64(nonce, sizeof(nonce));
    // The started context's identity; empty texts before it has started.
    AVContextInfo* context = AVContextInfo::Current();
    const std::string appId = context ? std::to_string(context->sdkAppId()) : "";
    const std::string identifier = context ? context->selfIdentifier() : "";
    // m_authParam is inserted as it is because setAuthBuffer has already encoded it; encoding it
    // again would turn each % into %25.
    std::string request =
        "GET /realtime/asr?sdkappid=" + url_encode(appId) + "&identifier=" + url_encode(identifier) +
        "&authbuffer=" + m_authParam + "&voice_filename=" + m_voiceFileName +
        "&srclanguage=" + url_encode(m_language) +
        "&translateLanguage=cmn-Hans-CN&platform=MAC&version=" + url_encode(VersionHelp::GetVersionText()) +
        "&roomid=" + url_encode(m_roomId) + " HTTP/1.1\r\nHost:" + m_host +
        "\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Key: " +
        m_wsKey + "\r\n\r\n";
    m_upgradeSent = true;
    SendData(reinterpret_cast<const uint8_t*>(request.data()), request.size());
    VYX_LOGI(kTag, "start handle shake");
}

// The TLS session only fills buffers, so its output has to be carried to the socket after each
// Start, Feed and Write; left behind, the handshake would stall.
void AVASRChannel::FlushTls() {
    if (!m_tls || !m_tcp) return;
    m_tls->TakeOutput(m_tlsOut);
    if (m_tlsOut.empty()) return;
    uint32_t id = 0;
    m_tcp->SendCopy(reinterpret_cast<const uint8_t*>(m_tlsOut.data()), static_cast<uint32_t>(m_tlsOut.size()),
                    id, 1, 0, 0);
}

void AVASRChannel::SendData(const uint8_t* bytes, size_t length) {
    if (!m_tcp || length == 0) return;
    m_lastSend = m_clock->NowMs();
    if (m_tls) {
        if (!m_tls->Write(std::span<const uint8_t>(bytes, length))) return;
        FlushTls();
        return;
    }
    uint32_t id = 0;
    m_tcp->SendCopy(bytes, static_cast<uint32_t>(length), id, 1, 0, 0);
}

void AVASRChannel::SendControlFrame(WebSocketFrameType first) {
    unsigned char frame[16];
    const int length = m_ws.makeFrame(first, nullptr, 0, frame, sizeof(frame));
    if (length > 0) SendData(frame, static_cast<size_t>(length));
}

void AVASRChannel::Channel_OnRecv(const unsigned char* data, int length) {
    DrainAudio();
    if (!m_tcp || !data || length <= 0) return;
    bool kept = true;
    if (m_tls) {
        std::string plain;
        const bool ok = m_tls->Feed(std::span<const uint8_t>(data, static_cast<size_t>(length)), plain);
        // Flushed even when Feed failed, so that output the session still produced, such as an
        // alert, is sent before the close.
        FlushTls();
        if (!ok) {
            VYX_LOGE(kTag, "TLS failed: %s", m_tls->Error().c_str());
            CloseHandling();
            return;
        }
        if (!m_upgradeSent && m_tls->IsOpen()) SendUpgradeRequest();
        // SendUpgradeRequest may have closed the connection. Appending now would put old bytes in
        // front of the next connection's reply.
        if (!m_tcp) return;
        kept = m_recv.Append(reinterpret_cast<const uint8_t*>(plain.data()), plain.size());
    } else {
        kept = m_recv.Append(data, static_cast<size_t>(length));
    }
    if (!kept) {
        VYX_LOGE(kTag, "over %zu bytes not taken: dropping the connection", AsrReceiveBuffer::kMaxBytes);
        CloseHandling();
        return;
    }
    if (m_recv.Size() < 4) return;
    if (!parseHandleShake()) return;
    if (!parseFrames()) return;
    m_lastRecv = m_clock->NowMs();
}

// Returns true once the upgrade is complete, so the caller goes on to frames that came in the same
// read. Both failure codes set here allow CloseHandling to reconnect.
bool AVASRChannel::parseHandleShake() {
    if (m_handshakeDone) return true;
    std::string status;
    const char* reason = "";
    switch (m_recv.TakeHandshake(m_wsKey, status, reason)) {
        case AsrReceiveBuffer::Handshake::kWait:
            return false;
        case AsrReceiveBuffer::Handshake::kNotHttp:
            m_lastCode = 7004;
            CloseHandling();
            return false;
        case AsrReceiveBuffer::Handshake::kRefused:
            m_lastCode = 65536;
            VYX_LOGE(kTag, "web socket connect failed :%s (%s)", status.c_str(), reason);
            CloseHandling();
            return false;
        case AsrReceiveBuffer::Handshake::kDone:
            break;
    }
    m_chunkCount = 0;
    VYX_LOGI(kTag, "on HandShake success  result: %s", status.c_str());
    m_handshakeDone = true;
    SetTimer(kHeartbeatMs, kHeartbeatTimer, 0);
    return true;
}

bool AVASRChannel::parseFrames() {
    WebSocketFrameType kind = WS_INCOMPLETE_FRAME;
    std::string payload;
    // Checked on each round because handling a reply can reset the connection, and the buffer with
    // it.
    while (m_tcp && m_handshakeDone) {
        const AsrReceiveBuffer::Frame frame = m_recv.TakeFrame(kind, payload);
        if (frame == AsrReceiveBuffer::Frame::kNone) break;
        if (frame == AsrReceiveBuffer::Frame::kTooLong) {
            VYX_LOGE(kTag, "frame longer than %llu bytes: dropping the connection",
                     static_cast<unsigned long long>(WebSocket::kMaxFramePayload));
            CloseHandling();
            return false;
        }
        if (m_payloadLog.load() && !payload.empty()) VYX_LOGI(kTag, "parseFrame :%s", payload.c_str());
        // Every whole frame is taken; fragments and unknown kinds, which the service does not send,
        // are skipped.
        switch (kind) {
            case WS_BINARY_FRAME:
                HandleReply(payload);
                break;
            case WS_PING_FRAME:
                SendControlFrame(WS_PONG_FRAME_OUT);
                break;
            case WS_INCOMPLETE_TEXT_FRAME:
            case WS_INCOMPLETE_BINARY_FRAME:
            case WS_ERROR_FRAME:
                VYX_LOGI(kTag, "frame of kind %d skipped", static_cast<int>(kind));
                break;
            default:
                break;
        }
    }
    return m_tcp != nullptr;
}

// Sorts replies by code. A payload without an integer code is ignored. Codes 110, 111 and 120
// reset the connection and report a status with no retry, 112 goes through CloseHandling and may
// reconnect, and other non-zero codes are just remembered while the connection stays open.
void AVASRChannel::HandleReply(const std::string& payload) {
    int code = 0;
    bool hasResult = false;
    if (!AsrReceiveBuffer::ReadReply(payload, code, hasResult)) return;
    const bool first = m_firstReply;
    m_firstReply = false;
    if (code != 0) {
        m_lastCode = code;
        VYX_LOGI(kTag, "ASR errorCode is %d", code);
        switch (code) {
            case 111:
                resetStatus();
                m_poll.PostEvent(KEV_ASR_STATUS, 7006, "", "authbuffer check failed");
                break;
            case 110:
                resetStatus();
                m_poll.PostEvent(KEV_ASR_STATUS, 7012, "",
                                 "server not opened,please open the server in korvane cloud console");
                break;
            case 120:
                resetStatus();
                m_poll.PostEvent(KEV_ASR_STATUS, 1004, "", "Language parameter error");
                break;
            case 112:
                CloseHandling();
                break;
            default:
                break;
        }
        return;
    }
    if (first) {
        m_lastCode = 0;
        VYX_LOGI(kTag, "asr connect success retryCout: %d", m_budget.load());
        // Only the first connection after Connect reports itself; a Close meanwhile keeps the budget 0.
        int expected = kInitialBudget;
        // With a start budget of N, the first success lowers it to N-1 and reports status 0. A
        // later drop leaves N-2, and the next success quietly refills it to N-1, so attempts are
        // counted per outage. After Close it is 0 and neither branch acts.
        if (m_budget.compare_exchange_strong(expected, kInitialBudget - 1))
            m_poll.PostEvent(KEV_ASR_STATUS, 0, "", "");
        else if (m_budget.load() > 0)
            m_budget.store(kInitialBudget - 1);
    }
    if (hasResult) m_poll.PostEvent(KEV_ASR_TEXT, 0, payload, "");
}

void AVASRChannel::AsySendAudioData(const uint8_t* pcm, uint32_t bytes, int sampleRate, int channels) {
    // Audio that arrives before the upgrade is complete is discarded, not held back.
    if (!m_handshakeDone || !pcm || bytes == 0 || sampleRate <= 0 || channels <= 0) return;
    SetConvertFormat(m_converter, sampleRate, channels, 16000, 1);
    // The converted chunk can be longer than the chunk itself (rates below 16 kHz): the buffer holds
    // the larger of both; it only grows. The samples are converted straight into the encoder's input.
    const size_t need =
        std::max<size_t>(bytes, uint64_t{bytes} * 16000 / (uint64_t(sampleRate) * channels) + 64);
    // m_convertOut holds 16-bit samples: 1000 bytes of 8 kHz mono need 1000 * 16000 / 8000 + 64 =
    // 2064 bytes, or 1032 samples.
    if (m_convertOut.size() * 2 < need) m_convertOut.resize((need + 1) / 2);
    const size_t convertBytes = m_convertOut.size() * 2;
    const int converted =
        ConvertProcess(m_converter, pcm, static_cast<int>(bytes),
                       reinterpret_cast<uint8_t*>(m_convertOut.data()), static_cast<int>(convertBytes));
    if (converted <= 0) return;
    // Both counters are zero for a connection's first converted chunk, and raising m_chunkCount at
    // the end keeps the header from being written twice.
    if (m_framesSent == 0 && m_chunkCount == 0)
        m_frameBuffer.insert(m_frameBuffer.end(), kVoiceHeader, kVoiceHeader + sizeof(kVoiceHeader) - 1);
    // The payload is written straight after its 2-byte length at the end of the frame buffer.
    const size_t at = m_frameBuffer.size();
    // produced carries the room in and the encoded size out as a 16-bit number, so the room is
    // capped at 32767. The subtraction cannot wrap, since the buffer has at least 64 bytes.
    const size_t capacity = std::min<size_t>(convertBytes - 2, 32767);
    m_frameBuffer.resize(at + 2 + capacity);
    int16_t produced = static_cast<int16_t>(capacity);
    const int32_t result =
        m_encoderState.empty()
            ? -1
            : ZOFT_SKP_Silk_SDK_Encode(m_encoderState.data(), &m_encoderControl, m_convertOut.data(),
                                       converted / 2, m_frameBuffer.data() + at + 2, &produced);
    if (result != 0 || produced <= 0) {
        // No frame this time (an encoder error, or samples held for the next call).
        m_frameBuffer.resize(at);
    } else {
        // Length in little-endian order: 300 bytes are written as 2C 01.
        m_frameBuffer[at] = static_cast<uint8_t>(produced & 0xFF);
        m_frameBuffer[at + 1] = static_cast<uint8_t>((produced >> 8) & 0xFF);
        m_frameBuffer.resize(at + 2 + static_cast<size_t>(produced));
    }
    // The count is tested before it is raised. If kChunksPerFrame were 5, the first frame would go
    // out with the sixth chunk and each later one after five more, because the chunk that sends
    // leaves the count at 1.
    if (m_tcp && m_chunkCount >= kChunksPerFrame) {
        m_frameOut.resize(m_frameBuffer.size() + 50);
        const int length =
            m_ws.makeFrame(WS_BINARY_FRAME, m_frameBuffer.data(), static_cast<int>(m_frameBuffer.size()),
                           m_frameOut.data(), static_cast<int>(m_frameOut.size()));
        if (length > 0) SendData(m_frameOut.data(), static_cast<size_t>(length));
        m_frameBuffer.clear();
        m_lastSend = m_clock->NowMs();
        ++m_framesSent;
        m_chunkCount = 0;
    }
    ++m_chunkCount;
}

void AVASRChannel::OnTimer(unsigned int timerId) {
    DrainAudio();
    if (timerId != kHeartbeatTimer || !m_handshakeDone) return;
    // Read after DrainAudio, which may send and stamp m_lastSend; an older time would make the
    // unsigned difference wrap to a huge value.
    const uint64_t now = m_clock->NowMs();
    if (m_lastSend != 0 && (now - m_lastSend > kPingAfterMs || now - m_lastRecv > kPingAfterMs)) {
        SendControlFrame(WS_PING_FRAME_OUT);
        VYX_LOGI(kTag, "on hello send");
    }
    if (now - m_lastRecv > kReceiveTimeoutMs) {
        VYX_LOGI(kTag, "onRecv time out call Channel_Onclose");
        CloseHandling();
    }
}

// Brings what is tied to one connection back to its start, including audio encoded but not yet
// sent. Budget, last code, host and language survive, since CloseHandling and the reconnect still
// need them.
void AVASRChannel::resetStatus() {
    VYX_LOGI(kTag, "resetStatus");
    KillTimer(kHeartbeatTimer);
    if (m_tcp) {
        m_tcp->SetSink(nullptr);
        m_tcp->Release();
        m_tcp = nullptr;
    }
    m_tls.reset();
    m_upgradeSent = false;
    m_recv.Clear();
    m_lastSend = 0;
    m_lastRecv = 0;
    m_firstReply = true;
    m_voiceFileName.clear();
    m_handshakeDone = false;
    m_framesSent = 0;
    m_frameBuffer.clear();
    m_chunkCount = 0;
}

void AVASRChannel::Channel_OnClose() {
    DrainAudio();
    CloseHandling();
}

void AVASRChannel::CloseHandling() {
    VYX_LOGI(kTag, "socket close");
    resetStatus();
    // fetch_sub returns the old value, so budget is what remains: 2 gives 1 and one more try, 1
    // gives 0 and ends it. After Close the result is negative, which also ends it.
    const int budget = m_budget.fetch_sub(1) - 1;
    char info[512];
    std::snprintf(info, sizeof(info), "ASR error code:%d", m_lastCode);
    VYX_LOGI(kTag, "errorInfo:%s", info);
    // A last code of -1 means nothing was recorded since Connect, for instance when the first TCP
    // connection failed; that is reported as 7004 without a retry, whereas 0, left by a working
    // connection, leads to a reconnect.
    if (budget > 0 && m_lastCode != 110 && m_lastCode != 111 && m_lastCode != -1) {
        uint64_t now = m_clock->NowMs();
        if (now - m_lastReconnect < kReconnectGapMs) {
            VYX_LOGI(kTag, "reconnect need sleep 2000ms");
            // Spaces attempts apart by blocking the task itself; a Close in the meantime is
            // noticed through the budget when the posted reconnect runs.
            m_clock->SleepMs(kReconnectGapMs);
            now = m_clock->NowMs();
        }
        m_lastReconnect = now;
        // Posted, not called: parseFrames and Channel_OnRecv may still be on the stack and take a
        // null m_tcp as the sign to stop. A connection made here would look to them like the old
        // one.
        Post("tag_ac_AVASRChannelAsyConnectInner", [this] { AsyConnectInner(false, m_host, m_language); });
        return;
    }
    VYX_LOGI(kTag, "Channel_OnClose callback");
    if (m_lastCode == -1)
        m_poll.PostEvent(KEV_ASR_STATUS, 7004, "", "");
    else
        m_poll.PostEvent(KEV_ASR_CLOSED, 0, "", info);
}

void AVASRChannel::AsynClose() {
    VYX_LOGI(kTag, "ASR AsynClose");
    // Repeats what Close did, as a Connect queued ahead of it may have refilled the budget in
    // between.
    m_budget.store(0);
    // Without a connection no event is sent here; a reconnect still waiting posts the closed event
    // itself.
    if (!m_tcp) return;
    VYX_LOGI(kTag, "ASR AsynClose do start");
    resetStatus();
    m_poll.PostEvent(KEV_ASR_CLOSED, 0, "", "");
}

// Ends in a status event without going through CloseHandling, so a time-out is not retried.
void AVASRChannel::Channel_OnTimeOut(unsigned int id, int reason) {
    DrainAudio();
    VYX_LOGI(kTag, "on timer Out id:%u reason:%d", id, reason);
    resetStatus();
    m_poll.PostEvent(KEV_ASR_STATUS, 7004, "", "");
}

}  // namespace korvane::av
