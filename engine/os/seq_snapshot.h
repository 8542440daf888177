#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <thread>
#include <type_traits>

namespace TE {

// A small record that one thread publishes and any thread reads whole, without locks: a sequence
// word that is odd while a write is under way, and the record kept as atomic 32-bit words.
// The writer never waits and never allocates (fit for a device thread); a reader that met a write
// retries. Only one thread may publish at a time.
template <class T>
class CSeqSnapshot {
    static_assert(std::is_trivially_copyable_v<T>, "the record is copied word by word");

public:
    CSeqSnapshot() { Publish(T{}); }
    CSeqSnapshot(const CSeqSnapshot&) = delete;
    CSeqSnapshot& operator=(const CSeqSnapshot&) = delete;

    // Replaces the record (the single writer).
    void Publish(const T& value) {
        uint32_t words[kWords] = {};
        std::memcpy(words, &value, sizeof(T));
        const uint32_t seq = m_seq.load(std::memory_order_relaxed);
        m_seq.store(seq + 1, std::memory_order_relaxed);
        // Release on each word: a reader that sees any new word also sees the odd sequence.
        for (size_t i = 0; i < kWords; ++i) m_words[i].store(words[i], std::memory_order_release);
        m_seq.store(seq + 2, std::memory_order_release);
    }

    // The last record published, never a mix of two.
    T Read() const {
        uint32_t words[kWords];
        for (int attempt = 0;; ++attempt) {
            const uint32_t before = m_seq.load(std::memory_order_acquire);
            if ((before & 1u) == 0) {
                for (size_t i = 0; i < kWords; ++i) words[i] = m_words[i].load(std::memory_order_acquire);
                if (m_seq.load(std::memory_order_relaxed) == before) break;
            }
            if (attempt >= 64) std::this_thread::yield();  // the writer was interrupted mid-write
        }
        T value;
        std::memcpy(&value, words, sizeof(T));
        return value;
    }

private:
    static constexpr size_t kWords = (sizeof(T) + 3) / 4;
    std::atomic<uint32_t> m_seq{0};
    std::atomic<uint32_t> m_words[kWords] = {};
};

}  // namespace TE
