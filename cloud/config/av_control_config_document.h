#pragma once
// The fixed parts of the cloud role configuration document: the built-in default and the byte
// scrambling of its cache file.

#include <cstdint>
#include <string>

namespace korvane::av {

// The built-in document as JSON text: six roles ("esports" the default), flags "0x1", sequence 0 and
// the anycast address of the settings.
std::string DefaultControlConfigJson();

// The cache file's byte scrambling: swaps each pair of neighbouring bits, so applying it twice gives
// the byte back.
inline uint8_t PermuteConfigByte(uint8_t byte) {
    return static_cast<uint8_t>(((byte & 0x55) << 1) | ((byte & 0xAA) >> 1));
}

// The document text held by cache file bytes: each byte unscrambled, cut at the first NUL.
std::string DecodeCacheText(const std::string& bytes);
// The cache file bytes of document text: each byte scrambled.
std::string EncodeCacheText(const std::string& text);

// Whether text is a dotted IPv4 address ("a.b.c.d", each part 0..255 in decimal).
bool IsDottedIpv4(const std::string& text);

}  // namespace korvane::av
