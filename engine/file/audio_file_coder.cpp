/*
 * Maps an audio file to a small type number and turns such a number into a decoder or encoder. The
 * type comes from the path's ending or from the file's first 12 bytes; the second way falls back
 * to the first when it finds no known mark. The factories hand out objects made with new, so each
 * one goes back through the matching Destroy function. Ogg and MP3 logging is hooked up just
 * before the coder that needs it is made.
 */
#include "engine/file/audio_file_coder.h"

#include <cstdio>
#include <cstring>
#include <string_view>

#include "engine/file/ios_audio_file_decoder.h"
#include "engine/file/mp3_encoder.h"
#include "engine/file/mp3_helper.h"
#include "engine/file/ogg_coder.h"
#include "engine/file/ogg_encoder.h"
#include "engine/file/ogg_file_decoder.h"
#include "engine/os/zoft_log.h"

namespace {

// Judges the first three characters of the last dot-separated piece of the path, case-sensitively.
int TypeByExtension(const char* path) {
    if (!path) return 0;
    std::string_view p(path);
    // Pieces lie between dots; empty pieces do not count.
    while (!p.empty() && p.back() == '.') p.remove_suffix(1);
    if (p.empty()) return 0;
    const size_t dot = p.find_last_of('.');
    // Without a dot the whole path is the piece, so "mp3" gives 1. In "x.oggvorbis" the head is
    // "ogg", which gives 2.
    const std::string_view ext = dot == std::string_view::npos ? p : p.substr(dot + 1);
    const std::string_view head = ext.substr(0, 3);
    if (head == "aac" || head == "AAC") return 3;
    if (head == "mp3" || head == "MP3") return 1;
    if (head == "wav" || head == "WAV") return 4;
    if (head == "ogg" || head == "OGG") return 2;
    return 0;
}

}  // namespace

extern "C" {

int GetAudioFileType(const char* path, int sniff) {
    if (sniff == 0) return TypeByExtension(path);
    if (!path) return -1;
    FILE* f = std::fopen(path, "rb");
    if (!f) return -1;
    unsigned char b[12];
    const size_t n = std::fread(b, 1, sizeof b, f);
    std::fclose(f);
    // All 12 bytes are needed because the WAVE test reads b[8] to b[11]; a shorter file is 0 even
    // if its name ends in .mp3.
    if (n < sizeof b) return 0;
    if (std::memcmp(b + 4, "ftyp", 4) == 0) return 5;
    if (b[0] == 0xFF && b[1] == 0xF1) return 3;  // ADTS, MPEG-4, no CRC
    if (std::memcmp(b, "OggS", 4) == 0) return 2;
    if (std::memcmp(b + 8, "WAVE", 4) == 0) return 4;
    return TypeByExtension(path);
}

int CreateDecoder(int type, AudioCoder::CAudioDecoder** out) {
    if (!out) return 0;
    if (type == 2) {
        VYX_ogg_set_log_func(&AudioCoder::COggEncoder::printLog);
        *out = new TE::COggFileDecoder();
    } else {
        *out = new TE::CiOSAudioFileDecoder();
    }
    return 0;
}

int CreateEncoder(unsigned type, AudioCoder::CAudioEncoder** out) {
    ZoftLogPrintf(2, __FILE__, __LINE__, "create encoder. type=%d", static_cast<int>(type));
    AudioCoder::CAudioEncoder* encoder = nullptr;
    if (type == 2) {
        VYX_ogg_set_log_func(&AudioCoder::COggEncoder::printLog);
        encoder = new AudioCoder::COggEncoder();
    } else if (type == 1) {
        MP3Helper::MP3Helper_mp3_set_log_func(&AudioCoder::CMP3Encoder::printLog);
        encoder = new AudioCoder::CMP3Encoder();
    }
    if (out) *out = encoder;
    if (!encoder) return 7;
    // Without out nobody could free the encoder, so it goes away here and the result only tells
    // whether the type is supported.
    if (!out) delete encoder;
    return 0;
}

void DestroyDecoder(AudioCoder::CAudioDecoder* decoder) {
    delete decoder;
}

void DestroyEncoder(AudioCoder::CAudioEncoder* encoder) {
    delete encoder;
}
}
