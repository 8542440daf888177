/*
 * Runs one worker thread over a state block that it shares with the helper object. Posted jobs
 * enter a ring queue and signalled sources raise a flag, both under the state's one lock. The loop
 * in Run serves pending sources first, then takes one job, then looks again. The lock is free
 * while a source's work or a job runs, so that work may itself post, signal, or add and remove
 * sources. Cancelling ends the loop only once the queue is empty.
 */
#include "ptt/voice_thread_helper.h"

#include <pthread.h>

#include <algorithm>

namespace vyx::ptt {
namespace {

std::mutex g_sharedLock;
// Call with g_sharedLock held. The pointer is allocated once and not freed, so no destructor at
// process exit joins the thread through it.
std::shared_ptr<VoiceThreadHelper>& Shared() {
    static auto* shared = new std::shared_ptr<VoiceThreadHelper>();
    return *shared;
}

}  // namespace

void VoiceThreadHelper::Source::Signal() {
    m_bPending.store(true, std::memory_order_release);
    if (VoiceThreadHelper* owner = m_pOwner.load(std::memory_order_acquire)) owner->Wake();
}

std::shared_ptr<VoiceThreadHelper> VoiceThreadHelper::thread() {
    std::lock_guard<std::mutex> guard(g_sharedLock);
    if (!Shared()) Shared().reset(new VoiceThreadHelper());
    return Shared();
}

void VoiceThreadHelper::stopThread() {
    std::shared_ptr<VoiceThreadHelper> old;
    {
        std::lock_guard<std::mutex> guard(g_sharedLock);
        // Taken out under the lock but dropped after it: a last reference joins the thread in the
        // destructor, and a job still queued there may need g_sharedLock to call thread().
        old.swap(Shared());
    }
    if (!old) return;
    std::lock_guard<std::mutex> guard(old->m_state->lock);
    old->m_state->cancelled = true;
    old->m_state->wake.notify_one();
}

VoiceThreadHelper::VoiceThreadHelper() {
    m_thread = std::thread([state = m_state] { Run(state); });
    m_id = m_thread.get_id();
    pthread_setname_np(m_thread.native_handle(), "VoiceThreadHelp");  // 15 characters at most
}

VoiceThreadHelper::~VoiceThreadHelper() {
    {
        std::lock_guard<std::mutex> guard(m_state->lock);
        m_state->cancelled = true;
        m_state->wake.notify_one();
    }
    // Let go from work on the thread itself: the thread finishes on its own state.
    if (IsCurrent())
        m_thread.detach();
    else if (m_thread.joinable())
        m_thread.join();
}

void VoiceThreadHelper::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->tasks.push(std::move(work));
    m_state->wake.notify_one();
}

void VoiceThreadHelper::TaskQueue::push(std::function<void()> task) {
    if (m_count == m_slots.size()) {
        std::vector<std::function<void()>> slots(std::max<size_t>(16, 2 * m_slots.size()));
        // With 16 slots, head 10 and 16 jobs waiting, the jobs in slots 10 to 15 and then 0 to 9
        // move to slots 0 to 15 of 32; the new job then lands in slot 16.
        for (size_t i = 0; i < m_count; ++i) slots[i] = std::move(m_slots[(m_head + i) % m_slots.size()]);
        m_slots = std::move(slots);
        m_head = 0;
    }
    m_slots[(m_head + m_count) % m_slots.size()] = std::move(task);
    ++m_count;
}

// Needs a non-empty queue; Run checks that under the same lock.
std::function<void()> VoiceThreadHelper::TaskQueue::pop() {
    std::function<void()> task = std::move(m_slots[m_head]);
    // A moved-from function may still hold something, so the slot is emptied explicitly.
    m_slots[m_head] = nullptr;
    m_head = (m_head + 1) % m_slots.size();
    --m_count;
    return task;
}

void VoiceThreadHelper::AddSource(Source* source) {
    std::lock_guard<std::mutex> guard(m_state->lock);
    source->m_pOwner = this;
    m_state->sources.push_back(source);
    if (source->m_bPending.load()) {
        m_state->signalled = true;
        m_state->wake.notify_one();
    }
}

void VoiceThreadHelper::RemoveSource(Source* source) {
    std::unique_lock<std::mutex> guard(m_state->lock);
    std::erase(m_state->sources, source);
    source->m_pOwner = nullptr;
    // Wait out a run of its work on the voice thread (unless this is that run).
    if (!IsCurrent()) m_state->ran.wait(guard, [&] { return m_state->running != source; });
}

void VoiceThreadHelper::Wake() {
    std::lock_guard<std::mutex> guard(m_state->lock);
    m_state->signalled = true;
    m_state->wake.notify_one();
}

void VoiceThreadHelper::Run(const std::shared_ptr<State>& state) {
    std::unique_lock<std::mutex> guard(state->lock);
    for (;;) {
        state->wake.wait(guard,
                         [&] { return state->cancelled || state->signalled || !state->tasks.empty(); });
        if (state->signalled) {
            // Cleared before the scan, so a signal given while work runs unlocked raises it again.
            state->signalled = false;
            // Each pending source runs once; the list is read again after every run, since work may
            // remove sources.
            for (size_t i = 0; i < state->sources.size(); ++i) {
                Source* source = state->sources[i];
                // The flag is taken before the work starts, so a signal during the run asks for
                // another run.
                if (!source->m_bPending.exchange(false, std::memory_order_acq_rel)) continue;
                state->running = source;
                guard.unlock();
                source->m_work();
                guard.lock();
                state->running = nullptr;
                state->ran.notify_all();
            }
            // A source signalled again meanwhile, or passed over when the list changed, runs next round.
            for (Source* source : state->sources)
                if (source->m_bPending.load(std::memory_order_acquire)) state->signalled = true;
        }
        if (!state->tasks.empty()) {
            std::function<void()> task = state->tasks.pop();
            guard.unlock();
            task();
            // Destroys the job's captures while the lock is free, since their destructors may post
            // or remove a source.
            task = nullptr;
            guard.lock();
            continue;
        }
        if (state->cancelled) return;
    }
}

}  // namespace vyx::ptt
