#pragma once
// SpeechStreamService: the backend's real-time speech service. A client opens a WebSocket at
// "/realtime/asr" (TLS with the backend's certificate, or plain TCP when started without one) with
// its application id, identifier, auth buffer, voice file name and language in the query, then sends
// its microphone as one SILK voice stream ("#!SILK_V3" and frames) in binary frames. The service
// answers JSON objects in binary frames: {"code":0} once the stream is accepted, then the text heard
// so far of the current sentence ("slice_type" 1) and, after a pause, the sentence's final text
// ("slice_type" 2) under a sentence "index" that counts from 0. Refusals: code 111 (auth buffer
// refused), 120 (no language), after which the service closes.
// Bounded (Limits): a fixed pool of workers serves the sessions. Connections wait for their TLS
// handshake and upgrade request at a ConnectionGate (at most Limits::connections, for at most
// Limits::handshakeMs from their accept; beyond the bound the one waiting longest goes, whatever its
// address), so a worker only gets a connection whose request is whole. While every worker serves a
// session and a request waits, the session silent longest (for at least Limits::quietMs) ends to let
// it in; a session that hears nothing for Limits::idleMs ends anyway.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/connection_gate.h"
#include "server/speech_recognizer.h"

struct ssl_ctx_st;
struct x509_st;
struct evp_pkey_st;

namespace vyx::server {

class SpeechStreamService {
public:
    static constexpr int kAuthRefused = 111;
    static constexpr int kBadLanguage = 120;
    // Decoded audio (samples at 16 kHz) between two recognitions of the current sentence.
    static constexpr size_t kRecognizeEvery = 16000;
    // Trailing quiet (samples) that ends a sentence.
    static constexpr size_t kPauseSamples = 12800;
    // A sentence is ended after this many samples even without a pause.
    static constexpr size_t kLongestSentence = 16000 * 20;

    struct Limits {
        size_t workers = 8;             // sessions served at once
        size_t connections = 4096;      // connections before their request (see ConnectionGate)
        size_t queued = 64;             // whole requests waiting for a worker (the oldest go beyond)
        uint32_t handshakeMs = 5000;    // from accept to a whole upgrade request, and to a worker
        uint32_t quietMs = 2000;        // a session silent this long gives its worker to a new request
        uint32_t idleMs = 30000;        // a session without a byte for this long ends
        uint32_t writeMs = 5000;        // one answer is written within this
    };

    SpeechStreamService(SpeechRecognizer& recognizer, std::string appKey);
    SpeechStreamService(SpeechRecognizer& recognizer, std::string appKey, Limits limits);
    ~SpeechStreamService();
    SpeechStreamService(const SpeechStreamService&) = delete;
    SpeechStreamService& operator=(const SpeechStreamService&) = delete;

    // Listens on host:port (0 picks a port; a port in use is never shared) with TLS under cert and key,
    // or plain TCP when both are null; serves the sessions on the worker pool. False, with why in
    // error, when it cannot listen.
    bool Start(const std::string& host, uint16_t port, x509_st* cert, evp_pkey_st* key,
               std::string* error = nullptr);
    uint16_t Port() const { return m_port; }
    // Stops listening, ends every connection and joins the threads.
    void Stop();

private:
    class Connection;
    struct Session {
        int fd = -1;         // the socket served, -1 when the worker is free
        bool cut = false;    // shut down to make room for a waiting request
    };
    // A connection whose request is whole (on the gate's thread).
    void Arrive(ConnectionGate::Arrival arrival);
    void Work(size_t index);
    void Serve(size_t worker, ConnectionGate::Arrival& arrival);

    SpeechRecognizer& m_recognizer;
    std::string m_appKey;
    Limits m_limits;
    ssl_ctx_st* m_ctx = nullptr;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<ConnectionGate> m_gate;
    std::vector<std::thread> m_workers;
    std::mutex m_lock;  // guards m_ready and m_sessions
    std::condition_variable m_readyChanged;
    std::deque<ConnectionGate::Arrival> m_ready;  // whole requests, for the workers
    std::vector<Session> m_sessions;              // per worker
    // Per worker: when its session last heard a byte (monotonic ms).
    std::unique_ptr<std::atomic<uint64_t>[]> m_heardMs;
};

}  // namespace vyx::server
