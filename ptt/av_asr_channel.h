#pragma once
// AVASRChannel: real-time speech to text while in a room. It takes the microphone's PCM chunks,
// converts them to 16 kHz mono, encodes them as a SILK voice stream and sends it in binary WebSocket
// frames over its own connection (TLS by default) to the speech service, whose JSON replies become
// events on the main thread (KASRPollCallback). All network work runs on the task
// "sdk_task_ASR_network"; the public operations may be called from the main thread and only post
// their work there. SendAudioData, called on the audio thread, posts nothing: it queues the chunk in a
// preallocated ring that the task drains every 10 ms and before each of its other operations, so
// chunks keep their order relative to Connect, Close and the connection's events.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/silk/silk_sdk.h"
#include "ptt/asr_chunk_ring.h"
#include "ptt/asr_clock.h"
#include "ptt/asr_receive_buffer.h"
#include "ptt/kasr_poll_callback.h"
#include "ptt/websocket.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/task/asyn_call.h"
#include "runtime/task/xp_timer.h"
#include "ptt/av_mic_data_feed.h"

namespace TE {
class CPCMFormatConvert;
}

namespace korvane::av {

class AVASRTcpChannel;
class CXPTaskIO;
class TlsClientSession;
class AsrSinkAdapter;

// How the channel reaches the speech service.
struct AsrTransport {
    bool tls = true;       // TLS with the certificate verified; false: plain TCP (logged as insecure)
    uint16_t port = 8089;  // the service's port
    std::string caFile;    // further trusted authorities (PEM), or empty

    // From the settings VYX_ASR_SCHEME, VYX_ASR_PORT and VYX_CA_FILE.
    static AsrTransport FromSettings();
};

class AVASRChannel : public CXPTimer, public CAsynCall, public AVMicDataFeed {
public:
    static constexpr int kHeartbeatTimer = 1;
    static constexpr uint32_t kHeartbeatMs = 1000;
    static constexpr uint64_t kPingAfterMs = 2000;  // silence in one direction before a ping
    static constexpr uint64_t kReceiveTimeoutMs = 5000;
    static constexpr uint32_t kReconnectGapMs = 2000;
    static constexpr int kInitialBudget = 5400;
    static constexpr int kChunksPerFrame = 6;  // SILK frames per binary frame after the first
    static constexpr uint32_t kDrainMs = 10;   // period of the task's turn that drains the chunk ring

    explicit AVASRChannel(AsrTransport transport = AsrTransport::FromSettings(),
                          std::shared_ptr<IASRClock> clock = SystemASRClock());
    // Resets on the task, stops it and frees the converter and the encoder.
    ~AVASRChannel() override;
    AVASRChannel(const AVASRChannel&) = delete;
    AVASRChannel& operator=(const AVASRChannel&) = delete;

    // Stores the sink of the channel's events (main thread).
    void setCallBack(std::shared_ptr<IASREventSink> sink);
    // Starts the task and its periodic drain of the chunk ring.
    void startNetThread();
    // Stops the task.
    void stopNetThread();
    // Posts a fresh connection to host (name or dotted IPv4) recognising language; 0.
    int Connect(const std::string& host, const std::string& language);
    // Posts the room id of the next connections.
    void setRoomid(const char* roomId);
    // Posts the auth buffer (length bytes) of the next connections; it travels base64 and URL-encoded.
    void setAuthBuffer(const char* buffer, int length);
    // Sets whether reply payloads are logged ("OpenASRLog").
    void setPayloadLog(bool on) { m_payloadLog.store(on); }
    // Queues a copy of one microphone chunk (16-bit PCM at sampleRate Hz, channels interleaved) in the
    // chunk ring; a chunk that does not fit is dropped whole. Allocates nothing, posts nothing.
    void SendAudioData(CBIBuffer& chunk, int sampleRate, int channels) override;
    // Ends recognition: no further reconnect; an open connection is closed (event kind 2, code 0).
    void Close();

