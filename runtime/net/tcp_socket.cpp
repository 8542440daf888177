/*
 * Wraps a connected descriptor: m_socket handles its events, and m_socketCopy holds the same
 * number for the direct system calls. Attach() sets both and asks for read and write events, which
 * OnRecv() and OnSend() pass to the sink. Detach(), Close() and OnClose() reset the copy to -1,
 * after which Send() and Recv() fail without a system call.
 */
#include "runtime/net/tcp_socket.h"

#include <sys/socket.h>

#include "runtime/net/xpsocket.h"

namespace korvane::av {

CXPTCPSocket::CXPTCPSocket() {
    m_socket.SetSink(this);
}

bool CXPTCPSocket::Attach(int64_t descriptor) {
    m_socket.Attach(descriptor);
    m_socketCopy = descriptor;
    return m_socket.SelectEvent(FESOCKET_EVENT_READ | FESOCKET_EVENT_WRITE, 0);
}

int64_t CXPTCPSocket::Detach() {
    // The copy goes first, so a sender on another thread stops picking up the descriptor before it
    // is handed over.
    m_socketCopy = -1;
    return m_socket.Detach();
}

int CXPTCPSocket::Send(const void* data, uint32_t length) {
    if (m_socketCopy == -1) return -1;
    // Re-arm first so that the sink hears OnSend once the socket is writable again.
    m_socket.SelectEvent(FESOCKET_EVENT_READ | FESOCKET_EVENT_WRITE, 0);
    // A call without data returns -1 but has already asked for OnSend().
    if (!data || length == 0) return -1;
    // One send may take part of the data: if 2000 of 5000 bytes are accepted, the caller must send
    // the other 3000. MSG_NOSIGNAL turns a broken connection into an error return instead of
    // SIGPIPE.
    return static_cast<int>(send(static_cast<int>(NativeSocket()), data, length, MSG_NOSIGNAL));
}

int CXPTCPSocket::Recv(void* buffer, uint32_t size) {
    // A zero size is refused because recv() would return 0 for it, which callers read as end of
    // stream.
    if (m_socketCopy == -1 || !buffer || size == 0) return -1;
    return static_cast<int>(recv(static_cast<int>(NativeSocket()), buffer, size, 0));
}

int CXPTCPSocket::GetUnReadDataLen() {
    return xpsocket_getunreaddatalen(m_socketCopy);
}

bool CXPTCPSocket::SetSendBufferSize(int size) {
    return m_socketCopy != -1 && xpsocket_setsendbufsize(m_socketCopy, size);
}
bool CXPTCPSocket::GetSendBufferSize(int& size) {
    return m_socketCopy != -1 && xpsocket_getsendbufsize(m_socketCopy, size);
}
bool CXPTCPSocket::SetRecvBufferSize(int size) {
    return m_socketCopy != -1 && xpsocket_setrecvbufsize(m_socketCopy, size);
}
bool CXPTCPSocket::GetRecvBufferSize(int& size) {
    return m_socketCopy != -1 && xpsocket_getrecvbufsize(m_socketCopy, size);
}
bool CXPTCPSocket::SetNoDelay(uint8_t on) {
    return m_socketCopy != -1 && xpsocket_setnodelay(m_socketCopy, on != 0);
}
bool CXPTCPSocket::GetSocketName(uint32_t& ip, uint16_t& port) {
    return m_socketCopy != -1 && xpsocket_getsockname(m_socketCopy, ip, port);
}
bool CXPTCPSocket::GetPeerName(uint32_t& ip, uint16_t& port) {
    return m_socketCopy != -1 && xpsocket_getpeername(m_socketCopy, ip, port);
}
bool CXPTCPSocket::GetSocketName(xp::strutf8& ip, uint16_t& port) {
    return m_socketCopy != -1 && xpsocket_getsockname6(m_socketCopy, ip, port);
}
bool CXPTCPSocket::GetPeerName(xp::strutf8& ip, uint16_t& port) {
    return m_socketCopy != -1 && xpsocket_getpeername6(m_socketCopy, ip, port);
}

bool CXPTCPSocket::Close() {
    m_socketCopy = -1;
    return m_socket.Close();
}

void CXPTCPSocket::OnRecv() {
    if (m_sink) m_sink->OnRecv(this);
}

void CXPTCPSocket::OnSend() {
    if (m_sink) m_sink->OnSend(this);
}

void CXPTCPSocket::OnClose() {
    // Cleared before the sink call, so a Send() made from OnClose() returns -1.
    m_socketCopy = -1;
    if (m_sink) m_sink->OnClose(this);
}

}  // namespace korvane::av
