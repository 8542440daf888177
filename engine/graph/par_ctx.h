#pragma once

#include <string>
#include <vector>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/graph/parser_notify.h"
#include "engine/graph/parser_types.h"
#include "engine/os/sys_lock.h"

namespace TE {

class CParser;
class CParserBase;

// The context of one graph: shared header pool, clock, engine event sink, parser-event
// listeners, the node registry and the table of named methods.
class CParCtx {
public:
    using MethodFn = int (*)(void* obj, void* arg, int len);

    CParCtx() = default;
    // Registered nodes that outlive the context forget it.
    ~CParCtx();
    CParCtx(const CParCtx&) = delete;
    CParCtx& operator=(const CParCtx&) = delete;

    // Registers node under a new id (0, 1, 2, ... in joining order) unless it is registered.
    void RegisterParser(CParserBase* node, const char* name);
    // Removes node's record.
    void UnregisterParser(CParserBase* node);
    // Id of a registered node, -1 when absent.
    int FindParserId(CParserBase* node);
    // Number of registered nodes.
    int GetParserCount();
    // Hands the record to every registered node whose name matches the record's node name (at most
    // 260 characters) and whose id matches the record's node id (-1: any), in registration order,
    // under the registry lock. The nodes' results are not collected: 0.
    int SetProperty(CPropertyParam* record);

    // Appends {id, listener}; a null listener is ignored, duplicates are kept.
    void InstallParserEventListener(unsigned id, CParserEventNotify* listener);
    // Empties the listener list (the graph does so at every start and stop).
    void ClearParserEventListeners();
    // Calls every listener of id, in installation order.
    void NotifyParserEvent(unsigned id, SysGenericType_t a, SysGenericType_t b);
    // Number of installed listeners.
    int GetListenerCount() const { return static_cast<int>(m_listeners.size()); }

    // The engine event sink (may be null).
    void SetNotify(CEngineEventSink* sink) { m_pEventSink = sink; }
    CEngineEventSink* GetNotify() const { return m_pEventSink; }
    // Passes an engine event to the sink, when one is set.
    void HandleEngineEvent(unsigned id, unsigned a, unsigned b);

    // Adds a named method; a duplicate name is logged and the first entry kept.
    void add_methods(void* obj, const char* name, MethodFn fn);
    // Index of the method called name: 0, or -1 when absent. The caller holds GetMethodLock().
    int _unsafe_get_methods_id(const char* name, unsigned& id);
    // Calls method id with arg and len: its result, or -1 when id is out of range.
    int call_method_id(unsigned id, void* arg, int len);
    // The lock that guards the method table (recursive).
    CSysLock& GetMethodLock() { return m_oMethodLock; }

    // The graph's shared header pool (unconnected pins draw from it).
    CRefPtr<CDatBufAlloc> m_pBufAlloc;
    // The graph clock: the first renderer carrying the clock flag, set at each start.
    CParser* m_pClock = nullptr;
    // Written by the facade's SetDebugOutputPath; read by nothing.
    std::string m_strDebugOutputPath;

private:
    struct Listener {
        unsigned nId;
        CParserEventNotify* pListener;
    };
    struct Registered {
        char szName[260];
        int nId;
        CParserBase* pNode;
    };
    struct Method {
        const char* pName;
        MethodFn fn;
        void* pObj;
    };

    CEngineEventSink* m_pEventSink = nullptr;
    std::vector<Listener> m_listeners;
    int m_nNextId = 0;
    CSysLock m_oRegistryLock;
    std::vector<Registered> m_registry;
    CSysLock m_oMethodLock;
    std::vector<Method> m_methods;
};

}  // namespace TE
