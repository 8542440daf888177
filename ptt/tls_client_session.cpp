/*
 * Runs the client side of TLS over two memory BIOs, so the caller alone moves bytes to and from
 * the socket. The constructor prepares the peer check, Start produces the first handshake bytes,
 * and Feed drives the handshake on with each batch received, decrypting once m_open is set.
 * Anything OpenSSL wants to send gathers in m_out, so TakeOutput is needed after Feed as well as
 * after Start and Write. A session that has set m_failed never recovers: Feed and Write refuse
 * from then on.
 */
#include "ptt/tls_client_session.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace korvane::av {

// The early returns leave m_ssl or m_in null, which Start turns into the "no session" failure.
TlsClientSession::TlsClientSession(const std::string& host, const std::string& caFile) {
    m_ctx = SSL_CTX_new(TLS_client_method());
    if (!m_ctx) return;
    SSL_CTX_set_min_proto_version(m_ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(m_ctx);
    if (!caFile.empty() && SSL_CTX_load_verify_locations(m_ctx, caFile.c_str(), nullptr) != 1) {
        m_error = "cannot read the CA file";
        ERR_clear_error();
    }
    m_ssl = SSL_new(m_ctx);
    if (!m_ssl) return;
    m_in = BIO_new(BIO_s_mem());
    m_out = BIO_new(BIO_s_mem());
    if (!m_in || !m_out) {
        BIO_free(m_in);
        BIO_free(m_out);
        m_in = m_out = nullptr;
        return;
    }
    // Ownership of both BIOs passes to m_ssl here, which is why the destructor frees no BIO while
    // the branch above must.
    SSL_set_bio(m_ssl, m_in, m_out);
    SSL_set_connect_state(m_ssl);
    in_addr address{};
    // An IPv4 literal is matched against the certificate's IP entries and sends no server name,
    // since that TLS extension carries host names only.
    if (inet_pton(AF_INET, host.c_str(), &address) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(m_ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(m_ssl, host.c_str());
        SSL_set1_host(m_ssl, host.c_str());
    }
}

TlsClientSession::~TlsClientSession() {
    if (m_ssl) SSL_free(m_ssl);
    if (m_ctx) SSL_CTX_free(m_ctx);
}

// Prefers the certificate verdict to the queued OpenSSL error, as it says why the peer was
// refused. The queue is cleared because SSL_get_error consults it on later calls.
bool TlsClientSession::Fail(const char* what) {
    m_failed = true;
    m_open = false;
    const long verify = m_ssl ? SSL_get_verify_result(m_ssl) : X509_V_OK;
    if (verify != X509_V_OK) {
        m_error = std::string(what) + ": " + X509_verify_cert_error_string(verify);
    } else {
        char reason[256] = {};
        ERR_error_string_n(ERR_peek_last_error(), reason, sizeof(reason));
        m_error = std::string(what) + ": " + reason;
    }
    ERR_clear_error();
    return false;
}

bool TlsClientSession::Start() {
    if (!m_ssl || !m_in) return Fail("no session");
    const int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_open = true;
        return true;
    }
    const int error = SSL_get_error(m_ssl, result);
    // The usual outcome: the hello waits in m_out and the reply is still to come, so true means
    // under way, not open.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
    return Fail("handshake");
}

bool TlsClientSession::Feed(std::span<const uint8_t> cipher, std::string& plain) {
    if (m_failed || !m_ssl) return false;
    if (!cipher.empty() && BIO_write(m_in, cipher.data(), static_cast<int>(cipher.size())) <= 0)
        return Fail("buffer");
    if (!m_open) {
        const int result = SSL_do_handshake(m_ssl);
        if (result != 1) {
            const int error = SSL_get_error(m_ssl, result);
            if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
            return Fail("handshake");
        }
        // Goes on to read, as the bytes that finished the handshake may be followed by application
        // data.
        m_open = true;
    }
    // Loops until OpenSSL wants more input; 10000 waiting plain bytes in one record come out as
    // 4096, 4096 and 1808.
    char buffer[4096];
    while (true) {
        const int got = SSL_read(m_ssl, buffer, sizeof(buffer));
        if (got > 0) {
            plain.append(buffer, static_cast<size_t>(got));
            continue;
        }
        const int error = SSL_get_error(m_ssl, got);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) return true;
        // An orderly close also returns false, yet plain keeps what was decrypted before it.
        if (error == SSL_ERROR_ZERO_RETURN) {
            m_failed = true;
            m_open = false;
            m_error = "closed by the server";
            return false;
        }
        return Fail("record");
    }
}

bool TlsClientSession::Write(std::span<const uint8_t> plain) {
    if (!m_open || m_failed) return false;
    // SSL_write has undefined behaviour for a length of zero.
    if (plain.empty()) return true;
    // Memory BIOs take everything: one call writes the whole buffer.
    return SSL_write(m_ssl, plain.data(), static_cast<int>(plain.size())) == static_cast<int>(plain.size()) ||
           Fail("write");
}

void TlsClientSession::TakeOutput(std::string& out) {
    out.clear();
    if (!m_out) return;
    const size_t pending = BIO_ctrl_pending(m_out);
    if (pending == 0) return;
    out.resize(pending);
    const int got = BIO_read(m_out, out.data(), static_cast<int>(pending));
    out.resize(got > 0 ? static_cast<size_t>(got) : 0);
}

}  // namespace korvane::av
