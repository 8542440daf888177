#include "runtime/task/xp_task_base.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "runtime/base/xp_syslog.h"
#include "runtime/base/xp_time.h"

namespace korvane::av {

namespace {

constexpr const char* kTag = "task";
constexpr uint32_t kMaxQueuedIds = 0x7FFFFFFF;

int SelfId() {
    return static_cast<int>(static_cast<uint32_t>(pthread_self()));
}

// A broken ownership contract: the message goes to the log and to stderr, then the process stops.
[[noreturn]] void Fatal(const char* message) {
    xpsyslog(esyslog_error, kTag, __LINE__, "%s", message);
    std::fprintf(stderr, "%s\n", message);
    std::abort();
}

// Items unlinked under the task's lock and destroyed after it is released: destroying a bound call
// releases objects whose destructors may post to or cancel on this same task.
using Garbage = std::vector<local_context::task_list::Item*>;

void Dispose(Garbage& garbage) {
    for (auto* item : garbage) delete item;
    garbage.clear();
}

}  // namespace

local_context::local_context() {
    ids.insert(0, nullptr);
}

local_context::~local_context() {
    name = "";
    ids.clear();
    cancelled.clear();
    delayed.clear();
    immediate.clear();
}

CXPTaskBase::CXPTaskBase(const char* name, uint32_t idle_ms, int priority)
    : m_priority(priority), m_context(new local_context), m_idleMs(idle_ms) {
    if (name && *name) {
        m_context->name = name;
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "CXPTaskBase[%p], local_context[%p], create[%s], ThreadId[%d]", static_cast<void*>(this),
                 static_cast<void*>(m_context), name, SelfId());
    } else {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "CXPTaskBase[%p], local_context[%p], create[unname], ThreadId[%d]", static_cast<void*>(this),
                 static_cast<void*>(m_context), SelfId());
    }
}

CXPTaskBase::~CXPTaskBase() {
    if (GetRefCount() > 0) Fatal("Do not delete directly, use AddRef and Release instead.");
    if (xpthread_t thread = m_thread.exchange(nullptr)) {
        xpsyslog(esyslog_error, kTag, __LINE__,
                 "^^^^^^^^^^^^^ XPTask destructing a running thread, please call CXPTaskBase::Stop first!!! "
                 "^^^^^^^^^^^^^^^^^^^^^");
        if (OnOwnThread()) {
            // Marks the thread to end and free itself; it is detached, since nobody can join it.
            xpthread_terminate(thread, 0);
        } else {
            if (!m_stop.load()) Fatal("MUST call CXPTaskBase::Stop before Release!!!!");
            xpthread_terminate(thread, -1);
        }
    }
    xpsyslog(esyslog_error, kTag, __LINE__, "CXPTaskBase[%p], local_context[%p], delete[%s], ThreadId[%d]",
             static_cast<void*>(this), static_cast<void*>(m_context), m_context->name.c_str(), SelfId());
    delete m_context;
}

bool CXPTaskBase::Release() {
    if (m_inLoop.load() && GetRefCount() == 2) {
        if (OnOwnThread()) {
            if (!m_stop.load()) Fatal("MUST call CXPTaskBase::Stop before release self thread");
        } else {
            Fatal("MUST call CXPTaskBase::Stop before release other thread");
        }
    }
    return CRefCountSafe::Release();
}

bool CXPTaskBase::OnOwnThread() const {
    return GetThreadId() == static_cast<uint32_t>(pthread_self());
}

bool CXPTaskBase::Start() {
    if (m_thread.load()) {
        xpsyslog(esyslog_warning, kTag, __LINE__, "CXPTaskBase[%p], call_ThreadId[%d], aready started!",
                 static_cast<void*>(this), SelfId());
        return false;
    }
    // A restart counts as started at once, as a first start does: the flag of the last stop would
    // otherwise stand until the new thread clears it, and a release without a stop meanwhile would
    // pass for one made after a stop, deleting the task under its starting thread.
    m_stop.store(0);
    // Open before the thread exists: a call taken now runs once the loop starts.
    SetAccepting(true);
    xpthread_t thread = xpthread_create(&CXPTaskBase::ThreadMain, this, m_priority);
    if (!thread) {
        SetAccepting(false);
        HandOverStopped();
        return false;
    }
    m_thread.store(thread);
    return true;
}

