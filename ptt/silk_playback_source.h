#pragma once
// The audio of one voice file for playback: reads frames, decodes them at the output rate (16000 Hz
// mono, whatever rate the file's packets report), and fills buffers with the voice change, the gain
// and the peak applied. Samples of a packet that do not fit in one buffer open the next, so a buffer
// never holds more than asked.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "ptt/jx_silk_codec.h"
#include "ptt/jx_silk_file.h"

namespace vyx::ptt {

class SilkPlaybackSource {
public:
    static constexpr uint32_t kRate = 16000;  // Hz of the samples handed out

    // What opening found.
    enum OpenResult : int { kOpened = 0, kOpenFailed = 1, kDecoderFailed = 2 };

    // Opens path with its voice-file header and sets up a new decoder.
    OpenResult Open(const std::string& path);
    // Switches to another file, keeping the decoder; false when it cannot be opened.
    bool Switch(const std::string& path);
    // Releases the file and the decoder.
    void Close();
    bool IsOpen() const { return m_pFile && m_pDecoder; }
    // Seconds to skip at the first fill of a file.
    void SetSkipSeconds(float seconds) { m_fSkip = seconds; }

    // Up to byteCount bytes of samples (valid until the next call), ended early by the end of the
    // file or a frame that does not decode; empty when nothing came. Voice change and gain are
    // applied and the peak stored.
    std::span<const int16_t> Fill(uint32_t byteCount, int32_t gainIndex);
    // The peak (0..32768) of the last filled buffer.
    int32_t Peak() const { return m_nPeak; }
    // The rate the file's first packet reports (Hz).
    uint32_t FileRate() const { return m_pFile ? m_pFile->silkSampleRate() : 0; }

private:
    std::unique_ptr<JXSilkFile> m_pFile;
    std::unique_ptr<JXSilkCodec> m_pDecoder;
    bool m_bFirstRead = false;
    float m_fSkip = 0;
    std::vector<int16_t> m_buffer;
    std::vector<int16_t> m_carry;  // decoded samples that did not fit in the last buffer
    size_t m_nCarryStart = 0;
    int32_t m_nPeak = 0;
};

}  // namespace vyx::ptt
