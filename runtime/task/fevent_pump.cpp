/*
 * Adapts the plain pump to reference-counted owners by giving it a heap record as user data and
 * two static functions as callbacks. AddRecord creates the record with one reference on the owner,
 * OnEvent forwards through it, and OnRelease drops the reference and deletes the record when the
 * registration ends.
 */
#include "runtime/task/fevent_pump.h"

namespace korvane::av {

CFEventPump::CFEventPump() : m_pump(xpfe_alloc()) {}

CFEventPump::~CFEventPump() {
    if (!m_pump) return;
    // The plain pump drops registrations silently; the wrapper records and owner references
    // would be lost with them, so they are let go here.
    for (feitem* it = m_pump->items.begin(); it != m_pump->items.end(); ++it) {
        // The release pointer marks an item whose user data is a Record; only then is the cast
        // valid.
        if (it->release == &CFEventPump::OnRelease) {
            auto* record = static_cast<Record*>(it->user_data);
            record->owner->Release();
            delete record;
        }
    }
    xpfe_free(m_pump);
}

bool CFEventPump::AddRecord(int64_t fd, int events, int persistent, Call call, CRefCount* owner, bool once,
                            int timeout_ms) {
    if (!m_pump || !owner) return false;
    // The reference is taken before registering and undone on failure, since the plain pump does
    // not call OnRelease for a registration it refused.
    owner->AddRef();
    auto* record = new Record{std::move(call), owner, this};
    int rc = once ? xpfe_addonce(m_pump, fd, events, &OnEvent, record, timeout_ms, &OnRelease)
                  : xpfe_add(m_pump, fd, events, persistent, &OnEvent, record, &OnRelease);
    if (rc != 0) {
        owner->Release();
        delete record;
        return false;
    }
    return true;
}

bool CFEventPump::Set(int64_t fd, int events) {
    return m_pump && xpfe_set(m_pump, fd, events) == 0;
}

bool CFEventPump::Unset(int64_t fd, int events) {
    return m_pump && xpfe_unset(m_pump, fd, events) == 0;
}

int CFEventPump::Loop() {
    return m_pump ? xpfe_loop(m_pump) : 0;
}

void CFEventPump::OnEvent(xpfe_t, int64_t fd, int events, void* user_data) {
    auto* record = static_cast<Record*>(user_data);
    record->call(record->pump, fd, events);
}

void CFEventPump::OnRelease(xpfe_t, int64_t, void* user_data) {
    auto* record = static_cast<Record*>(user_data);
    record->owner->Release();
    delete record;
}

}  // namespace korvane::av