bool CXPTaskBase::Stop() {
    if (!m_thread.load()) {
        xpsyslog(esyslog_warning, kTag, __LINE__, "CXPTaskBase[%p], call_ThreadId[%d] has not started yet!",
                 static_cast<void*>(this), SelfId());
        return false;
    }
    if (OnOwnThread()) {
        // The loop hands over what is left once the current turn has ended.
        m_stop.store(1);
        SetAccepting(false);
        xpsyslog(esyslog_error, kTag, __LINE__, "CXPTaskBase::Stop self!");
        return true;
    }
    // Taking the record first means the loop cannot also reclaim it: this call joins the thread.
    // The stop flag is set before calls are refused, so a loop that sees the refusal ends after its
    // current turn.
    xpthread_t thread = m_thread.exchange(nullptr);
    m_stop.store(1);
    SetAccepting(false);
    if (thread) {
        if (xpthread_terminate(thread, -1) != 0) {
            m_thread.store(thread);
            SetAccepting(true);
            xpsyslog(esyslog_error, kTag, __LINE__, "CXPTaskBase::Stop terminate thread failed!");
            return true;
        }
    }
    // The thread has ended: nothing will run what is still queued for it until a later start.
    HandOverStopped();
    xpsyslog(esyslog_error, kTag, __LINE__, "CXPTaskBase::Stop other thread!");
    return true;
}

bool CXPTaskBase::IsStarted() const {
    return !m_stop.load() && m_thread.load();
}

const xp::strutf8& CXPTaskBase::GetName() const {
    return m_context->name;
}

CXPTaskBase* CXPTaskBase::GetCurrentTask() {
    return static_cast<CXPTaskBase*>(xpthread_getspecific(XPTHREAD_KEY_TASK));
}

unsigned int CXPTaskBase::PushTask(CXPTaskBase* task, const CScopeCall& call) {
    if (!task) {
        xpsyslog(esyslog_error, kTag, __LINE__, "push task illegal argument!");
        return 0;
    }
    return task->Queue(call, 0, etask_mode_once, false);
}

unsigned int CXPTaskBase::PushTask(const CScopeCall& call) {
    return PushTask(GetCurrentTask(), call);
}

unsigned int CXPTaskBase::PushTaskWhileRunning(CXPTaskBase* task, const CScopeCall& call,
                                               std::function<void()> on_stop) {
    if (!task) {
        xpsyslog(esyslog_error, kTag, __LINE__, "push task illegal argument!");
        return 0;
    }
    return task->Queue(call, 0, etask_mode_once, false, &on_stop);
}

bool CXPTaskBase::AcceptsCalls() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_accepting;
}

void CXPTaskBase::SetAccepting(bool accepting) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_accepting = accepting;
}

void CXPTaskBase::HandOverStopped() {
    struct Taken {
        local_context::task_list::Item* item;
        bool cancelled;
    };
    std::vector<Taken> taken;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // A start since the stop runs them on its own thread.
        if (m_accepting) return;
        local_context& ctx = *m_context;
        for (auto* item = ctx.immediate.first(); item;) {
            auto* next = item->next;
            if (item->value.while_running) {
                ctx.immediate.Detach(item);
                const unsigned int id = item->value.id;
                ctx.ids.erase(id);
                taken.push_back({item, ctx.cancelled.erase(id)});
            }
            item = next;
        }
    }
    for (const Taken& t : taken) {
        if (!t.cancelled && t.item->value.on_stop) t.item->value.on_stop();
        delete t.item;
    }
}

unsigned int CXPTaskBase::PushDelayTask(CXPTaskBase* task, const CScopeCall& call, int64_t delay_ms,
                                        etask_mode mode) {
    if (!task) {
        xpsyslog(esyslog_error, kTag, __LINE__, "push delay illegal argument!");
        return 0;
    }
    return task->Queue(call, delay_ms, mode, true);
}

