/*
 * Turns bytes into URL query text and back, one byte at a time and without reporting malformed
 * input.
 */
#include "runtime/base/url_codec.h"

namespace vyx::ptt {
namespace {

bool Unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

int DigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'z') return c - 'a' + 10;
    if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
    return 0;
}

}  // namespace

std::string url_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char ch : text) {
        // Unsigned, so that c >> 4 stays within 0 to 15 for bytes from 0x80 up: 0xE4 gives E and
        // 4.
        const auto c = static_cast<unsigned char>(ch);
        if (Unreserved(c)) {
            out.push_back(ch);
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::string url_decode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && text.size() - i >= 3) {
            // Letters past F count on, so "zz" is 16 * 35 + 35 = 595, which narrows to the byte
            // 83.
            c = static_cast<char>(16 * DigitValue(text[i + 1]) + DigitValue(text[i + 2]));
            i += 2;
        } else if (c == '+') {
            c = ' ';
        }
        // Tested after decoding, so "%00" ends the result just as a raw zero byte does.
        if (c == '\0') break;
        out.push_back(c);
    }
    return out;
}

}  // namespace vyx::ptt
