/*
 * Keeps idle libcurl handles in one list guarded by a mutex and lends them out by origin. A handle
 * is either in the list or owned by the caller that took it, so an exchange runs without the lock.
 * Both taking and giving back first move outdated handles to a local list, which is destroyed
 * after the lock is released.
 */
#include "platform/http/connection_pool.h"

#include <curl/curl.h>

#include <iterator>

#include "platform/http/http_session.h"

namespace vyx::http {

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
    // Parts that were not reached are still null, which curl_free ignores.
    curl_free(scheme);
    curl_free(host);
    curl_free(port);
    curl_url_cleanup(u);
    return origin;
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
            // A reverse iterator's base is one element further on, so stepping once before taking
            // it gives the element just moved from.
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
        // Stamped under the lock, right before the append, so the list stays ordered by age, as
        // Take's backward search and Expire's removal from the front require.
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
    // Moving a handle out leaves a null entry; these go before the count is checked, so that only
    // live handles count towards the limit. Five left means the front one is dropped.
    std::erase(m_idle, nullptr);
    while (m_idle.size() > kMaxIdle) {
        dropped.push_back(std::move(m_idle.front()));
        m_idle.erase(m_idle.begin());
    }
}

}  // namespace vyx::http
