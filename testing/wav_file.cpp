/*
 * Builds a whole WAVE file in memory, converting the samples first because the header has to state
 * their size, then writes it in one go.
 */
#include "testing/wav_file.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace vyx::testing {
namespace {

// Appends the low bytes of v, least significant first, as RIFF requires: 0x1234 in 2 bytes becomes
// 34 12.
void Put(std::vector<uint8_t>& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

bool WriteWav(const std::string& path, int rate, int channels, std::span<const int16_t> samples, int bits,
              bool asFloat) {
    if (asFloat) bits = 32;
    std::vector<uint8_t> data;
    for (int16_t s : samples) {
        if (asFloat) {
            const float f = s / 32768.0f;
            uint32_t v;
            std::memcpy(&v, &f, 4);
            Put(data, v, 4);
        } else if (bits == 8) {
            // 8-bit WAVE samples are unsigned with silence at 128: -32768 becomes 0, 0 becomes 128
            // and 32767 becomes 255.
            data.push_back(static_cast<uint8_t>((s >> 8) + 128));
        } else {
            // Shifting keeps the level relative to full scale: at 24 bits a sample of 1 becomes
            // 256.
            Put(data, static_cast<uint32_t>(static_cast<int32_t>(s) << (bits - 16)), bits / 8);
        }
    }
    std::vector<uint8_t> file;
    file.insert(file.end(), {'R', 'I', 'F', 'F'});
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36.
    Put(file, static_cast<uint32_t>(36 + data.size()), 4);
    file.insert(file.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    Put(file, 16, 4);
    // Format tag 1 is integer PCM, 3 is IEEE float.
    Put(file, asFloat ? 3 : 1, 2);
    Put(file, channels, 2);
    Put(file, rate, 4);
    Put(file, rate * channels * bits / 8, 4);
    Put(file, channels * bits / 8, 2);
    Put(file, bits, 2);
    file.insert(file.end(), {'d', 'a', 't', 'a'});
    Put(file, static_cast<uint32_t>(data.size()), 4);
    file.insert(file.end(), data.begin(), data.end());
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(file.data(), 1, file.size(), f) == file.size();
    // fclose comes first so that the file is closed even after a short write; its result also
    // reports errors from flushing buffered bytes.
    return std::fclose(f) == 0 && ok;
}

}  // namespace vyx::testing
