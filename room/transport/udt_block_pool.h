#pragma once
// Free lists of fixed-size blocks for the transport's per-packet records: map nodes and stored
// packets come and go at the packet rate, and once a call has reached its working set, keeping and
// releasing them allocates nothing.
#include <cstddef>
#include <functional>
#include <map>
#include <new>
#include <utility>

namespace udtns {

// Blocks of one size, kept for reuse by the thread that gives them back (each thread has its own
// list, so no lock is taken). At most kKeep blocks are kept per size and thread; beyond that they go
// back to the heap, and a thread's kept blocks are freed when it ends.
template <size_t Size, size_t Align>
class BlockPool {
    static_assert(Align <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks come from the plain heap");

public:
    static void* Get() {
        State& s = Local();
        if (Block* b = s.head) {
            s.head = b->next;
            --s.count;
            return b;
        }
        return ::operator new(kBlockSize);
    }
    static void Put(void* p) noexcept {
        if (p == nullptr) return;
        State& s = Local();
        if (s.alive && s.count < kKeep) {
            auto* b = static_cast<Block*>(p);
            b->next = s.head;
            s.head = b;
            ++s.count;
            return;
        }
        ::operator delete(p);
    }

private:
    struct Block {
        Block* next;
    };
    static constexpr size_t kBlockSize = Size < sizeof(Block) ? sizeof(Block) : Size;
    static constexpr size_t kKeep = 4096;
    struct State {
        Block* head = nullptr;
        size_t count = 0;
        bool alive = true;  // cleared when the thread ends: later blocks go straight back to the heap
        ~State() {
            alive = false;
            while (Block* b = head) {
                head = b->next;
                ::operator delete(b);
            }
            count = 0;
        }
    };
    static State& Local() {
        thread_local State state;
        return state;
    }
};

// An allocator of single objects from BlockPool (arrays come from the heap), for node containers.
template <class T>
class PoolAllocator {
public:
    using value_type = T;
    PoolAllocator() noexcept = default;
    template <class U>
    PoolAllocator(const PoolAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)
    T* allocate(size_t n) {
        if (n == 1) return static_cast<T*>(BlockPool<sizeof(T), alignof(T)>::Get());
        return static_cast<T*>(::operator new(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) noexcept {
        if (n == 1)
            BlockPool<sizeof(T), alignof(T)>::Put(p);
        else
            ::operator delete(p);
    }
    template <class U>
    bool operator==(const PoolAllocator<U>&) const noexcept {
        return true;
    }
};

// An ordered map whose nodes come from the block pools.
template <class K, class V, class Less = std::less<K>>
using PooledMap = std::map<K, V, Less, PoolAllocator<std::pair<const K, V>>>;

}  // namespace udtns
