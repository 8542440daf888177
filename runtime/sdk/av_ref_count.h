#pragma once
// The lighter reference count of the SDK (delegates, completion callbacks, main-thread proxies) and
// AVCallback, the SDK's universal completion.

#include <atomic>
#include <cstdint>
#include <string>

namespace korvane::av {

class AVRefCount {
public:
    AVRefCount() = default;
    AVRefCount(const AVRefCount&) = delete;
    AVRefCount& operator=(const AVRefCount&) = delete;
    virtual ~AVRefCount() = default;

    // Adds one reference atomically; the new count.
    virtual int AddRef() { return m_ref.fetch_add(1) + 1; }
    // Drops one reference; at 0 calls DeleteObject and returns true.
    virtual bool Release() {
        if (m_ref.fetch_sub(1) - 1 != 0) return false;
        DeleteObject();
        return true;
    }
    // Deletes the object.
    virtual void DeleteObject() { delete this; }

    // The current count (a snapshot).
    int32_t GetRefCount() const { return m_ref.load(); }

private:
    std::atomic<int32_t> m_ref{1};
};

// Completion of an asynchronous SDK operation: a public result code and its text.
class AVCallback : public AVRefCount {
public:
    virtual void OnComplete(int code, const std::string& info) = 0;
};

}  // namespace korvane::av
