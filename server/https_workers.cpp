#include "server/https_workers.h"

#include <fcntl.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "server/server_log.h"

namespace vyx::server {
namespace {

uint64_t NowMs() {
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
}

// The slot of the connection the current worker thread serves, and the pool it belongs to.
struct Current {
    std::mutex* lock = nullptr;
    int* fd = nullptr;
};
thread_local Current t_current;

constexpr int kWatchEveryMs = 200;

}  // namespace

HttpsWorkers::HttpsWorkers(Limits limits, std::shared_ptr<Gate> gate)
    : m_limits(limits), m_gate(std::move(gate)), m_slots(limits.workers) {
    for (size_t i = 0; i < m_limits.workers; ++i) m_threads.emplace_back([this, i] { Work(i); });
    m_watchdog = std::thread([this] { Watchdog(); });
}

HttpsWorkers::~HttpsWorkers() {
    shutdown();
}

void HttpsWorkers::enqueue(std::function<void()> fn) {
    std::unique_lock<std::mutex> guard(m_gate->lock);
    m_gate->changed.wait(guard, [&] { return m_queue.size() < m_limits.queued || m_gate->stopping || m_shutdown; });
    if (m_shutdown) return;  // the pool is gone: nothing serves it any more
    // A stopping server still serves what it accepted (its connection ends at once): the queue may
    // grow past its bound only then.
    m_queue.push_back(std::move(fn));
    m_gate->changed.notify_all();
}

void HttpsWorkers::shutdown() {
    {
        std::lock_guard<std::mutex> guard(m_gate->lock);
        if (m_shutdown && m_threads.empty()) return;
        m_shutdown = true;
        m_gate->changed.notify_all();
    }
    for (std::thread& t : m_threads) t.join();
    m_threads.clear();
    if (m_watchdog.joinable()) m_watchdog.join();
}

void HttpsWorkers::Work(size_t index) {
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> guard(m_gate->lock);
            m_gate->changed.wait(guard, [&] { return !m_queue.empty() || m_shutdown; });
            if (m_queue.empty()) return;  // shut down with nothing left to serve
            task = std::move(m_queue.front());
            m_queue.pop_front();
            m_slots[index] = Slot{NowMs(), -1, true, false};
            m_gate->changed.notify_all();
        }
        t_current = Current{&m_gate->lock, &m_slots[index].fd};
        task();
        t_current = Current{};
        std::lock_guard<std::mutex> guard(m_gate->lock);
        if (m_slots[index].fd >= 0) close(m_slots[index].fd);
        m_slots[index] = Slot{};
    }
}

void HttpsWorkers::Watchdog() {
    std::unique_lock<std::mutex> guard(m_gate->lock);
    while (!m_shutdown) {
        m_gate->changed.wait_for(guard, std::chrono::milliseconds(kWatchEveryMs));
        const uint64_t now = NowMs();
        size_t busy = 0;
        for (const Slot& slot : m_slots) busy += slot.busy ? 1 : 0;
        const bool crowded = !m_queue.empty() || m_limits.workers - busy < m_limits.crowdedFree;
        const uint64_t life = crowded ? m_limits.crowdedLifeMs : m_limits.connectionLifeMs;
        for (Slot& slot : m_slots) {
            if (!slot.busy || slot.cut || slot.fd < 0 || now - slot.startMs < life) continue;
            // Shutting the socket down wakes the worker's read or write, which then fails and ends
            // the connection; the descriptor itself is closed by its owner.
            ::shutdown(slot.fd, SHUT_RDWR);
            slot.cut = true;
            ServerLog("https: connection cut after %llu ms (%s)", static_cast<unsigned long long>(now - slot.startMs),
                      crowded ? "workers crowded" : "too long");
        }
    }
}

void HttpsWorkers::OnTlsInfo(const ssl_st* ssl, int where, int) {
    if (!(where & SSL_CB_HANDSHAKE_START) || !t_current.lock) return;
    const int fd = SSL_get_fd(ssl);
    if (fd < 0) return;
    std::lock_guard<std::mutex> guard(*t_current.lock);
    if (*t_current.fd < 0) *t_current.fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
}

void HttpsWorkers::Watch(ssl_ctx_st* ctx) {
    SSL_CTX_set_info_callback(ctx, &HttpsWorkers::OnTlsInfo);
}

}  // namespace vyx::server
