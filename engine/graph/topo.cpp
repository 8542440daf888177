/*
 * Builds the node graph and runs it in phases. Init comes before AddParser, because it drops every
 * wrapper added earlier; links are made between the wrappers AddParser returns. Start and Stop
 * walk from the sources, so a node that no source reaches gets none of the hooks. Each phase
 * finishes for the whole list before the next begins.
 */
#include "engine/graph/topo.h"

#include <algorithm>

#include "engine/buffer/dat_buf.h"
#include "engine/os/zoft_log.h"

namespace TE {

namespace {

constexpr int kSharedHeaders = 2;

bool Contains(const std::vector<CTopoNode*>& list, CTopoNode* node) {
    return std::find(list.begin(), list.end(), node) != list.end();
}

}  // namespace

CTopoNode* CTopo::AddParser(CParser* parser) {
    if (parser == nullptr) return nullptr;
    auto wrapper = std::make_unique<CTopoNode>();
    wrapper->SetParser(parser);
    // Has to follow SetParser, which hands the node a null context.
    wrapper->SetCtx(&m_oCtx);
    CTopoNode* node = wrapper.get();
    m_allNodes.push_back(std::move(wrapper));
    if (node->IsSrc()) m_srcNodes.push_back(node);
    if (node->IsRnd()) m_rndNodes.push_back(node);
    return node;
}

int CTopo::Link(CTopoNode* from, CTopoNode* to, CParStrmType* type, int mode) {
    return Link(from, 0, to, 0, type, mode);
}

int CTopo::Link(CTopoNode* from, int outPin, CTopoNode* to, int inPin, CParStrmType* type, int mode) {
    if (from == nullptr) return QT_E_POINTER;
    return from->LinkTo(outPin, to, inPin, type, mode);
}

int CTopo::Init() {
    Uninit();
    CRefPtr<CDatBufAlloc> pool = MakeRefObj<CDatBufAlloc>();
    pool->Init(kSharedHeaders);
    m_oCtx.m_pBufAlloc = pool;
    m_oCtx.m_pClock = nullptr;
    m_bStarted = false;
    return 0;
}

int CTopo::Uninit() {
    m_srcNodes.clear();
    m_rndNodes.clear();
    // Unlinking writes to the peer's wrapper and calls its node, so it is finished for all
    // wrappers before the first is deleted.
    for (auto& node : m_allNodes) node->UnlinkAllOutputs();
    {
        CSysAutoLock guard(&m_oTopoLock);
        m_allNodes.clear();
    }
    m_oCtx.m_pBufAlloc = nullptr;
    return 0;
}

// Depth-first, a node entering the list after its peers; links must therefore form no cycle. With
// A linked to B and C, and both linked to D, append gives D, B, C, A and prepending gives A, C, B,
// D.
void CTopo::ResolvePath(std::vector<CTopoNode*>& list, CTopoNode* node, bool append) {
    for (int i = 0; i < node->GetDownStreamCnt(); ++i) {
        CTopoNode* peer = nullptr;
        if (node->GetDownStream(i, &peer) == 0 && peer != nullptr && !Contains(list, peer))
            ResolvePath(list, peer, append);
    }
    if (Contains(list, node)) return;
    if (append)
        list.push_back(node);
    else
        list.insert(list.begin(), node);
}

int CTopo::Start() {
    CSysAutoLock guard(&m_oTopoLock);
    // Returns at once unless the graph is running, so Start on a running graph restarts it.
    Stop();

    std::vector<CTopoNode*> list;
    for (CTopoNode* src : m_srcNodes) ResolvePath(list, src, true);

    m_oCtx.ClearParserEventListeners();
    m_oCtx.m_pClock = nullptr;
    // The first renderer added with the clock flag wins; without one the clock stays null.
    for (CTopoNode* rnd : m_rndNodes) {
        if (rnd->GetParser() && (rnd->GetParser()->GetParserFlags() & PARSER_FLAG_CLOCK) != 0) {
            m_oCtx.m_pClock = rnd->GetParser();
            break;
        }
    }

    for (size_t i = 0; i < list.size(); ++i) {
        const int rc = list[i]->BeforeStart();
        if (rc != 0) {
            // The failing node gets no AfterStop: if the node at index 2 fails, only 0 and 1 are
            // undone.
            for (size_t k = 0; k < i; ++k) list[k]->AfterStop();
            m_oCtx.ClearParserEventListeners();
            return rc;
        }
    }
    for (size_t i = 0; i < list.size(); ++i) {
        const int rc = list[i]->Start();
        if (rc != 0) {
            // Stop goes only to nodes that started, AfterStop to all, since all passed
            // BeforeStart.
            for (size_t k = 0; k < i; ++k) list[k]->Stop();
            for (CTopoNode* node : list) node->AfterStop();
            m_oCtx.ClearParserEventListeners();
            return rc;
        }
    }
    for (CTopoNode* node : list) node->AllowStreaming(true);
    for (size_t i = 0; i < list.size(); ++i) {
        const int rc = list[i]->AfterStart();
        if (rc != 0) {
            for (size_t k = 0; k < i; ++k) list[k]->BeforeStop();
            for (CTopoNode* node : list) node->AllowStreaming(false);
            for (CTopoNode* node : list) node->Stop();
            for (CTopoNode* node : list) node->AfterStop();
            m_oCtx.ClearParserEventListeners();
            return rc;
        }
    }
    m_bStarted = true;
    return 0;
}

int CTopo::Stop() {
    ZoftLogPrintf(2, __FILE__, __LINE__, "Begin CTopo::Stop\n");
    if (!m_bStarted) return 0;

    std::vector<CTopoNode*> list;
    for (CTopoNode* src : m_srcNodes) ResolvePath(list, src, false);
    ZoftLogPrintf(2, __FILE__, __LINE__, "After ResolvePath\n");

    bool failed = false;
    // The non-short-circuit |= keeps every node's hook running after an earlier one has failed.
    for (CTopoNode* node : list) failed |= node->BeforeStop() != 0;
    for (CTopoNode* node : list) failed |= node->AllowStreaming(false) != 0;
    for (CTopoNode* node : list) failed |= node->Stop() != 0;
    for (CTopoNode* node : list) failed |= node->AfterStop() != 0;

    m_bStarted = false;
    m_oCtx.ClearParserEventListeners();
    return failed ? QT_E_STOP_ENGINE : 0;
}

int CTopo::SetNotify(CEngineEventSink* sink) {
    m_oCtx.SetNotify(sink);
    return 0;
}

}  // namespace TE
