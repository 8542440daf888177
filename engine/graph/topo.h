#pragma once

#include <memory>
#include <vector>

#include "engine/graph/par_ctx.h"
#include "engine/graph/topo_node.h"
#include "engine/os/sys_lock.h"

namespace TE {

// The engine's stream graph: wraps nodes, links their pins and starts and stops them in an
// order derived from the sources. The graph owns the wrappers, not the nodes.
class CTopo {
public:
    CTopo() = default;
    virtual ~CTopo() = default;
    CTopo(const CTopo&) = delete;
    CTopo& operator=(const CTopo&) = delete;

    // Wraps parser and registers it in the context: the wrapper, or null for a null node.
    virtual CTopoNode* AddParser(CParser* parser);
    // Links output 0 of from to input 0 of to.
    virtual int Link(CTopoNode* from, CTopoNode* to, CParStrmType* type, int mode);
    // Links output outPin of from to input inPin of to; type and mode are proposals (null, 0: none).
    virtual int Link(CTopoNode* from, int outPin, CTopoNode* to, int inPin, CParStrmType* type, int mode);
    // Uninit, then a fresh shared header pool; 0.
    virtual int Init();
    // Unlinks and deletes every wrapper and drops the shared header pool; 0.
    virtual int Uninit();
    // Starts every node downstream-first, unwinding on failure: 0 or the failing node's code.
    virtual int Start();
    // Stops every node upstream-first; 0, or 0x80000005 when a node complained.
    virtual int Stop();
    // Stores the engine event sink in the context; 0.
    virtual int SetNotify(CEngineEventSink* sink);

    CParCtx& GetCtx() { return m_oCtx; }
    bool IsStarted() const { return m_bStarted; }
    CSysLock& GetTopoLock() { return m_oTopoLock; }

protected:
    // Adds node and everything downstream of it to list, once each: downstream nodes before
    // node when append is true, after it when false.
    void ResolvePath(std::vector<CTopoNode*>& list, CTopoNode* node, bool append);

    std::vector<std::unique_ptr<CTopoNode>> m_allNodes;
    std::vector<CTopoNode*> m_srcNodes;
    std::vector<CTopoNode*> m_rndNodes;
    CParCtx m_oCtx;
    bool m_bStarted = false;
    CSysLock m_oTopoLock;
};

}  // namespace TE
