/*
 * Starts a private PulseAudio daemon for a test process, points PULSE_SERVER at it and stops it
 * again on destruction. The constructor finds the program, makes a temporary folder, launches the
 * daemon through Run without waiting, then polls until its socket exists and a control command
 * succeeds. Only then does it load the loop source. A failure is kept as text in error_ rather
 * than thrown, so the destructor still runs and clears up whatever had been made. Control uses the
 * same Run helper, but waits for the exit status.
 */
#include "testing/pulse_daemon.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace vyx::testing {
namespace {

// Returns the first executable match in PATH order, or an empty string when there is none. An
// unset PATH falls back to the two standard folders.
std::string FindOnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        const std::string candidate = dir + "/" + program;
        if (access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// Keeps only the last 2000 bytes, so an error message stays readable and ends with the newest log
// lines. A file that cannot be opened gives an empty string.
std::string ReadTail(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

// Runs program with args, its environment pointed at dir (no session bus); returns its exit status.
// Everything the child needs is made before the fork: a test process has other threads, and one of
// them may hold the allocator's lock at the fork, so the child only opens, duplicates and executes.
int Run(const std::string& program, const std::vector<std::string>& args, const std::string& dir,
        const std::string& log, bool wait, pid_t* pidOut) {
    // These three entries replace the inherited ones of the same name, which the loop below leaves
    // out so that no variable appears twice.
    std::vector<std::string> env = {"HOME=" + dir, "XDG_RUNTIME_DIR=" + dir, "XDG_CONFIG_HOME=" + dir + "/config"};
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        if (name != "HOME" && name != "XDG_RUNTIME_DIR" && name != "XDG_CONFIG_HOME" &&
            name != "DBUS_SESSION_BUS_ADDRESS")
            env.push_back(entry);
    }
    std::vector<char*> envp;
    // The pointers refer to the strings' own storage, so they are taken only after env has stopped
    // growing. A later push_back could move the strings and leave them dangling. The same order
    // holds for argStrings and argv.
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::vector<std::string> argStrings = {program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // Appending lets successive control commands share one log. If the log cannot be opened,
        // the program still runs with the inherited output.
        const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        if (fd >= 0) {
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
        }
        execve(program.c_str(), argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the parent's exit handlers and static
        // destructors, which a forked copy must not run.
        _exit(127);
    }
    if (pid < 0) return -1;
    if (pidOut) *pidOut = pid;
    // Without waiting, 0 means only that the fork succeeded. A failed execve shows up later, as
    // status 127 from waitpid.
    if (!wait) return 0;
    int status = 0;
    waitpid(pid, &status, 0);
    // A program ended by a signal has no exit status and is reported as -1, like a failed fork.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

PulseDaemon::PulseDaemon() {
    const std::string program = FindOnPath("pulseaudio");
    if (program.empty()) {
        error_ = "the sound-server daemon (pulseaudio) is not installed; run scripts/install-deps";
        return;
    }
    char pattern[] = "/tmp/vyx-pulse-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = "cannot create a temporary folder";
        return;
    }
    dir_ = pattern;
    const std::string socket = dir_ + "/native";
    server_ = "unix:" + socket;
    const std::string log = dir_ + "/daemon.log";
    // With -n no default script is loaded, so the two -L modules are all the daemon starts with.
    // --daemonize=no keeps the forked process itself as the daemon, which makes pid_ the right one
    // to wait for and signal. The negative idle time keeps it running while no client is
    // connected.
    const std::vector<std::string> args = {"-n",
                                           "--daemonize=no",
                                           "--system=false",
                                           "--disallow-exit",
                                           "--exit-idle-time=-1",
                                           "--use-pid-file=no",
                                           "--log-target=stderr",
                                           "-L",
                                           "module-null-sink sink_name=vyx_sink rate=48000 channels=1",
                                           "-L",
                                           "module-native-protocol-unix auth-anonymous=1 socket=" + socket,
                                           // As a desktop's daemon runs: its sinks' threads at a
                                           // real-time priority and its main thread at a lower nice
                                           // value, where the system permits (else it runs on as is).
                                           // At ordinary priority a loaded machine held its sinks back.
                                           "--realtime=yes",
                                           "--high-priority=yes"};
    if (Run(program, args, dir_, log, false, &pid_) != 0) {
        error_ = "cannot start the sound-server daemon";
        return;
    }
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        // A daemon that has already exited is noticed here instead of after the full 10 s. waitpid
        // has then reaped it, so pid_ is reset: the system may give that number to another
        // process, which the destructor must not signal.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "the sound-server daemon exited at start (status " + std::to_string(status) +
                     "): " + ReadTail(log);
            return;
        }
        struct stat st {};
        // The socket file may exist before the daemon answers, so it only opens the way to the
        // info command; a failure there leads to another try within the same deadline.
        if (stat(socket.c_str(), &st) == 0) {
            hadOldServer_ = std::getenv("PULSE_SERVER") != nullptr;
            if (hadOldServer_) oldServer_ = std::getenv("PULSE_SERVER");
            setenv("PULSE_SERVER", server_.c_str(), 1);
            if (Control({"info"}) != 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                continue;
            }
            // The default source is set only if the module loaded. A failure of either leaves the
            // daemon running with error_ set, and the destructor stops it.
            if (Control({"load-module", "module-remap-source", "source_name=vyx_loop",
                         "master=vyx_sink.monitor"}) != 0 ||
                Control({"set-default-source", "vyx_loop"}) != 0)
                error_ = "the sound-server daemon did not take the loop source: " + ReadTail(log);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ stays set after a timeout, so the destructor still ends the slow daemon.
    error_ = "the sound-server daemon did not answer within 10 s: " + ReadTail(log);
}

PulseDaemon::~PulseDaemon() {
    // The daemon is waited for before its folder is removed, since its socket and log are in
    // there. The wait has no time limit.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (hadOldServer_)
        setenv("PULSE_SERVER", oldServer_.c_str(), 1);
    else if (!server_.empty())
        unsetenv("PULSE_SERVER");
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

// Returns -1 when pactl is not found or no server address was set. The address is passed
// explicitly, so the command does not depend on PULSE_SERVER. Its output goes to control.log in
// the daemon's folder.
int PulseDaemon::Control(const std::vector<std::string>& args) const {
    const std::string program = FindOnPath("pactl");
    if (program.empty() || server_.empty()) return -1;
    std::vector<std::string> full = {"--server=" + server_};
    full.insert(full.end(), args.begin(), args.end());
    return Run(program, full, dir_, dir_ + "/control.log", true, nullptr);
}

}  // namespace vyx::testing
