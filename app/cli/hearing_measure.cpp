#include "app/cli/hearing_measure.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace vyx::cli {
namespace {

constexpr size_t kBlock = kHearingRate / 50;  // samples in 20 ms
constexpr double kLoud = 300;                 // rms of a block of speech
constexpr double kSilent = 30;                // rms below which a played block is silence
constexpr double kClearMatch = 0.3;           // a second whose delay can be told

double BlockRms(std::span<const int16_t> x, size_t first) {
    double sum = 0;
    for (size_t i = first; i < first + kBlock; ++i) sum += static_cast<double>(x[i]) * x[i];
    return std::sqrt(sum / kBlock);
}

// Normalised correlation of spoken and heard where heard[h] lines up with spoken[h + shift].
double CorrelationAt(std::span<const int16_t> spoken, std::span<const int16_t> heard, long shift) {
    double dot = 0, es = 0, eh = 0;
    const long from = std::max(0L, -shift);
    const long to = std::min(static_cast<long>(heard.size()), static_cast<long>(spoken.size()) - shift);
    for (long h = from; h < to; ++h) {
        const double s = spoken[static_cast<size_t>(h + shift)], x = heard[static_cast<size_t>(h)];
        dot += s * x;
        es += s * s;
        eh += x * x;
    }
    return es > 0 && eh > 0 ? dot / std::sqrt(es * eh) : 0;
}

}  // namespace

Hearing MeasureHearing(std::span<const int16_t> spoken, double spokenStartMs, std::span<const int16_t> heard,
                       double heardStartMs, int maxDelayMs) {
    Hearing result;
    // heard[h] was played at heardStart + h / rate; spoken[s] said at spokenStart + s / rate. With a
    // delay of d samples, heard[h] carries spoken[h + offset - d].
    const long offset = std::lround((heardStartMs - spokenStartMs) * kHearingRate / 1000.0);
    constexpr long kPerMs = kHearingRate / 1000;
    // The delay changes in a call (the listener's jitter buffer follows the network), so each second
    // of the recording is matched on its own: every millisecond first, then every sample around the
    // best of them.
    struct Window {
        long delay = -1;  // samples
        double correlation = 0;
    };
    std::vector<Window> windows(heard.size() / kHearingRate);
    for (size_t w = 0; w < windows.size(); ++w) {
        const std::span<const int16_t> second = heard.subspan(w * kHearingRate, kHearingRate);
        const long shift = offset + static_cast<long>(w * kHearingRate);
        Window& best = windows[w];
        const auto tryDelay = [&](long d) {
            const double c = CorrelationAt(spoken, second, shift - d);
            if (c > best.correlation) best = {d, c};
        };
        for (long d = 0; d <= maxDelayMs * kPerMs; d += kPerMs) tryDelay(d);
        if (best.delay < 0) continue;
        const long coarse = best.delay;
        for (long d = std::max(0L, coarse - kPerMs); d <= coarse + kPerMs; ++d) tryDelay(d);
    }
    // The seconds that carry speech clearly enough to tell their delay; the call's figures are their
    // medians.
    std::vector<long> delays;
    std::vector<double> correlations;
    for (const Window& w : windows)
        if (w.correlation >= kClearMatch) delays.push_back(w.delay), correlations.push_back(w.correlation);
    if (delays.empty()) return result;
    std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());
    std::nth_element(correlations.begin(), correlations.begin() + correlations.size() / 2,
                     correlations.end());
    const long median = delays[delays.size() / 2];
    result.delayMs = 1000.0 * static_cast<double>(median) / kHearingRate;
    result.correlation = correlations[correlations.size() / 2];
    // The talker's loud blocks that fall within the recording, and those the listener played (at
    // their second's delay, or the call's where that second told none).
    int played = 0;
    for (size_t s = 0; s + kBlock <= spoken.size(); s += kBlock) {
        long h = static_cast<long>(s) - offset + median;
        if (h < 0 || static_cast<size_t>(h) + kBlock > heard.size()) continue;
        const Window& w = windows[std::min(windows.size() - 1, static_cast<size_t>(h) / kHearingRate)];
        if (w.correlation >= kClearMatch) h = static_cast<long>(s) - offset + w.delay;
        if (h < 0 || static_cast<size_t>(h) + kBlock > heard.size()) continue;
        if (BlockRms(spoken, s) < kLoud) continue;
        ++result.speechBlocks;
        played += BlockRms(heard, static_cast<size_t>(h)) >= kSilent;
    }
    result.share = result.speechBlocks ? static_cast<double>(played) / result.speechBlocks : 0;
    return result;
}

}  // namespace vyx::cli
