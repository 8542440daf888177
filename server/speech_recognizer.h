#pragma once
// SpeechRecognizer: English speech recognition of 16 kHz mono 16-bit audio with pocketsphinx and
// Debian's en-us model, for the backend's speech service. One decoder, loaded on first use and
// shared under a lock (loading the language model takes about a second).
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

struct ps_decoder_s;
struct cmd_ln_s;

namespace vyx::server {

class SpeechRecognizer {
public:
    SpeechRecognizer() = default;
    ~SpeechRecognizer();
    SpeechRecognizer(const SpeechRecognizer&) = delete;
    SpeechRecognizer& operator=(const SpeechRecognizer&) = delete;

    // The words heard in samples (16000 Hz), lower case separated by blanks; empty when none were
    // heard or the model cannot be loaded.
    std::string Recognize(std::span<const int16_t> samples);
    // As Recognize of what samples() gives when the recognizer is free now (samples is called only
    // then, so callers copy their audio only for a recognition that runs); nothing when another
    // recognition runs: callers that can do without an answer do not queue up behind it.
    std::optional<std::string> TryRecognize(const std::function<std::basic_string<int16_t>()>& samples);

private:
    bool LoadLocked();
    std::string RecognizeLocked(std::span<const int16_t> samples);

    std::mutex m_lock;
    cmd_ln_s* m_config = nullptr;
    ps_decoder_s* m_decoder = nullptr;
    bool m_failed = false;
};

// The 16 kHz samples of a voice file ("#!SILK_V3", then frames of a 16-bit little-endian length and
// the payload); decoding stops at the first cut frame. Empty without the header.
std::basic_string<int16_t> DecodeVoiceFile(std::span<const uint8_t> file);

}  // namespace vyx::server
