/*
 * Turns speech samples into text with one pocketsphinx decoder. Both public calls take m_lock and
 * meet in RecognizeLocked, which has LoadLocked build the decoder for the first non-empty input
 * and then runs one utterance from start to end. DecodeVoiceFile stands apart: it puts a whole
 * voice file through a decoder of its own and takes no lock.
 */
#include "server/speech_recognizer.h"

#include <pocketsphinx.h>

#include "server/server_log.h"
#include "server/voice_stream_decoder.h"

namespace vyx::server {

SpeechRecognizer::~SpeechRecognizer() {
    if (m_decoder) ps_free(m_decoder);
    if (m_config) cmd_ln_free_r(m_config);
}

bool SpeechRecognizer::LoadLocked() {
    if (m_decoder) return true;
    // A failed load is remembered, so later calls give an empty text without another attempt or
    // log line.
    if (m_failed) return false;
    const std::string model = VYX_POCKETSPHINX_MODELDIR;
    m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", (model + "/en-us/en-us").c_str(), "-lm",
                           (model + "/en-us/en-us.lm.bin").c_str(), "-dict",
                           (model + "/en-us/cmudict-en-us.dict").c_str(), "-logfn", "/dev/null", nullptr);
    if (m_config) m_decoder = ps_init(m_config);
    if (!m_decoder) {
        ServerLog("speech: cannot load the recognition model from %s", model.c_str());
        m_failed = true;
        return false;
    }
    return true;
}

std::string SpeechRecognizer::Recognize(std::span<const int16_t> samples) {
    std::lock_guard<std::mutex> guard(m_lock);
    return RecognizeLocked(samples);
}

std::optional<std::string> SpeechRecognizer::TryRecognize(
    const std::function<std::basic_string<int16_t>()>& samples) {
    std::unique_lock<std::mutex> guard(m_lock, std::try_to_lock);
    if (!guard.owns_lock()) return std::nullopt;
    // samples() runs with m_lock held, so it must not call back into this recognizer.
    const std::basic_string<int16_t> heard = samples();
    return RecognizeLocked(heard);
}

std::string SpeechRecognizer::RecognizeLocked(std::span<const int16_t> samples) {
    if (samples.empty() || !LoadLocked()) return {};
    if (ps_start_utt(m_decoder) < 0) return {};
    // The whole utterance at once: the model's cepstral mean is taken over all of it.
    ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(m_decoder);
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(m_decoder, &score);
    // The hypothesis is null when nothing was recognised, and a std::string must not be built from
    // null.
    return hypothesis ? hypothesis : "";
}

std::basic_string<int16_t> DecodeVoiceFile(std::span<const uint8_t> file) {
    VoiceStreamDecoder decoder;
    decoder.Append(file);
    return decoder.Samples();
}

}  // namespace vyx::server
