#pragma once
// Completion of an accompaniment run or of a delay test: the result code, whether the run reached
// its end, and the file it played ("" for the tests). Reference counted across threads.

#include <functional>
#include <string>
#include <utility>

#include "runtime/sdk/av_ref_count.h"

namespace korvane::av {

class AVAccompanyCompleteCallbackSafe : public AVRefCount {
public:
    virtual void OnComplete(int result, bool finished, const std::string& path) = 0;
};

// The completion over a closure (copied in; called when present).
class AVAccompanyCompleteCallbackBinder : public AVAccompanyCompleteCallbackSafe {
public:
    using Closure = std::function<void(int result, bool finished, const std::string& path)>;
    explicit AVAccompanyCompleteCallbackBinder(Closure closure) : m_closure(std::move(closure)) {}
    void OnComplete(int result, bool finished, const std::string& path) override {
        if (m_closure) m_closure(result, finished, path);
    }

private:
    Closure m_closure;
};

// A new closure completion with one reference for the caller.
inline AVAccompanyCompleteCallbackSafe* CreateAVAccompanyCallback(
    AVAccompanyCompleteCallbackBinder::Closure closure) {
    return new AVAccompanyCompleteCallbackBinder(std::move(closure));
}

}  // namespace korvane::av