unsigned int CXPTaskBase::PushDelayTask(const CScopeCall& call, int64_t delay_ms, etask_mode mode) {
    return PushDelayTask(GetCurrentTask(), call, delay_ms, mode);
}

bool CXPTaskBase::CancelTask(CXPTaskBase* task, unsigned int id) {
    if (!task || id == 0) {
        xpsyslog(esyslog_error, kTag, __LINE__, "cancel task illegal argument!");
        return false;
    }
    std::lock_guard<std::mutex> guard(task->m_lock);
    task->m_context->cancelled.insert(id);
    return true;
}

bool CXPTaskBase::CancelTask(unsigned int id) {
    return CancelTask(GetCurrentTask(), id);
}

unsigned int CXPTaskBase::Queue(const CScopeCall& call, int64_t delay_ms, etask_mode mode, bool delayed,
                                std::function<void()>* on_stop) {
    if (delay_ms < 0) delay_ms = 0;
    std::lock_guard<std::mutex> guard(m_lock);
    if (on_stop && !m_accepting) return 0;
    local_context& ctx = *m_context;
    if (ctx.ids.size() >= kMaxQueuedIds) {
        xpsyslog(esyslog_error, kTag, __LINE__, "CXPTaskBase[%p], not enough space to place more task!",
                 static_cast<void*>(this));
        return 0;
    }
    task_context entry;
    entry.call = call;
    entry.mode = delayed ? mode : etask_mode_once;
    entry.interval = delayed ? delay_ms : 0;
    entry.due = delayed ? static_cast<int64_t>(xp_gettickcount() + static_cast<uint64_t>(delay_ms)) : 0;
    entry.id = AllocateId(delayed ? &ctx.delayed : &ctx.immediate);
    if (on_stop) {
        entry.while_running = true;
        entry.on_stop = std::move(*on_stop);
    }
    if (delayed) {
        InsertDelayed(entry);
    } else {
        ctx.immediate.Add(entry);
    }
    return entry.id;
}

unsigned int CXPTaskBase::AllocateId(local_context::task_list* list) {
    local_context& ctx = *m_context;
    uint32_t id = static_cast<uint32_t>(ctx.next_id);
    while (ctx.ids.findnode(id)) ++id;
    ctx.next_id = static_cast<int32_t>(id + 1);
    ctx.ids.insert(id, list);
    return id;
}

void CXPTaskBase::InsertDelayed(const task_context& entry) {
    local_context::task_list& list = m_context->delayed;
    // The new entry goes after every entry due no later than it; scanning from the back finds that
    // place at once in the usual case of the latest due time.
    auto* position = list.last();
    while (position && static_cast<uint64_t>(position->value.due) > static_cast<uint64_t>(entry.due)) {
        position = position->prev;
    }
    list.insert(position ? position->next : list.first(), entry);
}

void CXPTaskBase::ApplyCancellations() {
    Garbage garbage;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        local_context& ctx = *m_context;
        if (ctx.cancelled.empty()) return;
        for (auto it = ctx.cancelled.begin(); !it.atEnd(); ++it) {
            unsigned int id = it->key;
            auto* node = ctx.ids.findnode(id);
            if (!node || id == 0) continue;
            local_context::task_list* list = node->value;
            for (auto* item = list->first(); item; item = item->next) {
                if (item->value.id == id) {
                    list->Detach(item);
                    garbage.push_back(item);
                    break;
                }
            }
            ctx.ids.erase(id);
        }
        ctx.cancelled.clear();
    }
    Dispose(garbage);
}

