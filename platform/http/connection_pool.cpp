#include "platform/http/connection_pool.h"

#include <curl/curl.h>

#include <algorithm>

#include "platform/http/http_session.h"

namespace vyx::http {
namespace {

// Places of the non-urgent control exchanges start here, behind every urgent one.
constexpr uint64_t kControlPlaces = uint64_t{1} << 62;
// How often a waiting exchange looks at its stop condition (ms).
constexpr int kStopCheckMs = 20;

}  // namespace

ConnectionPool::Handle::~Handle() {
    if (curl) curl_easy_cleanup(static_cast<CURL*>(curl));
}

ConnectionPool& ConnectionPool::Get() {
    static auto* pool = new ConnectionPool;
    return *pool;
}

std::string ConnectionPool::OriginOf(const std::string& url, const std::string& connectAddress) {
    CURLU* u = curl_url();
    if (!u) return url;
    std::string origin = url;
    char* scheme = nullptr;
    char* host = nullptr;
    char* port = nullptr;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
        curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK)
        origin = std::string(scheme) + "://" + host + ":" + port + "@" + connectAddress;
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return origin;
}

ConnectionPool::Turn ConnectionPool::WaitTurn(const std::string& origin, HttpPriority priority,
                                              std::chrono::steady_clock::time_point deadline,
                                              const std::function<bool()>& stop) {
    if (priority == HttpPriority::kOwn) return Turn::kOwn;
    std::unique_lock<std::mutex> guard(m_lock);
    Turns& turns = m_turns[origin];
    const uint64_t place = (priority == HttpPriority::kUrgent ? 0 : kControlPlaces) + ++m_arrivals;
    turns.waiting.push_back(place);
    const auto first = [&] { return *std::min_element(turns.waiting.begin(), turns.waiting.end()) == place; };
    const bool connected =
        std::any_of(m_idle.begin(), m_idle.end(),
                    [&](const std::unique_ptr<Handle>& handle) { return handle->origin == origin; });
    const auto heldBackUntil =
        std::chrono::steady_clock::now() +
        std::chrono::milliseconds(priority == HttpPriority::kUrgent || connected ? 0 : kHoldBackMs);
    Turn outcome;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (!turns.busy && first() && now >= heldBackUntil) {
            turns.busy = true;
            turns.heldSince = now;
            outcome = Turn::kHeld;
            break;
        }
        const auto stuckAt = turns.heldSince + std::chrono::milliseconds(kMaxTurnHoldMs);
        if (turns.busy && now >= stuckAt) {
            outcome = Turn::kOwn;
            break;
        }
        if (now >= deadline) {
            outcome = Turn::kTimedOut;
            break;
        }
        guard.unlock();
        const bool stopped = stop && stop();
        guard.lock();
        if (stopped) {
            outcome = Turn::kStopped;
            break;
        }
        auto until = std::min(deadline, now + std::chrono::milliseconds(kStopCheckMs));
        if (now < heldBackUntil) until = std::min(until, heldBackUntil);
        if (turns.busy) until = std::min(until, stuckAt);
        m_changed.wait_until(guard, until);
    }
    std::erase(turns.waiting, place);
    // The next in line may be free to go now that this one left the line without the turn.
    if (outcome != Turn::kHeld) m_changed.notify_all();
    return outcome;
}

void ConnectionPool::EndTurn(const std::string& origin) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        auto it = m_turns.find(origin);
        if (it == m_turns.end()) return;
        it->second.busy = false;
        if (it->second.waiting.empty()) m_turns.erase(it);
    }
    m_changed.notify_all();
}

std::unique_ptr<ConnectionPool::Handle> ConnectionPool::Take(const std::string& origin) {
    std::vector<std::unique_ptr<Handle>> dropped;
    std::unique_ptr<Handle> handle;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        Expire(dropped);
        // The most recently used connection to the server: the one least likely closed by now.
        for (auto it = m_idle.rbegin(); it != m_idle.rend(); ++it) {
            if ((*it)->origin != origin) continue;
            handle = std::move(*it);
            m_idle.erase(std::next(it).base());
            break;
        }
    }
    dropped.clear();
    if (handle) return handle;
    void* curl = NewCurlHandle();
    if (!curl) return nullptr;
    handle = std::make_unique<Handle>();
    handle->curl = curl;
    handle->origin = origin;
    return handle;
}

void ConnectionPool::Give(std::unique_ptr<Handle> handle) {
    if (!handle) return;
    std::vector<std::unique_ptr<Handle>> dropped;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        handle->idleSince = std::chrono::steady_clock::now();
        m_idle.push_back(std::move(handle));
        Expire(dropped);
    }
}

void ConnectionPool::CloseIdle() {
    std::vector<std::unique_ptr<Handle>> dropped;  // closed once the lock is let go
    std::lock_guard<std::mutex> guard(m_lock);
    dropped.swap(m_idle);
}

size_t ConnectionPool::IdleCount() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_idle.size();
}

void ConnectionPool::Expire(std::vector<std::unique_ptr<Handle>>& dropped) {
    const auto oldest = std::chrono::steady_clock::now() - std::chrono::milliseconds(kIdleLimitMs);
    for (auto& handle : m_idle)
        if (handle->idleSince < oldest) dropped.push_back(std::move(handle));
    std::erase(m_idle, nullptr);
    while (m_idle.size() > kMaxIdle) {
        dropped.push_back(std::move(m_idle.front()));
        m_idle.erase(m_idle.begin());
    }
}

}  // namespace vyx::http
