/*
 * Starts an Xvfb server as a child process, learns its display number through a pipe and points
 * DISPLAY at it. The constructor never throws on a failed start by its own checks but leaves the
 * name empty, which is what Started reports. The destructor undoes the steps in reverse.
 */
#include "testing/xvfb_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

extern "C" char** environ;

namespace vyx::testing {

XvfbDisplay::XvfbDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    std::vector<std::string> args = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-screen",   "0",          "1280x800x24",
                                     "-nolisten", "tcp",        "-noreset"};
    std::vector<char*> argv;
    // These pointers lead into the strings of args, which must stay unchanged until the spawn.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The child now holds the only write end, so if Xvfb exits early the read below sees end of
    // file instead of waiting.
    close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        close(fds[0]);
        return;
    }
    // Xvfb writes its display number once it accepts connections.
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    // The 10 seconds apply to each wait for a byte, not to the whole number.
    while (poll(&p, 1, 10000) > 0) {
        char c;
        if (read(fds[0], &c, 1) != 1 || c == '\n') break;
        number += c;
    }
    close(fds[0]);
    // The process may still be running here; pid_ stays set so that the destructor stops it.
    if (number.empty()) return;
    name_ = ":" + number;
    display_.emplace("DISPLAY");
    display_->Set(name_);
}

XvfbDisplay::~XvfbDisplay() {
    display_.reset();
    // After a failed spawn pid_ is -1, and kill with -1 would signal every process the user may
    // reach.
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        // Collects the exit status so that no zombie process remains.
        waitpid(pid_, &status, 0);
    }
}

}  // namespace vyx::testing
