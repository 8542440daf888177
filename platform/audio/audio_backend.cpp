/*
 * Keeps one audio backend for the whole process, created on first request and shared by pointer,
 * so holders keep theirs alive after a replacement. One mutex guards both access functions.
 */
#include "platform/audio/audio_backend.h"

#include <cstdio>
#include <mutex>

#include "platform/audio/pulse_backend.h"
#include "platform/audio/virtual_backend.h"
#include "platform/settings/settings.h"

namespace vyx::platform::audio {
namespace {

std::mutex g_backendLock;
std::shared_ptr<AudioBackend> g_backend;

std::shared_ptr<AudioBackend> Choose() {
    const std::string wanted = vyx::settings::AudioBackend();
    if (wanted == "virtual") return VirtualBackend::CreateWithDefaults();
    // Any setting other than "virtual" gets here, so an unknown value behaves as if unset.
    if (auto pulse = PulseBackend::Connect()) return pulse;
    if (wanted == "pulse")
        std::fprintf(stderr,
                     "vyx: VYX_AUDIO_BACKEND=pulse but no sound server answers; using virtual devices\n");
    return VirtualBackend::CreateWithDefaults();
}

}  // namespace

std::shared_ptr<AudioBackend> SharedAudioBackend() {
    std::lock_guard guard(g_backendLock);
    // Choosing under the lock makes concurrent first callers share one backend.
    if (!g_backend) g_backend = Choose();
    return g_backend;
}

void SetSharedAudioBackend(std::shared_ptr<AudioBackend> backend) {
    std::lock_guard guard(g_backendLock);
    g_backend = std::move(backend);
}

}  // namespace vyx::platform::audio
