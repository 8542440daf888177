#include "testing/pipe_microphone.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vyx::testing {

PipeMicrophone::PipeMicrophone(const PulseDaemon& daemon, int rate, const std::string& name) : rate_(rate) {
    std::string pattern = (std::filesystem::temp_directory_path() / "vyx-mic-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        error_ = "cannot make a folder for the microphone's pipe";
        return;
    }
    dir_ = pattern;
    const std::string fifo = dir_ + "/mic.fifo";
    // The source makes the pipe and keeps it open for reading and writing, so opening it for
    // writing does not wait.
    if (daemon.Control({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo,
                        "format=s16le", "rate=" + std::to_string(rate), "channels=1"}) != 0 ||
        daemon.Control({"set-default-source", name}) != 0) {
        error_ = "the sound server did not take the pipe source";
        return;
    }
    fd_ = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = "cannot open the microphone's pipe";
        return;
    }
    feeder_ = std::thread([this] { Feed(); });
}

PipeMicrophone::~PipeMicrophone() {
    stop_ = true;
    if (feeder_.joinable()) feeder_.join();
    if (fd_ >= 0) close(fd_);
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

void PipeMicrophone::Say(std::span<const int16_t> samples) {
    std::lock_guard<std::mutex> guard(lock_);
    queued_.insert(queued_.end(), samples.begin(), samples.end());
}

bool PipeMicrophone::Said() {
    std::lock_guard<std::mutex> guard(lock_);
    return queued_.empty();
}

void PipeMicrophone::Feed() {
    // A daemon gone first makes a write fail with EPIPE instead of ending the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    const size_t block = static_cast<size_t>(rate_) / 50;  // 20 ms
    std::vector<int16_t> samples(block);
    const auto start = std::chrono::steady_clock::now();
    for (long n = 1; !stop_; ++n) {
        {
            std::lock_guard<std::mutex> guard(lock_);
            const size_t take = std::min(block, queued_.size());
            std::copy_n(queued_.begin(), take, samples.begin());
            std::fill(samples.begin() + static_cast<long>(take), samples.end(), 0);
            queued_.erase(queued_.begin(), queued_.begin() + static_cast<long>(take));
        }
        // A full pipe (nobody reading) drops the block, as a device's microphone runs on regardless.
        if (write(fd_, samples.data(), samples.size() * sizeof(int16_t)) < 0 && errno == EPIPE) return;
        std::this_thread::sleep_until(start + std::chrono::milliseconds(20 * n));
    }
}

}  // namespace vyx::testing
