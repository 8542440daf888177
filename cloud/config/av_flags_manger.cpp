/*
 * Keeps one flags word and its listeners behind a per-object lock, with a separate lock for
 * creating and freeing the shared object. A new text is parsed under the object lock, and the
 * listeners run after it is released. Readers get a copy or a yes/no answer, so no reference to
 * the guarded word leaves the object.
 */
#include "cloud/config/av_flags_manger.h"

#include <algorithm>
#include <memory>

#include "runtime/sdk/log_writer.h"

namespace korvane::av {

namespace {
std::mutex g_instanceLock;
std::unique_ptr<AVFlagsManger> g_instance;
}  // namespace

AVFlagsManger* AVFlagsManger::GetInstance() {
    if (AVFlagsManger* registered = s_registered.load()) return registered;
    std::lock_guard<std::mutex> guard(g_instanceLock);
    if (!g_instance) {
        g_instance = std::make_unique<AVFlagsManger>();
        VYX_LOGI(LogWriter::kTag, "create AVFlagsManger.");
    }
    return g_instance.get();
}

void AVFlagsManger::DestoryInstance() {
    std::lock_guard<std::mutex> guard(g_instanceLock);
    g_instance.reset();
    VYX_LOGI(LogWriter::kTag, "destory AVFlagsManger.");
}

void AVFlagsManger::AddListener(Listener fn) {
    std::lock_guard<std::mutex> guard(m_lock);
    if (std::find(m_listeners.begin(), m_listeners.end(), fn) == m_listeners.end()) m_listeners.push_back(fn);
}

void AVFlagsManger::RemoveListener(Listener fn) {
    std::lock_guard<std::mutex> guard(m_lock);
    std::erase(m_listeners, fn);
}

void AVFlagsManger::UpdateFlagsString(const std::string& text) {
    AVFlags old, current;
    std::vector<Listener> listeners;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        old = m_flags;
        m_flags.Update(text);
        if (m_flags == old) return;
        current = m_flags;
        // Listeners are called from this copy with m_lock free: one that calls GetFlags or
        // RemoveListener would otherwise block on the non-recursive mutex this thread already
        // holds.
        listeners = m_listeners;
    }
    VYX_LOGI(LogWriter::kTag, "new flags = %s", text.c_str());
    for (Listener fn : listeners) fn(current, old);
}

AVFlags AVFlagsManger::GetFlags() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flags;
}

bool AVFlagsManger::IsFlagOn(unsigned long long mask) {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_flags.IsFlagOn(mask);
}

}  // namespace korvane::av
