#pragma once
// Wraps a serialised quality or node report into the envelope the application server's report
// service reads: application id, tiny id, time, a random number and a fixed client description.

#include <string>

namespace korvane::av {

class IMQualityReport {
public:
    // Report types.
    static constexpr int kQualityReport = 1;
    static constexpr int kNodeReport = 2;

    // Builds and serialises the envelope of report; *out gets a new array the caller frees with
    // delete[], length its size (0 when serialising failed).
    static void convertToIMQualityReportData(std::string report, int type, unsigned appId,
                                             unsigned long long tinyId, int time, unsigned char** out,
                                             int& length);
    // The same with the random number given (reproducible envelopes).
    static std::string Serialize(const std::string& report, int type, unsigned appId,
                                 unsigned long long tinyId, int time, unsigned random);
};

}  // namespace korvane::av
