#pragma once
// SpeechStreamService: the backend's real-time speech service. A client opens a WebSocket at
// "/realtime/asr" (TLS with the backend's certificate, or plain TCP when started without one) with
// its application id, identifier, auth buffer, voice file name and language in the query, then sends
// its microphone as one SILK voice stream ("#!SILK_V3" and frames) in binary frames. The service
// answers JSON objects in binary frames: {"code":0} once the stream is accepted, then the text heard
// so far of the current sentence ("slice_type" 1) and, after a pause, the sentence's final text
// ("slice_type" 2) under a sentence "index" that counts from 0. Refusals: code 111 (auth buffer
// refused), 120 (no language), after which the service closes.
// Bounded (Limits): a fixed pool of workers serves the sessions. The accepting thread takes each
// connection through its TLS handshake and its upgrade request without blocking, so a worker only
// gets a connection whose request is whole; connections wait there at most Limits::handshakeMs from
// their accept, at most Limits::waiting of them and Limits::perSource from one source address (beyond
// either, the oldest of them, of that source first, goes), so clients that leave handshakes half-done
// hold neither a worker nor a fresh client's place. A session that hears nothing for
// Limits::idleMs ends.
#include <poll.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "server/speech_recognizer.h"

struct ssl_ctx_st;
struct ssl_st;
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
        size_t waiting = 512;           // accepted connections before their request, or waiting for a worker
        size_t perSource = 64;          // of them from one source address
        uint32_t handshakeMs = 5000;    // from accept to a whole upgrade request
        uint32_t idleMs = 30000;        // a session without a byte for this long ends
        uint32_t writeMs = 5000;        // one answer is written within this
    };

    SpeechStreamService(SpeechRecognizer& recognizer, std::string appKey);
    SpeechStreamService(SpeechRecognizer& recognizer, std::string appKey, Limits limits);
    ~SpeechStreamService();
    SpeechStreamService(const SpeechStreamService&) = delete;
    SpeechStreamService& operator=(const SpeechStreamService&) = delete;

    // Listens on host:port (0 picks a port) with TLS under cert and key, or plain TCP when both are
    // null; serves the sessions on the worker pool. False when it cannot listen.
    bool Start(const std::string& host, uint16_t port, x509_st* cert, evp_pkey_st* key);
    uint16_t Port() const { return m_port; }
    // Stops listening, ends every connection and joins the threads.
    void Stop();

private:
    class Connection;
    // A connection on its way to a worker: its TLS handshake and upgrade request are taken in here.
    struct Waiting {
        int fd = -1;
        ssl_st* ssl = nullptr;  // owned; null without TLS
        uint32_t source = 0;    // IPv4 source address (network order)
        uint64_t acceptedMs = 0;
        short events = POLLIN;  // what it waits for
        std::string input;      // what it sent after its handshake
    };
    enum class Progress { kMore, kWhole, kFailed };
    // Moves w's handshake and request on as far as its socket allows.
    static Progress Advance(Waiting& w);
    static void Drop(Waiting& w);
    void AcceptLoop();
    void Work(size_t index);
    void Serve(Waiting& w);

    SpeechRecognizer& m_recognizer;
    std::string m_appKey;
    Limits m_limits;
    ssl_ctx_st* m_ctx = nullptr;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::vector<std::thread> m_workers;
    std::mutex m_lock;  // guards m_ready and m_serving
    std::condition_variable m_readyChanged;
    std::deque<Waiting> m_ready;  // connections that sent something, for the workers
    std::vector<int> m_serving;   // per worker: the socket it serves, -1 when idle
};

}  // namespace vyx::server
