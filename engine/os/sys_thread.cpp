#include "engine/os/sys_thread.h"

#include <cxxabi.h>
#include <sched.h>

#include <cstdlib>
#include <cstring>
#include <typeinfo>

#include "engine/os/zoft_log.h"

namespace TE {

namespace {

const char* NameOrAnonymous(const char* name) {
    return name[0] ? name : "Anonymous";
}

}  // namespace

CSysThread::~CSysThread() {
    SysThread_WaitForExit();
}

int CSysThread::SysThreadProc() {
    return m_pStartFn ? m_pStartFn(m_pArg) : 0;
}

void CSysThread::SetThreadName(const char* name) {
    if (!name) name = "";
    std::strncpy(m_szName, name, sizeof(m_szName) - 1);
    m_szName[sizeof(m_szName) - 1] = '\0';
}

int CSysThread::SysThread_Create(ThreadFn fn, void* arg) {
    m_pFn.store(nullptr);
    SysThread_WaitForExit();

    if (m_szName[0] == '\0') {
        const char* raw = typeid(*this).name();
        int status = 0;
        char* pretty = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
        SetThreadName(status == 0 && pretty ? pretty : raw);
        std::free(pretty);
    }

    m_pFn.store(fn);
    m_pStartFn = fn;
    m_pArg = arg;
    m_bExited.store(false);
    pthread_t handle;
    int rc = pthread_create(&handle, nullptr, &CSysThread::ThreadEntry, this);
    if (rc != 0) {
        ZoftLogPrintf(2, __FILE__, __LINE__, "[Error] Creating thread failed.\n");
        return rc;
    }
    m_hThread = handle;
    ZoftLogPrintf(2, __FILE__, __LINE__, "Thread name is xxx *%s*, Create\n", NameOrAnonymous(m_szName));
    return 0;
}

void* CSysThread::ThreadEntry(void* self) {
    auto* thread = static_cast<CSysThread*>(self);
    if (thread->m_szName[0] != '\0') {
        // The kernel keeps at most 15 characters of a thread name.
        char shortName[16];
        std::strncpy(shortName, thread->m_szName, sizeof(shortName) - 1);
        shortName[sizeof(shortName) - 1] = '\0';
        pthread_setname_np(pthread_self(), shortName);
    }
    thread->SysThreadProc();
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Warning]Thread name is *%s*, End\n",
                  NameOrAnonymous(thread->m_szName));
    thread->m_bExited.store(true, std::memory_order_release);
    return nullptr;
}

int CSysThread::SysThread_SetBatchPolicy() {
    // A thread that runs at a real-time priority (the application's audio threads, which the engine's
    // threads inherit it from) keeps it: as a batch thread it would wait behind every ordinary one.
    int policy = SCHED_OTHER;
    sched_param param{};
    if (pthread_getschedparam(pthread_self(), &policy, &param) == 0 &&
        (policy == SCHED_FIFO || policy == SCHED_RR))
        return 0;
    // Only the policy changes: a batch thread takes its weight from the nice value as before.
    param.sched_priority = 0;
    return pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
}

int CSysThread::SysThread_WaitForExit() {
    m_pFn.store(nullptr);
    if (m_hThread != 0) {
        int rc = pthread_join(m_hThread, nullptr);
        ZoftLogPrintf(2, __FILE__, __LINE__, "nErrorCode = %d name = %s\n", rc, m_szName);
        m_hThread = 0;
    }
    return 0;
}

}  // namespace TE
