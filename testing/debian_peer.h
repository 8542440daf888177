#pragma once
// Real proxy programs from Debian started as test peers on 127.0.0.1: each gets a free port, its
// configuration written into a private temporary folder, and is stopped (by its process id) when
// the object goes. A peer that cannot start says why in Error(); tests fail on it, never skip.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vyx::testing {

class DebianPeer {
public:
    // A SOCKS5 proxy offering CONNECT; with a user, only the user-name/password method.
    static DebianPeer Microsocks(const std::string& user = {}, const std::string& password = {});
    // A SOCKS5 proxy offering CONNECT, BIND and UDP ASSOCIATE without authentication.
    static DebianPeer Danted();
    // An HTTP proxy offering CONNECT; with a user, Basic authorisation is required.
    static DebianPeer Tinyproxy(const std::string& user = {}, const std::string& password = {});

    DebianPeer(DebianPeer&& other) noexcept;
    DebianPeer(const DebianPeer&) = delete;
    DebianPeer& operator=(const DebianPeer&) = delete;
    ~DebianPeer();

    // Whether the program is running and accepting on Port().
    bool Started() const { return error_.empty(); }
    // Why it did not start (program, exit status, the end of its output).
    const std::string& Error() const { return error_; }
    uint16_t Port() const { return port_; }
    // The private folder holding the configuration and the program's log.
    const std::string& Dir() const { return dir_; }
    // Text of a file in Dir() ("" when missing).
    std::string ReadFile(const std::string& name) const;

private:
    DebianPeer(const std::string& name, const std::string& program);
    // Writes a file into Dir().
    void WriteFile(const std::string& name, const std::string& text);
    // Starts the program with args and waits until it accepts on Port().
    void Start(const std::vector<std::string>& args);

    std::string name_;
    std::string program_;
    std::string dir_;
    std::string error_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace vyx::testing