bool CXPTaskBase::Eachloop() {
    const uint64_t now = xp_gettickcount();
    ApplyCancellations();
    bool ran = false;

    local_context::task_list::Item* item = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        local_context& ctx = *m_context;
        if ((item = ctx.immediate.first())) {
            ctx.immediate.Detach(item);
            ctx.ids.erase(item->value.id);
        }
    }
    if (item) {
        item->value.call();
        delete item;
        ran = true;
    }

    item = nullptr;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        local_context& ctx = *m_context;
        auto* first = ctx.delayed.first();
        if (first && now >= static_cast<uint64_t>(first->value.due)) {
            item = first;
            ctx.delayed.Detach(item);
            if (item->value.mode != etask_mode_periodic) ctx.ids.erase(item->value.id);
        }
    }
    if (item) {
        ran = true;
        int result = item->value.call();
        if (item->value.mode != etask_mode_periodic) {
            delete item;
        } else if (result == CScopeCall::kTargetInvalid) {
            xpsyslog(esyslog_error, kTag, __LINE__,
                     "CXPTaskBase[%p], object is not valid anymore for task[%d], just remove it! please call "
                     "CancelTask when object destroyed....",
                     static_cast<void*>(this), static_cast<int>(item->value.id));
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_context->ids.erase(item->value.id);
            }
            delete item;
        } else {
            // Due again one interval after the end of this run; a cancellation posted meanwhile
            // finds the entry at the start of the next turn.
            std::lock_guard<std::mutex> guard(m_lock);
            item->value.due =
                static_cast<int64_t>(xp_gettickcount() + static_cast<uint64_t>(item->value.interval));
            auto* position = m_context->delayed.last();
            while (position &&
                   static_cast<uint64_t>(position->value.due) > static_cast<uint64_t>(item->value.due)) {
                position = position->prev;
            }
            m_context->delayed.Attach(position ? position->next : m_context->delayed.first(), item);
        }
    }
    return ran;
}

int CXPTaskBase::ThreadMain(void* task) {
    static_cast<CXPTaskBase*>(task)->Runloop();
    return 0;
}

void CXPTaskBase::Runloop() {
    // Start stores the thread record just after the thread exists; a Stop may take it first.
    while (!m_thread.load() && xpthread_signaled() == 0) vyx_xp_msleep(m_idleMs ? m_idleMs : 1);
    auto* self = static_cast<xpthread_t>(xpthread_getspecific(XPTHREAD_KEY_SELF));
    if (xpthread_signaled2(self) != 0) return;

    if (xpthread_setspecific_private(XPTHREAD_KEY_TASK, this) != 0 ||
        (!m_context->name.empty() && xpthread_setname(m_context->name.c_str()) != 0)) {
        xpsyslog(esyslog_error, kTag, __LINE__, "CXPTaskBase[%p], thread[%d] stop exceptly!",
                 static_cast<void*>(this), SelfId());
        if (xpthread_t thread = m_thread.exchange(nullptr)) xpthread_terminate(thread, 0);
        SetAccepting(false);
        HandOverStopped();
        return;
    }
    m_threadId.store(static_cast<uint32_t>(pthread_self()), std::memory_order_release);
    m_stop.store(0);
    xpsyslog(esyslog_error, kTag, __LINE__, "CXPTaskBase[%p], local_context[%p], Runloop[%s], ThreadId[%d]",
             static_cast<void*>(this), static_cast<void*>(m_context), m_context->name.c_str(), SelfId());

    OnStart();
    AddRef();
    m_inLoop.store(1);
    while (xpthread_signaled2(self) == 0 && !m_stop.load()) {
        if (!Eachloop()) {
            vyx_xp_msleep(m_idleMs);
            if (GetRefCount() == 1 && !m_stop.load()) Fatal("MUST call CXPTaskBase::Stop before release!!!!");
        }
    }
    OnStop();
    // A stop from this thread leaves the hand-over to the loop; after a stop from another thread
    // this finds calls refused too (the stopping thread hands over again after the join).
    HandOverStopped();
    m_inLoop.store(0);
    // Still holding the record means the loop ended by a stop from this thread: nobody joins it, so
    // the thread ends and frees itself (detached).
    if (xpthread_t thread = m_thread.exchange(nullptr)) xpthread_terminate(thread, 0);
    xpthread_setspecific_private(XPTHREAD_KEY_TASK, nullptr);
    xpsyslog(esyslog_error, kTag, __LINE__, "CXPTaskBase exit runloop !!!");
    CRefCountSafe::Release();
}

CXPTaskBase* XPTaskCreate(const char* name, uint32_t idle_ms, int priority) {
    return new CXPTaskBase(name, idle_ms, priority);
}

}  // namespace korvane::av
