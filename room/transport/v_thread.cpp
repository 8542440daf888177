/*
 * Runs a derived class's Run on a joinable thread; m_started records that a join is still owed.
 */
#include "room/transport/v_thread.h"

#include "room/transport/udt_runtime.h"

VThread::~VThread() {
    StopThread();
}

bool VThread::StartThread() {
    if (m_started) return false;
    if (pthread_create(&m_thread, nullptr, &VThread::Entry, this) != 0) return false;
    m_started = true;
    return true;
}

void VThread::StopThread() {
    if (!m_started) return;
    // Blocks until Run returns; nothing here asks it to.
    pthread_join(m_thread, nullptr);
    m_started = false;
}

void* VThread::Entry(void* self) {
    static_cast<VThread*>(self)->Run();
    UDT_LOG(2, "VThread", "VThread run end");
    return nullptr;
}
