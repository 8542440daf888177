#pragma once
// Test helper: the real vyx-server on free loopback ports, its CA trusted through VYX_CA_FILE, stopped
// with SIGTERM when the helper goes. The caller passes the binary's path and any extra options.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern "C" char** environ;

namespace vyx::server::testing {

class VyxServerProcess {
public:
    VyxServerProcess(const std::string& binary, std::vector<std::string> extra) {
        char pattern[] = "/tmp/vyx-server-test-XXXXXX";
        m_dir = mkdtemp(pattern);
        m_caFile = m_dir + "/ca.pem";
        std::vector<std::string> args = {binary, "--ca-file", m_caFile};
        args.insert(args.end(), extra.begin(), extra.end());
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (m_dir + "/log").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        ReadBanner(out[0]);
        close(out[0]);
        setenv("VYX_CA_FILE", m_caFile.c_str(), 1);
    }
    ~VyxServerProcess() {
        Stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_dir, ignored);
    }
    VyxServerProcess(const VyxServerProcess&) = delete;
    VyxServerProcess& operator=(const VyxServerProcess&) = delete;

    // Sends SIGTERM and waits; the exit status (-1 when it did not exit by itself).
    int Stop() {
        if (m_pid <= 0) return m_status;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return m_status;
    }
    // Sends sig to the server (SIGSTOP, SIGCONT, SIGKILL...); false once it has been reaped.
    bool Signal(int sig) { return m_pid > 0 && kill(m_pid, sig) == 0; }
    // Waits up to timeoutMs for the server to end by itself; its exit status, or -2 when it still
    // runs (-1 when it did not exit normally).
    int WaitExit(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (m_pid > 0) {
            int status = 0;
            const pid_t done = waitpid(m_pid, &status, WNOHANG);
            if (done == m_pid) {
                m_pid = -1;
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                break;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -2;
            usleep(20000);
        }
        return m_status;
    }
    // What the server wrote to standard error.
    std::string Log() const {
        std::ifstream in(m_dir + "/log");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool Ready() const { return m_ready; }
    // The server's process id (-1 once stopped).
    pid_t Pid() const { return m_pid; }
    // "https://127.0.0.1:<app port>".
    std::string BaseUrl() const { return "https://127.0.0.1:" + std::to_string(appPort); }
    // A scratch folder removed with the helper.
    const std::string& Dir() const { return m_dir; }

    uint16_t appPort = 0;
    uint16_t asrPort = 0;  // the speech service
    uint16_t roomTcp = 0;
    uint16_t roomUdp = 0;

private:
    void ReadBanner(int fd) {
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (text.find("ready\n") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 200) <= 0) continue;
            char buf[512];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("asr ws", 0) == 0 && line.rfind(':') != std::string::npos)
                asrPort = static_cast<uint16_t>(std::stoi(line.substr(line.rfind(':') + 1)));
            if (line.rfind("app https://127.0.0.1:", 0) == 0)
                appPort = static_cast<uint16_t>(std::stoi(line.substr(22)));
            if (line.rfind("room tcp 127.0.0.1:", 0) == 0)
                roomTcp = static_cast<uint16_t>(std::stoi(line.substr(19)));
            if (line.rfind("room udp 127.0.0.1:", 0) == 0)
                roomUdp = static_cast<uint16_t>(std::stoi(line.substr(19)));
            if (line == "ready") m_ready = true;
        }
    }

    std::string m_dir;
    std::string m_caFile;
    pid_t m_pid = -1;
    int m_status = -1;
    bool m_ready = false;
};

}  // namespace vyx::server::testing
