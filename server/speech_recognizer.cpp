#include "server/speech_recognizer.h"

#include <pocketsphinx.h>

#include <cstring>
#include <vector>

#include "platform/silk/silk_sdk.h"
#include "server/server_log.h"

namespace vyx::server {

SpeechRecognizer::~SpeechRecognizer() {
    if (m_decoder) ps_free(m_decoder);
    if (m_config) cmd_ln_free_r(m_config);
}

bool SpeechRecognizer::LoadLocked() {
    if (m_decoder) return true;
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
    if (samples.empty() || !LoadLocked()) return {};
    if (ps_start_utt(m_decoder) < 0) return {};
    // The whole utterance at once: the model's cepstral mean is taken over all of it.
    ps_process_raw(m_decoder, samples.data(), samples.size(), FALSE, TRUE);
    ps_end_utt(m_decoder);
    int32 score = 0;
    const char* hypothesis = ps_get_hyp(m_decoder, &score);
    return hypothesis ? hypothesis : "";
}

std::basic_string<int16_t> DecodeVoiceFile(std::span<const uint8_t> file) {
    static constexpr char kHeader[] = "#!SILK_V3";
    constexpr size_t kHeaderLength = sizeof(kHeader) - 1;
    std::basic_string<int16_t> out;
    if (file.size() < kHeaderLength || std::memcmp(file.data(), kHeader, kHeaderLength) != 0) return out;
    int32_t size = 0;
    if (ZOFT_SKP_Silk_SDK_Get_Decoder_Size(&size) != 0 || size <= 0) return out;
    std::vector<uint8_t> state(static_cast<size_t>(size));
    if (ZOFT_SKP_Silk_SDK_InitDecoder(state.data()) != 0) return out;
    ZOFT_SKP_SILK_SDK_DecControlStruct control{};
    control.API_sampleRate = 16000;
    size_t at = kHeaderLength;
    while (file.size() - at >= 2) {
        const size_t length = file[at] | (size_t{file[at + 1]} << 8);
        at += 2;
        if (length == 0 || length > file.size() - at) break;
        const std::span<const uint8_t> payload = file.subspan(at, length);
        at += length;
        for (int round = 0; round < ZOFT_SKP_SILK_MAX_FRAMES_PER_PACKET; ++round) {
            int16_t frame[480];
            int16_t samples = 0;
            ZOFT_SKP_Silk_SDK_Decode(state.data(), &control, 0, payload.data(),
                                     static_cast<int32_t>(payload.size()), frame, &samples);
            if (samples > 0) out.append(frame, frame + std::min<int>(samples, 480));
            if (!control.moreInternalDecoderFrames) break;
        }
    }
    return out;
}

}  // namespace vyx::server
