// A ticket from outside: deciphering never reads or writes past its buffers, reports a plain length
// within the capacity, and a record it accepts enciphers and deciphers back to itself.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/symmetry_cipher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 16) return 0;
    const uint8_t* key = data;  // the first 16 bytes choose the key
    const uint8_t* cipher = data + 16;
    const int n = static_cast<int>(size - 16);
    const int capacity = n / 2;  // smaller than some plain lengths, to reach the capacity check
    std::vector<uint8_t> plain(static_cast<size_t>(capacity) + 1);
    int length = capacity;
    if (!korvane::av::symmetry_decrypt(cipher, n, key, plain.data(), &length)) return 0;
    if (length < 0 || length > capacity) std::abort();
    std::vector<uint8_t> again(static_cast<size_t>(length) + 17);
    int againLength = 0;
    korvane::av::symmetry_encrypt(plain.data(), length, key, again.data(), &againLength);
    std::vector<uint8_t> back(static_cast<size_t>(length) + 1);
    int backLength = length;
    if (!korvane::av::symmetry_decrypt(again.data(), againLength, key, back.data(), &backLength) ||
        backLength != length || std::memcmp(back.data(), plain.data(), static_cast<size_t>(length)) != 0) {
        std::abort();
    }
    return 0;
}
