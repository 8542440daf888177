#pragma once
// Plain functions over libogg and libvorbis that read Ogg Vorbis files into interleaved 16-bit PCM
// and write interleaved 16-bit PCM into Ogg Vorbis files. The reader copes with files that are
// still growing: it learns the length from the page headers and walks them again from time to time.
//
// Results: 0 success, 1 the file's data ran out (more may come), 2 the file cannot be opened,
// 3 stream error, 4 end of stream, 5 null handle, 6 wrong state, 7 unsupported sample size.
#include <ogg/ogg.h>
#include <vorbis/codec.h>

#include <cstdint>
#include <cstdio>

// One open file, for reading or for writing.
struct VYX_ogg_handle {
    FILE* file = nullptr;
    int32_t totalSamples = 0;   // stream length, frames, from granule positions
    int32_t currentSample = 0;  // frames handed out since the start or the last seek
    int32_t fileSize = 0;       // bytes at the last page walk
    int32_t walkOffset = 0;     // file offset of the last page header the walk read, bytes
    int32_t walkCountdown = 0;  // decode calls until the next walk; -1 once the end of stream was seen
    int32_t serial = 0;         // stream serial learnt by the walk
    uint8_t endOfStream = 0;    // a page flagged end of stream was taken in (written, for the writer)
    uint8_t seeking = 0;        // a seek is rebuilding the decoder
    uint8_t initialised = 0;    // reader: headers read, synthesis set up; writer: headers written
    int32_t headerPackets = 0;  // reader: 0 before header reading, then 1 + header packets read
    ogg_sync_state oy{};
    ogg_stream_state os{};
    ogg_page og{};
    ogg_packet op{};
    vorbis_info vi{};
    vorbis_comment vc{};
    vorbis_dsp_state vd{};
    vorbis_block vb{};
};

// Receives one finished message.
using VYX_ogg_log_func = void (*)(const char* text);

// Sets the process-wide sink of the wrapper's messages (null: none).
void VYX_ogg_set_log_func(VYX_ogg_log_func sink);
// Accepts 16 bits per sample (0); 7 for anything else.
int VYX_ogg_set_bits_per_sample(int bits);

// One decoded sample as 16 bits: floor(x x 32767 + 0.5), clamped to -32768..32767.
short VYX_ogg_sample_to_pcm16(float x);

// Opens `path` for reading, learns the length and reads the headers. 0 or 1 (headers incomplete)
// leave an open handle in *handle; higher codes leave it null.
int VYX_ogg_dec_open(VYX_ogg_handle** handle, const char* path);
// Closes and frees; 0 (null accepted).
int VYX_ogg_dec_close(VYX_ogg_handle* handle);
// Finishes the headers when needed, then stores channels and rate (Hz) where the pointers are set.
int VYX_ogg_dec_get_parameter(VYX_ogg_handle* handle, int* channels, int* rate);
// Stream length, frames; 0 for null.
int VYX_ogg_dec_get_total_sample(VYX_ogg_handle* handle);
// Frames handed out since the start or the last seek; 0 for null.
int VYX_ogg_dec_get_current_sample(VYX_ogg_handle* handle);
// Moves to the start of the page that holds `toSample` (frames); the frame position reached, at or
// before the one asked for. 5 for null, 6 before the headers are read.
int VYX_ogg_dec_seek(VYX_ogg_handle* handle, int toSample);
// Decodes up to *bytes bytes into `pcm`; *bytes becomes the bytes written.
int VYX_ogg_dec_decode(VYX_ogg_handle* handle, short* pcm, int* bytes);

// Creates `path` for writing; 0 with a handle in *handle, or 2 (*handle untouched).
int VYX_ogg_enc_open(VYX_ogg_handle** handle, const char* path);
// Sets channels and rate (Hz) once and writes the headers; 0, 3 when the encoder refuses them, 5, 6.
int VYX_ogg_enc_set_parameter(VYX_ogg_handle* handle, int channels, int rate);
// Encodes `bytes` bytes of interleaved 16-bit PCM; 0, 5, 6.
int VYX_ogg_enc_encode(VYX_ogg_handle* handle, const char* data, int bytes);
// Ends the stream, closes and frees; 0 or 5.
int VYX_ogg_enc_close(VYX_ogg_handle* handle);
