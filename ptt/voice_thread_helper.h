#pragma once
// The shared voice thread: one long-lived thread, named "VoiceThreadHelper", that runs the work posted
// to it in order, and the wake-ups of registered sources (the audio callbacks of the voice player).
// A source is signalled from any thread without allocating, so a real-time audio thread can hand
// work over to it.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace vyx::ptt {

class VoiceThreadHelper {
public:
    // Work run on the voice thread whenever it has been signalled (once for any number of signals
    // given before it runs).
    class Source {
    public:
        explicit Source(std::function<void()> work) : m_work(std::move(work)) {}
        // Marks the source and wakes the voice thread; allocation-free, callable from any thread.
        void Signal();

    private:
        friend class VoiceThreadHelper;
        std::function<void()> m_work;
        std::atomic<bool> m_bPending{false};
        std::atomic<VoiceThreadHelper*> m_pOwner{nullptr};  // set while registered
    };

    // The shared voice thread; the first call (or the first after stopThread) starts a new one.
    static std::shared_ptr<VoiceThreadHelper> thread();
    // Cancels the shared thread and forgets it: it ends after the work already posted.
    static void stopThread();

    ~VoiceThreadHelper();
    VoiceThreadHelper(const VoiceThreadHelper&) = delete;
    VoiceThreadHelper& operator=(const VoiceThreadHelper&) = delete;

    // Runs work on the voice thread after everything posted before it.
    void Post(std::function<void()> work);
    // Registers and unregisters a source; after RemoveSource returns its work does not run (unless
    // called from that very work).
    void AddSource(Source* source);
    void RemoveSource(Source* source);
    // Whether the caller is this voice thread.
    bool IsCurrent() const { return std::this_thread::get_id() == m_id; }

private:
    // Posted work in order: a ring of slots that grows when full and is reused from then on, so a
    // post allocates nothing once the queue has been as long as it gets (nor does a job whose
    // captures fit the function's own storage).
    class TaskQueue {
    public:
        bool empty() const { return m_count == 0; }
        void push(std::function<void()> task);
        std::function<void()> pop();

    private:
        std::vector<std::function<void()>> m_slots;
        size_t m_head = 0;
        size_t m_count = 0;
    };

    // What the thread works on; the thread holds it too, so it outlives a helper let go from work
    // running on the thread itself.
    struct State {
        std::mutex lock;
        std::condition_variable wake;
        TaskQueue tasks;
        std::vector<Source*> sources;
        bool cancelled = false;
        bool signalled = false;
        Source* running = nullptr;    // the source whose work runs now
        std::condition_variable ran;  // a source's work has finished
    };

    VoiceThreadHelper();
    static void Run(const std::shared_ptr<State>& state);
    void Wake();

    std::shared_ptr<State> m_state = std::make_shared<State>();
    std::thread m_thread;
    std::thread::id m_id;
};

}  // namespace vyx::ptt
