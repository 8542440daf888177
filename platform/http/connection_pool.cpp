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
                                              const std::function<bool()>& stop, int* heldMs) {
    if (heldMs) *heldMs = 0;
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
    const bool background = priority == HttpPriority::kControl;
    std::chrono::steady_clock::duration held{};
    auto lastLook = std::chrono::steady_clock::now();
    Turn outcome;
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        // Time held back as background does not count against the deadline.
        const bool heldNow = background && BackgroundHeld(now);
        if (heldNow) {
            held += now - lastLook;
            deadline += now - lastLook;
        }
        lastLook = now;
        if (!heldNow && !turns.busy && first() && now >= heldBackUntil) {
            turns.busy = true;
            turns.heldSince = now;
            outcome = Turn::kHeld;
            break;
        }
        const auto stuckAt = turns.heldSince + std::chrono::milliseconds(kMaxTurnHoldMs);
        if (!heldNow && turns.busy && now >= stuckAt) {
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
        if (turns.busy && !heldNow) until = std::min(until, stuckAt);
        if (heldNow) {
            if (m_backgroundHolds > 0)
                until =
                    std::min(until, m_backgroundHeldSince + std::chrono::milliseconds(kMaxBackgroundHoldMs));
            if (now < PacedUntil()) until = std::min(until, PacedUntil());
        }
        m_changed.wait_until(guard, until);
    }
    if (heldMs)
        *heldMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(held).count());
    std::erase(turns.waiting, place);
    // The next in line may be free to go now that this one left the line without the turn.
    if (outcome != Turn::kHeld) m_changed.notify_all();
    return outcome;
}

bool ConnectionPool::BackgroundHeld(std::chrono::steady_clock::time_point now) const {
    return (m_backgroundHolds > 0 &&
            now < m_backgroundHeldSince + std::chrono::milliseconds(kMaxBackgroundHoldMs)) ||
           now < PacedUntil();
}

std::chrono::steady_clock::time_point ConnectionPool::PacedUntil() const {
    if (m_paces == 0 || m_paceBytesPerSecond <= 0 || m_lastBackgroundBytes == 0) return {};
    const uint64_t gapMs = std::min<uint64_t>(
        kWirePerPayload * m_lastBackgroundBytes * 1000 / static_cast<uint64_t>(m_paceBytesPerSecond),
        kMaxPaceGapMs);
    return m_lastBackgroundEnd + std::chrono::milliseconds(gapMs);
}

void ConnectionPool::PaceBackground(int bytesPerSecond) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        ++m_paces;
        m_paceBytesPerSecond = bytesPerSecond;
    }
    m_changed.notify_all();
}

void ConnectionPool::StopPacingBackground() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_paces > 0) --m_paces;
    }
    m_changed.notify_all();
}

void ConnectionPool::NoteBackgroundExchange(uint64_t payloadBytes) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_lastBackgroundEnd = std::chrono::steady_clock::now();
    m_lastBackgroundBytes = payloadBytes;
}

void ConnectionPool::HoldBackground() {
    std::lock_guard<std::mutex> guard(m_lock);
    if (m_backgroundHolds++ == 0) m_backgroundHeldSince = std::chrono::steady_clock::now();
}

void ConnectionPool::ReleaseBackground() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        if (m_backgroundHolds > 0) --m_backgroundHolds;
    }
    m_changed.notify_all();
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
