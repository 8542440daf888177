#pragma once
// Tells an audio file's type and makes the coder for it.
#include "engine/file/audio_coder.h"

// File types: -1 cannot be opened (sniffing only), 0 unknown, 1 MP3, 2 Ogg, 3 AAC (ADTS), 4 WAV,
// 5 MP4 family.
extern "C" {

// The type of `path`: with `sniff` non-zero from its first 12 bytes, falling back to the
// extension; with `sniff` 0 from the extension alone.
int GetAudioFileType(const char* path, int sniff);
// Makes the decoder for `type` in *out (Ogg for 2, the system decoder for everything else); 0.
int CreateDecoder(int type, AudioCoder::CAudioDecoder** out);
// Makes the encoder for `type` (1 MP3, 2 Ogg) in *out; 0, or 7 with *out null for other types.
int CreateEncoder(unsigned type, AudioCoder::CAudioEncoder** out);
// Deletes a decoder; null is ignored.
void DestroyDecoder(AudioCoder::CAudioDecoder* decoder);
// Deletes an encoder; null is ignored.
void DestroyEncoder(AudioCoder::CAudioEncoder* encoder);
}
