/*
 * Reads nine call settings out of an SDK log's text and renders them as one line. A setting the
 * log lacks stays -1 and prints as -1.
 */
#include "testing/call_format.h"

#include <cstdio>
#include <cstdlib>

namespace vyx::testing {
namespace {

// The integer after the last "|V|<name>|" in log, or -1.
int LastTraced(const std::string& log, const std::string& name) {
    // The closing bar keeps a name from matching a longer one that starts with it.
    const std::string key = "|V|" + name + "|";
    const size_t at = log.rfind(key);
    if (at == std::string::npos) return -1;
    const char* start = log.c_str() + at + key.size();
    char* end = nullptr;
    const long v = std::strtol(start, &end, 10);
    // "|V|m_nCapSr|48000" gives 48000; without a number there, strtol leaves end at start.
    return end == start ? -1 : static_cast<int>(v);
}

}  // namespace

CallFormat CallFormatInLog(const std::string& log) {
    CallFormat f;
    f.codec = LastTraced(log, "m_codecType");
    f.capRate = LastTraced(log, "m_nCapSr");
    f.capChannels = LastTraced(log, "m_nCapCh");
    f.echoInRate = LastTraced(log, "m_nAECInSr");
    f.echoOutRate = LastTraced(log, "m_nAECOutSr");
    f.codecRate = LastTraced(log, "m_nEncSr");
    f.codecChannels = LastTraced(log, "m_nEncCh");
    f.playRate = LastTraced(log, "m_nPlaySr");
    f.playChannels = LastTraced(log, "m_nPlayCh");
    return f;
}

std::string Describe(const CallFormat& f) {
    // Nine ints of at most 11 characters plus 48 of fixed text make 147, so nothing is cut.
    char text[160];
    std::snprintf(text, sizeof(text), "codec %d, capture %d/%d, echo %d -> %d, coder %d/%d, speaker %d/%d",
                  f.codec, f.capRate, f.capChannels, f.echoInRate, f.echoOutRate, f.codecRate,
                  f.codecChannels, f.playRate, f.playChannels);
    return text;
}

}  // namespace vyx::testing
