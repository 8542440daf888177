#pragma once
// SpeechStreamService: the backend's real-time speech service. A client opens a WebSocket at
// "/realtime/asr" (TLS with the backend's certificate, or plain TCP when started without one) with
// its application id, identifier, auth buffer, voice file name and language in the query, then sends
// its microphone as one SILK voice stream ("#!SILK_V3" and frames) in binary frames. The service
// answers JSON objects in binary frames: {"code":0} once the stream is accepted, then the text heard
// so far of the current sentence ("slice_type" 1) and, after a pause, the sentence's final text
// ("slice_type" 2) under a sentence "index" that counts from 0. Refusals: code 111 (auth buffer
// refused), 120 (no language), after which the service closes.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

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

    SpeechStreamService(SpeechRecognizer& recognizer, std::string appKey);
    ~SpeechStreamService();
    SpeechStreamService(const SpeechStreamService&) = delete;
    SpeechStreamService& operator=(const SpeechStreamService&) = delete;

    // Listens on host:port (0 picks a port) with TLS under cert and key, or plain TCP when both are
    // null; serves each connection on its own thread. False when it cannot listen.
    bool Start(const std::string& host, uint16_t port, x509_st* cert, evp_pkey_st* key);
    uint16_t Port() const { return m_port; }
    // Stops listening, ends every connection and joins the threads.
    void Stop();

private:
    class Connection;
    void AcceptLoop();
    void Serve(int fd);

    SpeechRecognizer& m_recognizer;
    std::string m_appKey;
    ssl_ctx_st* m_ctx = nullptr;
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_acceptThread;
    std::mutex m_lock;  // guards m_fds and m_workers
    std::vector<int> m_fds;
    std::vector<std::thread> m_workers;
};

}  // namespace vyx::server