    // The channel's task (for posting its timer in tests and for the owner's bookkeeping).
    CXPTaskIO* GetTask() const { return m_task; }
    // Heartbeat: a ping after 2000 ms of silence in one direction, the close handling after 5000 ms
    // without receiving. Runs on the task.
    void OnTimer(unsigned int timerId) override;

    // Events of the TCP channel, on the task.
    void Channel_OnConnect(bool success);
    void Channel_OnRecv(const unsigned char* data, int length);
    void Channel_OnTimeOut(unsigned int id, int reason);
    void Channel_OnClose();

    // The per-chunk work of SendAudioData, on the task.
    void AsySendAudioData(const uint8_t* pcm, uint32_t bytes, int sampleRate, int channels);
    // Takes every queued chunk out of the ring, oldest first, through AsySendAudioData. On the task.
    void DrainAudio();
    // The chunk ring (for its counters in tests and benchmarks).
    const AsrChunkRing& AudioRing() const { return m_audio; }
    // Whether the open connection has finished its upgrade, so that chunks go out (read on the task).
    bool StreamOpen() const { return m_handshakeDone; }

private:
    // Posts fn to the task, where the chunks queued so far are drained first.
    template <class F>
    void Post(const char* name, F fn);
    void AsyConnectInner(bool fresh, const std::string& host, const std::string& language);
    void AsynClose();
    void SendUpgradeRequest();
    // false when the close handling ran (the connection is gone).
    bool parseHandleShake();
    // Takes every whole frame in the receive buffer; false when the connection is gone.
    bool parseFrames();
    void HandleReply(const std::string& payload);
    void SendData(const uint8_t* data, size_t length);
    void SendControlFrame(WebSocketFrameType first);
    void FlushTls();
    void resetStatus();
    void CloseHandling();

    const AsrTransport m_transport;
    std::shared_ptr<IASRClock> m_clock;
    KASRPollCallback m_poll;
    CXPTaskIO* m_task = nullptr;
    AsrSinkAdapter* m_adapter = nullptr;
    std::atomic<bool> m_payloadLog{false};
    std::atomic<int> m_budget{0};  // reconnects left; written by Close from any thread
    AsrChunkRing m_audio;          // filled on the audio thread, drained on the task
    unsigned int m_drainTask = 0;  // the periodic drain's task id (0 before startNetThread)

    // Task state.
    std::vector<uint8_t> m_chunk;  // the chunk being handled (its capacity is kept)
    bool m_draining = false;
    uint64_t m_droppedSeen = 0;  // ring drops already logged
    std::string m_host;
    std::string m_language;
    std::string m_voiceFileName;
    std::string m_authParam;
    std::string m_roomId;
    std::string m_wsKey;  // base64 of this connection's 16 random bytes
    AVASRTcpChannel* m_tcp = nullptr;
    std::unique_ptr<TlsClientSession> m_tls;
    std::string m_tlsOut;  // enciphered bytes on their way to the socket (its capacity is kept)
    bool m_upgradeSent = false;
    WebSocket m_ws;
    AsrReceiveBuffer m_recv;
    bool m_handshakeDone = false;
    int m_framesSent = 0;
    int m_chunkCount = 0;
    std::vector<uint8_t> m_frameBuffer;
    std::vector<uint8_t> m_frameOut;
    TE::CPCMFormatConvert* m_converter = nullptr;
    std::vector<int16_t> m_convertOut;  // the chunk at 16 kHz mono (its capacity is kept)
    std::vector<uint8_t> m_encoderState;
    ZOFT_SKP_SILK_SDK_EncControlStruct m_encoderControl{};
    uint64_t m_lastSend = 0;  // ms
    uint64_t m_lastRecv = 0;  // ms
    bool m_firstReply = true;
    int m_lastCode = -1;
    uint64_t m_lastReconnect = 0;  // ms
};

}  // namespace korvane::av
