#pragma once
// Decoder of Ogg Vorbis files, also while they are still being written.
#include <cstdint>

#include "engine/file/audio_coder.h"
#include "engine/file/ogg_coder.h"
#include "engine/os/sys_lock.h"

namespace TE {

class COggFileDecoder : public AudioCoder::CAudioDecoder {
public:
    COggFileDecoder() = default;
    ~COggFileDecoder() override;

    // 0 when the file holds at least one audio page, else -1.
    int OpenFile(const char* path, int expectedBytes) override;
    int CloseFile() override;  // 0
    int GetTotalSamples() override;
    // The position reached, ms: the start of the page holding `ms`, at or before it.
    int SeekTo(int ms) override;
    // Bytes written; 0 at the end of the stream (or on an error); -1 when the file's data ran out
    // before its end-of-stream page and more may come.
    int Decode(void* buffer, int bytes) override;
    CZOFTDataInterface::audio_param GetCurrentAudioFormat() override;
    // Moves to `frames` (output frames); the frame position reached.
    virtual int seekToFrameOffset(long long frames);

private:
    VYX_ogg_handle* m_pHandle = nullptr;
    int m_nSampleRate = 0;  // Hz, 0 until known
    int m_nChannels = 0;
    int m_nBits = 0;
    CSysLock m_oLock;  // serialises Decode and seeking
};

}  // namespace TE
