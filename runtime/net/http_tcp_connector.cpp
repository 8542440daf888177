/*
 * Connecting starts by resolving names into m_addresses, whose front entry is the address being
 * tried at that moment. InternalConnect replaces m_socket and starts one attempt; its outcome
 * comes back through OnConnected. A failure there, or an attempt that cannot even start, drops the
 * front entry and moves to the next one. Success leaves the entry in front, detaches the
 * descriptor and passes it to the sink. A Connect or ReConnect that returns false has tried what
 * it could and does not itself call the sink.
 */
#include "runtime/net/http_tcp_connector.h"

#include <algorithm>

#include "runtime/base/xp_syslog.h"
#include "runtime/net/global_proxy_info.h"
#include "runtime/net/proxy_socket_factory.h"
#include "runtime/net/xp_socket_factory.h"
#include "runtime/net/xpnet.h"
#include "runtime/task/xp_task_io.h"

namespace korvane::av {

namespace {
constexpr const char* kTag = "Http";
using ull = unsigned long long;
}  // namespace

CHttpTCPConnector::CHttpTCPConnector(uint64_t id, bool useProxy, bool useReverse)
    : m_useReverse(useReverse), m_useProxy(useProxy), m_id(id) {}

CHttpTCPConnector::~CHttpTCPConnector() {
    // The socket goes before the task reference, because a reverse socket was created with m_task.
    delete m_socket;
    if (m_task) m_task->Release();
}

void CHttpTCPConnector::SetTask(CXPTaskIO* task) {
    // The new reference is taken before the old one is released, so setting the same task again
    // cannot drop its last reference in between.
    if (task) task->AddRef();
    if (m_task) m_task->Release();
    m_task = task;
}

void CHttpTCPConnector::SetIpAndPort2Bind(const char* ip, uint16_t port) {
    m_bindIp = ip ? ip : "";
    m_bindPort = port;
}

bool CHttpTCPConnector::InternalConnect(const std::string& address, uint16_t port) {
    // When called from OnConnected, this deletes the very socket that is reporting, so the caller
    // must not use its socket argument afterwards.
    delete m_socket;
    m_socket = nullptr;
    // Reverse wins when both flags are set; useProxy matters only without it.
    if (m_useReverse) {
        m_socket = XPCreateReverseCnnTCPSocket(m_creator, m_task);
    } else if (m_useProxy) {
        m_socket = XPCreateCnnTCPSocket();
    } else {
        m_socket = XPCreateNoneProxyCnnTCPSocket();
    }
    if (!m_socket) return false;
    // Sink and local address are set before Connect, since the attempt starts there. A bind
    // address that was never set goes in as empty text and port 0.
    m_socket->SetSink(this);
    m_socket->SetIpAndPort2Bind(m_bindIp.c_str(), m_bindPort);
    return m_socket->Connect(address.c_str(), port, m_timeout);
}

size_t CHttpTCPConnector::Resolve(const char* host, std::vector<std::string>* seen) {
    xphostent6 list{};
    uint8_t isName = 0;
    if (!xpnet_gethostbyname6_ex(host, &list, &isName)) return 0;
    size_t found = 0;
    for (uint32_t i = 0; i < list.count; ++i) {
        char text[XPNET_IPV6_TEXT_SIZE] = {};
        xpnet_iptostr6(reinterpret_cast<const sockaddr*>(&list.addrs[i]), text, sizeof(text));
        ++found;
        if (seen) {
            if (std::find(seen->begin(), seen->end(), text) != seen->end()) continue;
            seen->push_back(text);
            xpsyslog(esyslog_debug, kTag, __LINE__, "Id[%llu] gethostbyname for host [%s]->[%u][%s]",
                     ull(m_id), host, i, text);
        } else {
            xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] gethostip [%s]->[%zd][%s]", ull(m_id), host,
                     static_cast<ssize_t>(i), text);
        }
        m_addresses.push_back(text);
    }
    return found;
}

bool CHttpTCPConnector::Connect(const char* host, uint16_t port, uint32_t timeout_ms) {
    if (port == 0 || !host || !*host) return false;
    m_port = port;
    m_timeout = timeout_ms == 0 ? kDefaultTimeoutMs : timeout_ms;
    m_addresses.clear();
    if (Resolve(host, nullptr) == 0) {
        xpsyslog(esyslog_error, kTag, __LINE__, "Id[%llu] gethostbyname fail [%s]", ull(m_id), host);
        return false;
    }
    xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] Start Connect To [%s:%zd]", ull(m_id), host,
             static_cast<ssize_t>(port));
    if (InternalConnect(m_addresses.front(), m_port)) return true;
    std::string next;
    while (GetNextConnectIP(next)) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] Connect To Next IP [%s:%zd] ", ull(m_id),
                 next.c_str(), static_cast<ssize_t>(m_port));
        if (InternalConnect(next, m_port)) return true;
    }
    return false;
}

