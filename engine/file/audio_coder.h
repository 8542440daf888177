#pragma once
// The engine's audio file coders: decoders give and encoders take interleaved signed 16-bit
// little-endian PCM.
#include "engine/observer/zoft_data_interface.h"

namespace AudioCoder {

class CAudioDecoder {
public:
    virtual ~CAudioDecoder() = default;
    // Opens `path`; `expectedBytes` is the final size of a file still being downloaded (0 otherwise)
    // and is ignored by the decoders here. 0 on success, else the concrete class's failure code.
    virtual int OpenFile(const char* path, int expectedBytes) = 0;
    virtual int CloseFile() = 0;
    // Stream length, sample frames per channel at the output rate.
    virtual int GetTotalSamples() = 0;
    // Moves to `ms` milliseconds; the position reached, ms.
    virtual int SeekTo(int ms) = 0;
    // Writes up to `bytes` bytes of PCM; the bytes written, 0 at the end of the stream, -1 when no
    // data can be had now but more may come.
    virtual int Decode(void* buffer, int bytes) = 0;
    // The output format; all zero while unknown.
    virtual CZOFTDataInterface::audio_param GetCurrentAudioFormat() = 0;
};

class CAudioEncoder {
public:
    virtual ~CAudioEncoder() = default;
    // Creates the file; 0, or 6 when the encoder cannot be used at all.
    virtual int OpenFile(const char* path) = 0;
    virtual int CloseFile() = 0;
    // Fixes rate and channels before the first Encode (input is always 16-bit).
    virtual int SetAudioFormat(CZOFTDataInterface::audio_param format) = 0;
    // Encodes `bytes` bytes of interleaved 16-bit PCM.
    virtual int Encode(const char* data, int bytes) = 0;
};

}  // namespace AudioCoder
