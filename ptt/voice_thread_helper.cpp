#include "ptt/voice_thread_helper.h"

#include <pthread.h>

#include <algorithm>

namespace vyx::ptt {
namespace {

std::mutex g_sharedLock;
std::shared_ptr<VoiceThreadHelper>& Shared() {
    static auto* shared = new std::shared_ptr<VoiceThreadHelper>();
    return *shared;
}

}  // namespace

void VoiceThreadHelper::Source::Signal() {
    m_bPending.store(true, std::memory_order_release);
    if (VoiceThreadHelper* owner = m_pOwner) owner->Wake();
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
        old.swap(Shared());
    }
    if (!old) return;
    std::lock_guard<std::mutex> guard(old->m_lock);
    old->m_bCancelled = true;
    old->m_wake.notify_one();
}

VoiceThreadHelper::VoiceThreadHelper() {
    m_thread = std::thread([this] { Run(); });
    pthread_setname_np(m_thread.native_handle(), "VoiceThreadHelp");  // 15 characters at most
}

VoiceThreadHelper::~VoiceThreadHelper() {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_bCancelled = true;
        m_wake.notify_one();
    }
    if (IsCurrent())
        m_thread.detach();  // the last owner let go from posted work
    else if (m_thread.joinable())
        m_thread.join();
}

void VoiceThreadHelper::Post(std::function<void()> work) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_tasks.push_back(std::move(work));
    m_wake.notify_one();
}

void VoiceThreadHelper::AddSource(Source* source) {
    std::lock_guard<std::mutex> guard(m_lock);
    source->m_pOwner = this;
    m_sources.push_back(source);
    if (source->m_bPending.load()) {
        m_bSignalled = true;
        m_wake.notify_one();
    }
}

void VoiceThreadHelper::RemoveSource(Source* source) {
    {
        std::lock_guard<std::mutex> guard(m_lock);
        std::erase(m_sources, source);
        source->m_pOwner = nullptr;
    }
    // Wait out a run of its work on the voice thread (unless this is that run).
    if (!IsCurrent()) std::lock_guard<std::mutex> wait(m_runLock);
}

void VoiceThreadHelper::Wake() {
    std::lock_guard<std::mutex> guard(m_lock);
    m_bSignalled = true;
    m_wake.notify_one();
}

void VoiceThreadHelper::Run() {
    std::unique_lock<std::mutex> guard(m_lock);
    for (;;) {
        m_wake.wait(guard, [this] { return m_bCancelled || m_bSignalled || !m_tasks.empty(); });
        if (m_bSignalled) {
            m_bSignalled = false;
            // Each pending source runs once; the list is read again after every run, since work may
            // remove sources.
            for (size_t i = 0; i < m_sources.size(); ++i) {
                Source* source = m_sources[i];
                if (!source->m_bPending.exchange(false, std::memory_order_acq_rel)) continue;
                std::lock_guard<std::mutex> running(m_runLock);
                guard.unlock();
                source->m_work();
                guard.lock();
            }
            // A source signalled again meanwhile, or passed over when the list changed, runs next round.
            for (Source* source : m_sources)
                if (source->m_bPending.load(std::memory_order_acquire)) m_bSignalled = true;
        }
        if (!m_tasks.empty()) {
            std::function<void()> task = std::move(m_tasks.front());
            m_tasks.pop_front();
            guard.unlock();
            task();
            task = nullptr;
            guard.lock();
            continue;
        }
        if (m_bCancelled) return;
    }
}

}  // namespace vyx::ptt
