#pragma once
// The SDK context's parameters as the layers below it read them: the current text of a parameter and
// its stored text. The context registers its implementation with SetInstance; until then Current()
// is null and readers take every parameter as empty.

#include <atomic>
#include <string>

namespace korvane::av {

class AVContextParameters {
public:
    virtual ~AVContextParameters() = default;
    // The parameter's current text ("AudienceAudioCategory", "AECFlag", ...).
    virtual std::string GetParameter(const std::string& key) = 0;
    // The parameter's stored text ("RecvMixStreamCount", "SetSpeakerStreamType", ...).
    virtual std::string GetParameterStorage(const std::string& key) = 0;

    // Registers the context's parameters (null clears; the caller keeps it alive while registered).
    static void SetInstance(AVContextParameters* p) { s_instance.store(p); }
    // The registered parameters, or null.
    static AVContextParameters* Current() { return s_instance.load(); }

private:
    static inline std::atomic<AVContextParameters*> s_instance{nullptr};
};

}  // namespace korvane::av
