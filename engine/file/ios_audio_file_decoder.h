#pragma once
// Decoder of every readable file type but Ogg, through the system file decoder: always 48000 Hz,
// two channels, 16 bits.
#include <atomic>
#include <memory>

#include "engine/file/audio_coder.h"
#include "engine/file/zoft_audio_decoder.h"
#include "engine/os/sys_lock.h"

namespace TE {

class CiOSAudioFileDecoder : public AudioCoder::CAudioDecoder {
public:
    static constexpr int kOutputRate = 48000;  // Hz

    CiOSAudioFileDecoder() = default;
    ~CiOSAudioFileDecoder() override;

    // 0; -1 for a null path; -2 when the file cannot be read.
    int OpenFile(const char* path, int expectedBytes) override;
    int CloseFile() override;        // 0; the system decoder stays for the next OpenFile
    int GetTotalSamples() override;  // frames at 48000 Hz
    int SeekTo(int ms) override;     // ms (see ZOFTAudioDecoder::SeekTo); 0 before any OpenFile
    // Bytes written (4 per frame); 0 at the end of the file, on a read error or before OpenFile.
    int Decode(void* buffer, int bytes) override;
    // {48000, 2, 16} once opened; zero before.
    CZOFTDataInterface::audio_param GetCurrentAudioFormat() override;

private:
    std::unique_ptr<ZOFTAudioDecoder> m_pDecoder;
    std::atomic<int> m_nTotalSamples{0};  // read without the lock
    CSysLock m_oLock;
};

}  // namespace TE
