#pragma once
// Where the AAC encoder hands its frames for the application's encoded-stream tap (the data
// observer installs itself here when it is created).
#include <cstdint>

namespace TE {

class CEncodedStreamSink {
public:
    // True while the tap is enabled and running.
    virtual bool IsEncodedStreamEnabled() = 0;
    // Queues one record (description and frame), len bytes.
    virtual void WriteEncodedStream(const uint8_t* record, int len) = 0;

protected:
    ~CEncodedStreamSink() = default;
};

// Installs (or with null removes) the process-wide sink.
void SetEncodedStreamSink(CEncodedStreamSink* sink);
CEncodedStreamSink* GetEncodedStreamSink();

}  // namespace TE
