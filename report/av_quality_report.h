#pragma once
// AVQualityReport: the media quality report per user. Declared here with what the room connection
// records; the report itself is built with the reporting services, which install the instance.
#include <cstdint>

namespace korvane::av {

// Send figures of the media quality report.
enum emUDTSendDataType : uint32_t {
    emUDTSendBufferFull = 7,  // whether the transport's send buffer was full when a media packet came
};

class AVQualityReport {
public:
    // The process-wide report; null while none is installed.
    static AVQualityReport* GetInstance();
    // Installs the process-wide report (null removes it).
    static void SetInstance(AVQualityReport* report);

    // Adds a boolean sample to send figure type (the series starts with its first true sample).
    virtual void SetSendValueBool(emUDTSendDataType type, uint8_t flag) = 0;

protected:
    virtual ~AVQualityReport() = default;
};

}  // namespace korvane::av
