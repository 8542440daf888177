// The voice player's buffer fill over arbitrary file bytes: the file is opened as a playback source
// and drained in buffers of the output's size (and odd sizes), with a voice-change type and a gain
// taken from the input; no buffer may hold more than asked.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "ptt/ptt_voice_change.h"
#include "ptt/silk_playback_source.h"

namespace {

int g_fd = -1;
std::string g_path;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    g_fd = memfd_create("player-fill-fuzz", 0);
    g_path = "/proc/self/fd/" + std::to_string(g_fd);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (ftruncate(g_fd, 0) != 0 || pwrite(g_fd, data, size, 0) != static_cast<ssize_t>(size)) return 0;
    const int type = size > 9 ? data[size - 1] % 14 : 0;
    const int gain = size > 10 ? data[size - 2] % 201 : 100;
    const uint32_t odd = size > 11 ? data[size - 3] * 7u : 3200u;
    vyx::ptt::setVoiceType(type, 16000, 1);
    vyx::ptt::SilkPlaybackSource source;
    if (source.Open(g_path) != vyx::ptt::SilkPlaybackSource::kOpened) return 0;
    for (int i = 0; i < 200; ++i) {
        const uint32_t bytes = (i % 3 == 2) ? odd : 3200u;
        const auto samples = source.Fill(bytes, gain);
        if (samples.size() > bytes / 2) std::abort();
        if (samples.empty() && i > 2) break;
    }
    return 0;
}
