#pragma once
// A process-wide text that one thread may replace while others read it: every access copies under
// a lock, so a reader sees the old or the new text whole.

#include <mutex>
#include <ostream>
#include <string>

namespace korvane::av {

class LockedText {
public:
    LockedText() = default;
    LockedText(const LockedText&) = delete;
    LockedText& operator=(const LockedText&) = delete;

    LockedText& operator=(const std::string& text) {
        std::lock_guard<std::mutex> guard(m_lock);
        m_text = text;
        return *this;
    }
    // A copy of the text.
    std::string get() const {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_text;
    }
    operator std::string() const { return get(); }  // NOLINT(google-explicit-constructor)
    bool empty() const { return get().empty(); }
    void clear() { *this = std::string(); }

    friend bool operator==(const LockedText& a, const std::string& b) { return a.get() == b; }
    friend std::ostream& operator<<(std::ostream& out, const LockedText& text) { return out << text.get(); }

private:
    mutable std::mutex m_lock;
    std::string m_text;
};

}  // namespace korvane::av
