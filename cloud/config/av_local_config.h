#pragma once
// A configuration kept in a local file: read it in, write it out; each completes its callback.

#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class AVLocalConfig {
public:
    virtual ~AVLocalConfig() = default;
    // Loads the file (or a fallback); completes cb (optional).
    virtual void Read(AVCallback* cb) = 0;
    // Stores the current configuration in the file; completes cb (optional).
    virtual void Write(AVCallback* cb) = 0;
};

}  // namespace korvane::av
