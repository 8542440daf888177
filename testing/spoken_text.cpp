/*
 * Turns text into 16-bit samples by running espeak-ng in a shell, collecting the WAV it prints and
 * bringing it to the asked rate. SpokenText chains the other two functions: ParseWav finds the
 * samples and their rate, ResampleSinc converts them. Failures travel as empty vectors, so a
 * command that prints nothing ends as empty speech.
 */
#include "testing/spoken_text.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace vyx::testing {

std::vector<int16_t> ParseWav(const std::vector<uint8_t>& b, int* rate) {
    std::vector<int16_t> out;
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return out;
    size_t pos = 12;
    int channels = 0, bits = 0;
    while (pos + 8 <= b.size()) {
        const uint32_t size =
            b[pos + 4] | b[pos + 5] << 8 | b[pos + 6] << 16 | static_cast<uint32_t>(b[pos + 7]) << 24;
        // Needs all 24 bytes, the chunk header and 16 bytes of format, before reading the fields
        // at fixed offsets.
        if (std::memcmp(&b[pos], "fmt ", 4) == 0 && size >= 16 && pos + 24 <= b.size()) {
            channels = b[pos + 10] | b[pos + 11] << 8;
            *rate = static_cast<int>(b[pos + 12] | b[pos + 13] << 8 | b[pos + 14] << 16);
            bits = b[pos + 22] | b[pos + 23] << 8;
        } else if (std::memcmp(&b[pos], "data", 4) == 0) {
            // The format chunk has to come before the data; without it bits and channels are still
            // 0 and the result is empty.
            if (bits != 16 || channels != 1) return out;
            // A streamed WAV may carry a placeholder size: take what is there.
            const size_t end = std::min(b.size(), pos + 8 + static_cast<size_t>(size));
            // Stepping while i + 1 < end drops an odd last byte instead of reading past the end.
            for (size_t i = pos + 8; i + 1 < end; i += 2)
                out.push_back(static_cast<int16_t>(b[i] | b[i + 1] << 8));
            return out;
        }
        // RIFF chunks start at even offsets, so an odd size has a pad byte: size 5 advances 8 + 5
        // + 1 = 14.
        pos += 8 + static_cast<size_t>(size) + (size & 1);
    }
    return out;
}

std::vector<int16_t> ResampleSinc(const std::vector<int16_t>& x, int fromRate, int toRate) {
    // A rate of 0, left by a WAV that could not be parsed, returns here before it can become a
    // divisor.
    if (fromRate == toRate || fromRate <= 0 || toRate <= 0) return x;
    constexpr double kPi = 3.14159265358979323846;
    const double step = static_cast<double>(fromRate) / toRate;
    // From 22050 to 16000 Hz this is 0.475 * 16000 / 22050 = 0.345, a cut-off of 7600 Hz, below
    // the new Nyquist limit of 8000.
    const double fc = 0.475 * std::min(fromRate, toRate) / fromRate;  // cycles per input sample
    constexpr int kTaps = 24;
    std::vector<int16_t> y(static_cast<size_t>(x.size() / step));
    for (size_t n = 0; n < y.size(); ++n) {
        const double t = n * step;
        const long c = static_cast<long>(t);
        double s = 0;
        for (long k = std::max(0L, c - kTaps); k <= c + kTaps && k < static_cast<long>(x.size()); ++k) {
            const double d = t - k;
            // At d = 0 the quotient would be 0 / 0; its limit is 2 * fc.
            const double sinc = d == 0 ? 2 * fc : std::sin(2 * kPi * fc * d) / (kPi * d);
            // The Hann window is 1 at the centre and would reach 0 at a distance of 25, so the
            // kernel fades out instead of stopping abruptly.
            s += x[k] * sinc * (0.5 + 0.5 * std::cos(kPi * d / (kTaps + 1)));
        }
        y[n] = static_cast<int16_t>(std::clamp(std::lround(s), -32768L, 32767L));
    }
    return y;
}

std::vector<int16_t> SpokenText(const std::string& text, const std::string& voice, int rate,
                                int wordsPerMinute) {
    // Inside single quotes the shell takes every character literally except the closing quote, so
    // a quote in either string would break the command apart.
    if (text.find('\'') != std::string::npos || voice.find('\'') != std::string::npos) return {};
    const std::string cmd = "espeak-ng -v '" + voice + "' -s " + std::to_string(wordsPerMinute) +
                            " --stdout '" + text + "' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) return {};
    std::vector<uint8_t> bytes;
    uint8_t buf[4096];
    size_t got;
    while ((got = std::fread(buf, 1, sizeof(buf), p)) > 0) bytes.insert(bytes.end(), buf, buf + got);
    pclose(p);
    // The WAV's own rate is known only once it is parsed: parse first, then resample.
    int wavRate = 0;
    const std::vector<int16_t> samples = ParseWav(bytes, &wavRate);
    return ResampleSinc(samples, wavRate, rate);
}

}  // namespace vyx::testing
