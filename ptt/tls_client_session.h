#pragma once
// TlsClientSession: the client side of one TLS connection run over memory. Bytes read from the socket
// go in through Feed and come out as plain bytes; plain bytes to send go in through Write; whatever
// the session has to put on the socket (handshake and records) is taken with TakeOutput. The
// server's certificate is verified against the system's authorities and a CA file, for the host name
// or IPv4 address the connection was made to.

#include <cstdint>
#include <span>
#include <string>

struct ssl_st;
struct ssl_ctx_st;
struct bio_st;

namespace korvane::av {

class TlsClientSession {
public:
    // host: the name or dotted IPv4 address the certificate must be for; caFile: a PEM file of further
    // trusted authorities, or empty.
    TlsClientSession(const std::string& host, const std::string& caFile);
    ~TlsClientSession();
    TlsClientSession(const TlsClientSession&) = delete;
    TlsClientSession& operator=(const TlsClientSession&) = delete;

    // Starts the handshake (its first bytes are then in TakeOutput); false when the session cannot be
    // set up.
    bool Start();
    // Takes bytes received from the socket and appends the plain bytes they complete to plain; false
    // once the session failed (certificate refused, bad record) or the server closed it.
    bool Feed(std::span<const uint8_t> cipher, std::string& plain);
    // Enciphers plain bytes for sending; false before the handshake is done or after a failure.
    bool Write(std::span<const uint8_t> plain);
    // Hands over the bytes waiting to go onto the socket into out, which is emptied first (and left
    // empty when none); out keeps its capacity, so a caller that reuses it does not allocate.
    void TakeOutput(std::string& out);
    // Whether the handshake is done and the server's certificate was accepted.
    bool IsOpen() const { return m_open; }
    // Why the session failed ("" while it has not).
    const std::string& Error() const { return m_error; }

private:
    bool Fail(const char* what);

    ssl_ctx_st* m_ctx = nullptr;
    ssl_st* m_ssl = nullptr;
    bio_st* m_in = nullptr;   // owned by m_ssl
    bio_st* m_out = nullptr;  // owned by m_ssl
    bool m_open = false;
    bool m_failed = false;
    std::string m_error;
};

}  // namespace korvane::av
