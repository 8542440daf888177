/*
 * Runs a proxy program as a child process for the length of a test. A factory function constructs
 * the peer, which picks the port and makes the temporary folder, then writes a configuration if
 * the program is given one and calls Start. Start forks, runs the program and polls until the port
 * accepts; a failure lands in error_, which Started() reads. The object owns the process and the
 * folder, and moving it hands over both.
 */
#include "testing/debian_peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "testing/loopback_peer.h"

namespace vyx::testing {

namespace {
// The probe is a real connection that is closed at once, so the peer sees a client that sends
// nothing.
bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

// The program's path: the first of the usual folders that has it.
std::string FindProgram(const std::string& program) {
    // Fixed folders are searched instead of PATH, which often lacks the sbin ones for an ordinary
    // user. An empty result makes Start report the program as not found.
    for (const char* folder : {"/usr/bin/", "/usr/sbin/", "/usr/local/bin/", "/usr/local/sbin/"}) {
        const std::string path = std::string(folder) + program;
        if (access(path.c_str(), X_OK) == 0) return path;
    }
    return {};
}
}  // namespace

DebianPeer::DebianPeer(const std::string& name, const std::string& program) : name_(name), program_(program) {
    char folder[] = "/tmp/vyx-peer-XXXXXX";
    // mkdtemp replaces the X's in place and gives access to the owner alone. On failure dir_ stays
    // empty, which Start turns into an error.
    if (mkdtemp(folder)) dir_ = folder;
    port_ = RefusedLoopbackPort();
}

DebianPeer::DebianPeer(DebianPeer&& other) noexcept
    : name_(std::move(other.name_)),
      program_(std::move(other.program_)),
      dir_(std::move(other.dir_)),
      error_(std::move(other.error_)),
      port_(other.port_),
      pid_(other.pid_) {
    // The moved-from object must not stop the process or delete the folder that the new one owns.
    other.pid_ = -1;
    other.dir_.clear();
}

DebianPeer::~DebianPeer() {
    // -1 means there is no child to stop, and kill with -1 would signal every process the user may
    // signal.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // A peer that ignores the polite request for a second is stopped hard.
        for (int i = 0; i < 100 && waitpid(pid_, &status, WNOHANG) == 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Once the loop above has reaped the child, this call returns -1 rather than 0, so no
        // SIGKILL goes to an id that may be in use again.
        if (waitpid(pid_, &status, WNOHANG) == 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
        }
    }
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

void DebianPeer::WriteFile(const std::string& name, const std::string& text) {
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // Start runs the program.
    std::ofstream(dir_ + "/" + name) << text;
}

std::string DebianPeer::ReadFile(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void DebianPeer::Start(const std::vector<std::string>& args) {
    const std::string path = FindProgram(program_);
    if (dir_.empty()) {
        error_ = name_ + ": cannot create a temporary folder";
        return;
    }
    if (path.empty()) {
        error_ = name_ + ": program " + program_ + " not found (run scripts/install-deps)";
        return;
    }
    const std::string output = dir_ + "/output.txt";
    pid_ = fork();
    if (pid_ == 0) {
        const int fd = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(path.c_str()));
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. _exit skips the exit handlers and stdio buffers copied
        // from the parent; Start then reports the raw wait status, 127 * 256 = 32512.
        _exit(127);
    }
    if (pid_ < 0) {
        error_ = name_ + ": fork failed";
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            // The child is already reaped, so the destructor must not signal its id.
            pid_ = -1;
            error_ =
                name_ + " exited at start (status " + std::to_string(status) + "): " + ReadFile("output.txt");
            return;
        }
        if (Accepts(port_)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // pid_ stays set, so the destructor still stops a program that runs without accepting.
    error_ =
        name_ + " did not accept on port " + std::to_string(port_) + " within 5 s: " + ReadFile("output.txt");
}

DebianPeer DebianPeer::Microsocks(const std::string& user, const std::string& password) {
    DebianPeer peer("microsocks", "microsocks");
    std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(peer.port_)};
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
    peer.Start(args);
    return peer;
}

DebianPeer DebianPeer::Danted() {
    DebianPeer peer("danted", "danted");
    peer.WriteFile("danted.conf", "logoutput: " + peer.dir_ + "/danted.log\n" +
                                      "internal: 127.0.0.1 port = " + std::to_string(peer.port_) + "\n" +
                                      "external: 127.0.0.1\n"
                                      "socksmethod: none\n"
                                      "clientmethod: none\n"
                                      "user.unprivileged: nobody\n"
                                      "client pass { from: 127.0.0.0/8 to: 0.0.0.0/0 }\n"
                                      "socks pass { from: 0.0.0.0/0 to: 0.0.0.0/0 "
                                      "command: bind connect udpassociate bindreply udpreply }\n");
    peer.Start({"-f", peer.dir_ + "/danted.conf", "-p", peer.dir_ + "/danted.pid", "-N", "1"});
    return peer;
}

DebianPeer DebianPeer::Tinyproxy(const std::string& user, const std::string& password) {
    DebianPeer peer("tinyproxy", "tinyproxy");
    std::string config = "Port " + std::to_string(peer.port_) +
                         "\nListen 127.0.0.1\nTimeout 60\nMaxClients 16\nAllow 127.0.0.1\nLogLevel Info\n"
                         "LogFile \"" +
                         peer.dir_ + "/tinyproxy.log\"\n";
    if (!user.empty()) config += "BasicAuth " + user + " " + password + "\n";
    peer.WriteFile("tinyproxy.conf", config);
    // -d keeps tinyproxy in the foreground. If it went to the background, the forked process would
    // exit and Start would take that for a failed start.
    peer.Start({"-d", "-c", peer.dir_ + "/tinyproxy.conf"});
    return peer;
}

}  // namespace vyx::testing