bool CHttpTCPConnector::Connect(const std::vector<std::string>& hosts, uint16_t port, uint32_t timeout_ms) {
    if (hosts.empty() || port == 0) {
        xpsyslog(esyslog_warning, kTag, __LINE__, "Id[%llu] Connect:strIPs is empty or wPort[%hu] is 0",
                 ull(m_id), port);
        return false;
    }
    m_port = port;
    m_timeout = timeout_ms == 0 ? kDefaultTimeoutMs : timeout_ms;
    m_addresses.clear();
    std::vector<std::string> seen;
    for (const std::string& host : hosts) {
        xpsyslog(esyslog_debug, kTag, __LINE__, "gethostbyname of ip %s", host.c_str());
        // Passing seen across all hosts removes repeats between hosts as well as within one. If no
        // host resolves, the list stays empty and StartFromFirst returns false.
        if (Resolve(host.c_str(), &seen) == 0)
            xpsyslog(esyslog_warning, kTag, __LINE__, "Id[%llu] gethostbyname fail for host [%s]", ull(m_id),
                     host.c_str());
    }
    for (const std::string& address : m_addresses)
        xpsyslog(esyslog_debug, kTag, __LINE__, "CHttpTCPConnector::Connect:Id[%llu] unique ip of vecIPs:%s",
                 ull(m_id), address.c_str());
    return StartFromFirst("Id[%llu] Start Connect To [%s:%hu]", "Id[%llu] InternalConnect To [%s:%hu] failed",
                          "Id[%llu] Connect To Next IP [%s:%hu] ");
}

// Uses the port and time-out of the last Connect. After a success the front entry is still the
// address that worked, so that one is tried first; after a complete failure the list is empty and
// this returns false.
bool CHttpTCPConnector::ReConnect() {
    return StartFromFirst("Id[%llu] CHttpTCPConnector::ReConnect Start Connect To [%s:%hu]",
                          "Id[%llu] CHttpTCPConnector::ReConnect: InternalConnect To [%s:%hu] failed",
                          "Id[%llu] CHttpTCPConnector::ReConnect Connect To Next IP [%s:%hu] ");
}

// The three texts are format strings and must take the id, the address and the port, in that
// order, as %llu, %s and %hu.
bool CHttpTCPConnector::StartFromFirst(const char* startText, const char* failText, const char* nextText) {
    if (m_addresses.empty()) return false;
    // A copy, because GetNextConnectIP erases the front entry and then writes the next address
    // into this string.
    std::string address = m_addresses.front();
    xpsyslog(esyslog_notice, kTag, __LINE__, startText, ull(m_id), address.c_str(), m_port);
    if (InternalConnect(address, m_port)) return true;
    xpsyslog(esyslog_warning, kTag, __LINE__, failText, ull(m_id), address.c_str(), m_port);
    while (GetNextConnectIP(address)) {
        xpsyslog(esyslog_notice, kTag, __LINE__, nextText, ull(m_id), address.c_str(), m_port);
        if (InternalConnect(address, m_port)) return true;
        xpsyslog(esyslog_warning, kTag, __LINE__, failText, ull(m_id), address.c_str(), m_port);
    }
    return false;
}

bool CHttpTCPConnector::GetCurConnectIP(std::string& text) const {
    if (m_addresses.empty()) return false;
    text = m_addresses.front();
    return true;
}

bool CHttpTCPConnector::GetNextConnectIP(std::string& text) {
    if (m_addresses.empty()) return false;
    // Erases first and reads the new front after: [A, B] becomes [B] and gives B; the next call
    // empties the list, returns false and leaves text unchanged.
    m_addresses.erase(m_addresses.begin());
    return GetCurConnectIP(text);
}

void CHttpTCPConnector::OnConnected(uint8_t ok, CXPITCPCnnSocket* socket, uint8_t) {
    // Ignores a report from a socket that is no longer the current one.
    if (socket != m_socket) return;
    if (ok) {
        // Detach takes the descriptor out of the socket, so deleting the socket object later does
        // not concern the sink's connection.
        const int64_t descriptor = m_socket->Detach();
        if (m_sink) m_sink->OnTcpConnected(1, descriptor);
        return;
    }
    std::string next;
    while (GetNextConnectIP(next)) {
        xpsyslog(esyslog_notice, kTag, __LINE__, "Id[%llu] Connect To Next IP [%s:%zd] ", ull(m_id),
                 next.c_str(), static_cast<ssize_t>(m_port));
        // An attempt is under way again, so the sink hears nothing yet; the next OnConnected
        // decides.
        if (InternalConnect(next, m_port)) return;
    }
    // The failed socket goes now, so a refused last attempt cannot report again afterwards.
    delete m_socket;
    m_socket = nullptr;
    if (m_sink) m_sink->OnTcpConnected(0, -1);
}

}  // namespace korvane::av
