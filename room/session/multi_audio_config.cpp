#include "room/session/multi_audio_config.h"

#include <cstring>
#include <mutex>

#include "runtime/sdk/log_writer.h"

namespace korvane::av {
namespace {

constexpr const char* kTag = LogWriter::kTag;

std::mutex& ConfigLock() {
    static std::mutex lock;
    return lock;
}

std::optional<tagMultiAudioParam>& KeptParams() {
    static std::optional<tagMultiAudioParam> kept;
    return kept;
}

}  // namespace

int configMultiMediaEngineParams(const MediaEngineMobileConfig& record) {
    gZoftConfig.Deprecated_UpdateMediaEngineMobileConfig(record);
    return 1;
}

int SetSharpConfigPayloadForMulti(const char* text) {
    const char* shown = text ? text : "";
    VYX_LOGV(kTag, "SharpConfigPayload = [%s], len = %d", shown, static_cast<int>(std::strlen(shown)));
    gZoftConfig.UpdateConfigPayload(text);
    return 1;
}

int configMultiAudioParams(const tagMultiAudioParam& record) {
    std::lock_guard<std::mutex> guard(ConfigLock());
    KeptParams() = record;
    return 1;
}

std::optional<tagMultiAudioParam> ConfiguredMultiAudioParams() {
    std::lock_guard<std::mutex> guard(ConfigLock());
    return KeptParams();
}

}  // namespace korvane::av
