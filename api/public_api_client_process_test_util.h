#pragma once
// A room member on the public API in a process of its own (vyx_public_api_client): commands go to its
// standard input, and the lines it prints come back parsed as events and answers. Its error output
// goes to a file of its own, whose end is shown when the process ends with a failure (a sanitizer's
// report, say).
#include <fcntl.h>
#include <json/reader.h>
#include <json/value.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/build_tree.h"

extern "C" char** environ;

namespace korvane::av::testing {

// One application process: its standard input to tell it to leave, its standard output read as lines.
class ClientProcess {
public:
    ClientProcess(const std::string& openId, const std::string& room, const std::vector<std::string>& env,
                  bool speak = false) {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        static std::atomic<int> s_count{0};
        m_errorFile = (std::filesystem::temp_directory_path() /
                       ("vyx-client-" + std::to_string(getpid()) + "-" + std::to_string(++s_count) + ".err"))
                          .string();
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, m_errorFile.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::vector<std::string> args = {VYX_PUBLIC_API_CLIENT, "1400000001", openId, room, "30"};
        if (speak) args.push_back("speak");
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> envText = env;
        for (char** e = environ; *e; ++e) envText.emplace_back(*e);
        std::vector<char*> envp;
        for (auto& e : envText) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn(&m_pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
    }
    ~ClientProcess() {
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        std::error_code ignored;
        if (!m_errorFile.empty()) std::filesystem::remove(m_errorFile, ignored);
    }

    // Reads what the process printed until now (waiting up to ms); false once it closed its output.
    bool Read(int ms) {
        pollfd p{m_out, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0) return true;
        char buf[4096];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0) return false;
        m_pending.append(buf, static_cast<size_t>(n));
        for (size_t end; (end = m_pending.find('\n')) != std::string::npos;) {
            ParseLine(m_pending.substr(0, end));
            m_pending.erase(0, end + 1);
        }
        return true;
    }
    void Leave() { Command("leave"); }
    void Command(const std::string& line) {
        const std::string text = line + "\n";
        [[maybe_unused]] ssize_t n = write(m_in, text.data(), text.size());
    }
    void StartSpeechRecognition() { Command("asr"); }
    // Waits for the process to end by itself; its exit status (-1 when killed or timed out).
    int Wait() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (Read(100) && std::chrono::steady_clock::now() < deadline) {
        }
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (code != 0)
            std::cerr << "member process ended with " << code << "; its error output ends:\n" << ErrorTail();
        return code;
    }
    // What the process wrote to its error output: from its first sanitizer report when there is
    // one (so that both stacks of a race are shown), else the end; at most 20000 bytes.
    std::string ErrorTail() const {
        std::ifstream in(m_errorFile, std::ios::binary);
        const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        constexpr size_t kMost = 20000;
        const size_t report = all.find("Sanitizer: ");
        if (report != std::string::npos) {
            const size_t line = all.rfind('\n', report);
            return all.substr(line == std::string::npos ? 0 : line + 1, kMost);
        }
        return all.size() > kMost ? all.substr(all.size() - kMost) : all;
    }
    // The events of type so far.
    std::vector<Json::Value> Events(int type) const {
        std::vector<Json::Value> out;
        for (const auto& [t, data] : m_events) {
            if (t == type) out.push_back(data);
        }
        return out;
    }
    int startResult = -1;
    int speaking = -1;
    std::vector<int> admin, send, record, preview, mix;
    std::vector<int> enteredMs;  // the time each enter took, from the call to its event (ms)
    std::vector<std::pair<int, int>> state;  // capture, send

private:
    void ParseLine(const std::string& line) {
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "start") in >> startResult;
        if (word == "speaking") in >> speaking;
        int a = 0, b = 0;
        if (word == "admin" && in >> a) admin.push_back(a);
        if (word == "send" && in >> a) send.push_back(a);
        if (word == "record" && in >> a) record.push_back(a);
        if (word == "preview" && in >> a) preview.push_back(a);
        if (word == "mix" && in >> a) mix.push_back(a);
        if (word == "entered" && in >> a) enteredMs.push_back(a);
        if (word == "state" && in >> a >> b) state.emplace_back(a, b);
        if (word != "event") return;
        int type = 0;
        in >> type;
        std::string json;
        std::getline(in, json);
        Json::Value data;
        Json::Reader().parse(json, data);
        m_events.emplace_back(type, data);
    }

    pid_t m_pid = -1;
    int m_in = -1, m_out = -1;
    std::string m_errorFile;
    std::string m_pending;
    std::vector<std::pair<int, Json::Value>> m_events;
};

}  // namespace korvane::av::testing
