#pragma once
// A private sound-server daemon for tests: started system-independent (no configuration files, no
// session bus) with a null sink on its own socket in a temporary folder, and stopped by its process
// id when the object goes. The process's PULSE_SERVER points at it while it lives, so the client
// library reaches this daemon and no other.

#include <sys/types.h>

#include <string>
#include <vector>

namespace vyx::testing {

class PulseDaemon {
public:
    // Starts the daemon with a null sink named "vyx_sink" and, as the default source, "vyx_loop": a
    // microphone that hears that sink alone (the sink's monitor remapped, which the audio layer then
    // takes for a source of its own; it never takes a monitor for a microphone). Waits until it answers.
    // The loop goes with the sink, or by itself when module-remap-source is unloaded.
    PulseDaemon();
    ~PulseDaemon();
    PulseDaemon(const PulseDaemon&) = delete;
    PulseDaemon& operator=(const PulseDaemon&) = delete;

    bool Started() const { return error_.empty(); }
    // Why it did not start (program missing, exit status and the end of its log).
    const std::string& Error() const { return error_; }
    // The server address ("unix:<folder>/native").
    const std::string& Server() const { return server_; }
    // Runs the control program against this daemon; its exit status (0 success).
    int Control(const std::vector<std::string>& args) const;

private:
    std::string dir_;
    std::string server_;
    std::string error_;
    std::string oldServer_;
    bool hadOldServer_ = false;
    pid_t pid_ = -1;
};

}  // namespace vyx::testing
