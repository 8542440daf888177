/*
 * Turns a voice file into blocks of 16000 Hz samples. Open sets up the file and decoder, and Fill
 * then pulls frames until the request is met, keeping surplus samples for the next call. Voice
 * change, gain and peak are applied to the finished block, so the surplus stays untouched until it
 * is handed out itself.
 */
#include "ptt/silk_playback_source.h"

#include <algorithm>

#include "ptt/ptt_pcm.h"
#include "ptt/ptt_voice_change.h"
#include "runtime/sdk/log_writer.h"

namespace vyx::ptt {
namespace {

std::unique_ptr<JXSilkFile> OpenVoiceFile(const std::string& path) {
    auto file = std::make_unique<JXSilkFile>(path, JXSilkFile::kRead);
    if (!file->openFile() || !file->readHeader()) return nullptr;
    return file;
}

}  // namespace

SilkPlaybackSource::OpenResult SilkPlaybackSource::Open(const std::string& path) {
    Close();
    m_pFile = OpenVoiceFile(path);
    if (!m_pFile) return kOpenFailed;
    m_pDecoder = std::make_unique<JXSilkCodec>();
    m_pDecoder->silkSampleRate = kRate;
    // 16000 / 50 is 320 samples, or 20 ms.
    m_pDecoder->silkSamplesPerFrame = kRate / 50;
    m_pDecoder->silkDurationPreFrame = m_pFile->silkDurationPreFrame();
    if (!m_pDecoder->setDecodeParam()) {
        VYX_LOGE("VYX", "[Voice][Player] PTT_silk, on play, initDecode error, sampleRate:%u",
                 m_pFile->silkSampleRate());
        Close();
        return kDecoderFailed;
    }
    m_bFirstRead = true;
    m_fSkip = 0;
    return kOpened;
}

bool SilkPlaybackSource::Switch(const std::string& path) {
    // Opened into a local first, so a failure leaves the current file playing.
    auto file = OpenVoiceFile(path);
    if (!file) return false;
    m_pFile = std::move(file);
    m_bFirstRead = true;
    m_fSkip = 0;
    m_carry.clear();
    m_nCarryStart = 0;
    return true;
}

void SilkPlaybackSource::Close() {
    m_pFile.reset();
    m_pDecoder.reset();
    m_carry.clear();
    m_nCarryStart = 0;
    m_nPeak = 0;
}

std::span<const int16_t> SilkPlaybackSource::Fill(uint32_t byteCount, int32_t gainIndex) {
    if (!IsOpen() || byteCount == 0) return {};
    const size_t wanted = byteCount / 2;
    if (m_bFirstRead) {
        // The skip waits for the first fill because opening resets it; the caller sets it in
        // between.
        m_pFile->setFileOffset(m_fSkip);
        m_bFirstRead = false;
    }
    m_buffer.clear();
    // Samples left over from the last call go out first, to keep the audio in order.
    const size_t fromCarry = std::min(wanted, m_carry.size() - m_nCarryStart);
    const auto carryAt = m_carry.begin() + static_cast<std::ptrdiff_t>(m_nCarryStart);
    m_buffer.insert(m_buffer.end(), carryAt, carryAt + static_cast<std::ptrdiff_t>(fromCarry));
    m_nCarryStart += fromCarry;
    if (m_nCarryStart == m_carry.size()) {
        m_carry.clear();
        m_nCarryStart = 0;
    }
    while (m_buffer.size() < wanted) {
        const auto frame = m_pFile->readFrame(1);
        if (!frame || frame->empty()) {
            VYX_LOGI("VYX", "[Voice][Player] PTT_silk, getAudioData, readFrame return nil!");
            break;
        }
        const auto pcm = m_pDecoder->decode(*frame, false);
        if (!pcm) {
            VYX_LOGE("VYX", "[Voice][Player] PTT_silk, getAudioData, decode error!!!");
            break;
        }
        // For 1000 bytes, 500 samples are wanted: with 320-sample frames the second one gives 180,
        // and its other 140 are carried over.
        const auto fits = static_cast<std::ptrdiff_t>(std::min(pcm->size(), wanted - m_buffer.size()));
        m_buffer.insert(m_buffer.end(), pcm->begin(), pcm->begin() + fits);
        m_carry.insert(m_carry.end(), pcm->begin() + fits, pcm->end());
    }
    if (m_buffer.empty()) return {};
    const int count = static_cast<int>(m_buffer.size());
    int outCount = 0;
    VYX_PTT_VoiceChangerRun(m_buffer.data(), count, m_buffer.data(), &outCount);
    VYX_PTT_applyGain(m_buffer.data(), count * 2, gainIndex, static_cast<int>(kRate), 1);
    // Measured last, so the peak includes the voice change and the gain.
    m_nPeak = VYX_PTT_calcLevel(m_buffer.data(), count * 2);
    return m_buffer;
}

}  // namespace vyx::ptt
