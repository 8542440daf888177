/*
 * Wraps one node, links its pins to those of other wrappers and moves buffers over the links.
 * LinkTo agrees on a stream type, then on a mode, then builds the block and header pools that both
 * ends share. Pushed data go from NotifyBuffer to the peer's Receive, which runs the node and
 * sends its outputs on through ProcessPushOutputs. Pulled data start at PullInput, which asks the
 * upstream node for output and recursively feeds its inputs when it needs more. Both paths run on
 * the calling thread, and a gate admits one thread at a time to a node's push loop.
 */
#include "engine/graph/topo_node.h"

#include <pthread.h>

#include <algorithm>

#include "engine/buffer/dat_buf.h"
#include "engine/buffer/par_strm_type.h"
#include "engine/graph/par_ctx.h"
#include "engine/os/zoft_log.h"

namespace TE {

namespace {

// Floor for a link's headers: a link with 1 block still gets 2 headers, one with 5 blocks gets 5.
constexpr int kLinkHeaders = 2;

// The node supplies the count, and loops use it to index arrays of MAX_PINS records, so it must
// stay within them.
int ClampPins(int n) {
    return std::clamp(n, 0, MAX_PINS);
}

// Takes one block from a pool's free stack, with one reference for the caller.
template <class T>
CRefPtr<T> TakeBlk(CRefBlkAllocRef* pool) {
    // Attach takes over the reference GetBlk hands out. A null pool or a failing GetBlk yields a
    // null pointer, and T must be the block type this pool holds.
    CRefPtr<T> result;
    CRefBlk* blk = nullptr;
    if (pool != nullptr && pool->GetBlk(&blk) == 0 && blk != nullptr) result.Attach(static_cast<T*>(blk));
    return result;
}

CRefPtr<CDatBlkAlloc> NewBlkAlloc(int size, int count) {
    CRefPtr<CDatBlkAlloc> pool = MakeRefObj<CDatBlkAlloc>();
    if (pool->Init(size, count) != 0) return {};
    return pool;
}

CRefPtr<CDatBufAlloc> NewBufAlloc(int count) {
    CRefPtr<CDatBufAlloc> pool = MakeRefObj<CDatBufAlloc>();
    if (pool->Init(count) != 0) return {};
    return pool;
}

// Turns a null node or a null name into an empty string, because the result is printed with %s.
const char* NameOf(CParser* parser) {
    const char* name = parser ? parser->GetParserName() : nullptr;
    return name ? name : "";
}

}  // namespace

// The count starts at 0, so a waiter sleeps until a Leave posts.
CPushGate::CPushGate() {
    sem_init(&m_oHandOver, 0, 0);
}

CPushGate::~CPushGate() {
    sem_destroy(&m_oHandOver);
}

// Admits one thread at a time and lets the owner enter again. The nested case arises when a push
// chain comes back to the same node; waiting there would block the thread on itself.
void CPushGate::Enter() {
    const auto self = static_cast<uintptr_t>(pthread_self());
    // A relaxed read is enough: a thread can find its own id here only if it stored it and has not
    // left yet.
    if (m_nOwner.load(std::memory_order_relaxed) == self) {
        ++m_nDepth;
        return;
    }
    // The counter includes waiters. If A is inside (1) and B arrives, B reads 1, raises it to 2
    // and waits. The wait is repeated because a signal can interrupt it.
    if (m_nUsers.fetch_add(1, std::memory_order_acquire) != 0) {
        // Another thread is inside: its Leave posts once for this thread.
        while (sem_wait(&m_oHandOver) != 0) {
        }
    }
    // Owner and depth are written only after admission; the depth can be a plain integer because
    // only the owner touches it.
    m_nOwner.store(self, std::memory_order_relaxed);
    m_nDepth = 1;
}

void CPushGate::Leave() {
    if (--m_nDepth != 0) return;
    // The owner is cleared before the count drops. Once the count drops another thread may enter
    // and store its id, which a later clear would erase.
    m_nOwner.store(0, std::memory_order_relaxed);
    // An old value of 1 means nobody waits. With one waiter the old value is 2, so one post wakes
    // it and the remaining 1 stands for that thread.
    if (m_nUsers.fetch_sub(1, std::memory_order_release) != 1) sem_post(&m_oHandOver);
}

// Binds the node and samples its flags and pin counts once. The node's context stays null until
// SetCtx is called.
int CTopoNode::SetParser(CParser* parser) {
    m_pParser = parser;
    if (parser == nullptr) return -1;
    parser->SetCtx(nullptr);
    m_bSelfPush = (parser->GetParserFlags() & PARSER_FLAG_SELF_PUSH) != 0;
    m_bPassBlock = (parser->GetParserFlags() & PARSER_FLAG_PASS_BLOCK) != 0;
    parser->SetParserNotify(this);
    // Preset to 0, so a node that leaves a count unwritten ends up with no pins on that side.
    int outs = 0;
    int ins = 0;
    parser->GetOutputCount(&outs);
    parser->GetInputCount(&ins);
    m_nOutCnt = ClampPins(outs);
    m_nInCnt = ClampPins(ins);
    return 0;
}

void CTopoNode::SetCtx(CParCtx* ctx) {
    m_pCtx = ctx;
    if (m_pParser != nullptr) m_pParser->SetCtx(ctx);
}

// Follows a node whose number of outputs changes after SetParser; input counts are not refreshed.
void CTopoNode::RefreshOutputCount() {
    if (m_pParser == nullptr) return;
    int outs = 0;
    m_pParser->GetOutputCount(&outs);
    const int count = ClampPins(outs);
    if (m_nOutCnt.load(std::memory_order_relaxed) != count) m_nOutCnt.store(count, std::memory_order_relaxed);
}

// An out-of-range pin reads as 0, the same as a pin with no agreed mode.
int CTopoNode::GetOutputMode(int pin) const {
    return (pin >= 0 && pin < MAX_PINS) ? m_out[pin].nMode : 0;
}

int CTopoNode::GetInputMode(int pin) const {
    return (pin >= 0 && pin < MAX_PINS) ? m_in[pin].nMode : 0;
}

// The pointer is borrowed: the pin record keeps the pool's reference and drops it on DelLink. It
// is null while the pin has no pool.
CDatBlkAlloc* CTopoNode::GetOutputBlkAlloc(int pin) const {
    return (pin >= 0 && pin < MAX_PINS) ? m_out[pin].pBlkAlloc.Get() : nullptr;
}

CDatBlkAlloc* CTopoNode::GetInputBlkAlloc(int pin) const {
    return (pin >= 0 && pin < MAX_PINS) ? m_in[pin].pBlkAlloc.Get() : nullptr;
}

int CTopoNode::LinkTo(int outPin, CTopoNode* to, int inPin, CParStrmType* type, int mode) {
    if (m_pParser == nullptr) return -1;
    if (outPin < 0 || inPin < 0 || to == nullptr || outPin >= m_nOutCnt || inPin >= to->m_nInCnt)
        return QT_E_INVALID_ARG;

    int rc = -1;
    if (to->m_pParser != nullptr) {
        // Both records are filled before negotiation, so that a node asked for its type can
        // already query its peer through GetDownstreamParserStreamType.
        m_out[outPin].pPeer = to;
        m_out[outPin].nPeerPin = inPin;
        to->m_in[inPin].pPeer = this;
        to->m_in[inPin].nPeerPin = outPin;

        CRefPtr<CParStrmType> agreed;
        // Pools come last, so the nodes state their buffer needs with type and mode already
        // settled.
        rc = NegotiateType(outPin, to, inPin, type, agreed);
        if (rc == 0) rc = NegotiateMode(outPin, to, inPin, mode);
        if (rc == 0) rc = MakeLinkPools(outPin, to, inPin);
        if (rc == 0) {
            ZoftLogPrintf(
                2, __FILE__, __LINE__, "[INFO] TopoNode: LINK [%s[%d](%d) ==> %s[%d](%d), type=%s]\n",
                NameOf(m_pParser), m_pParser->GetParserId(), outPin, NameOf(to->m_pParser),
                to->m_pParser->GetParserId(), inPin, agreed ? agreed->ToString().c_str() : "[null]");
            return 0;
        }
    }

    // Also undoes a half-made link, such as one with an agreed type but no common mode.
    DelLink(outPin, to, inPin);
    CParser* peer = to->m_pParser;
    ZoftLogPrintf(2, __FILE__, __LINE__, "[Error]Link Faild, TopoNode: LINK [%s[%d](%d) ==> %s[%d](%d)]\n",
                  NameOf(m_pParser), m_pParser->GetParserId(), outPin, NameOf(peer),
                  peer ? peer->GetParserId() : -1, inPin);
    return rc;
}

// A refused proposal is not an error; the search goes on with the nodes' own lists. The upstream
// node is asked first for each candidate, and the first type both accept wins.
int CTopoNode::NegotiateType(int outPin, CTopoNode* to, int inPin, CParStrmType* type,
                             CRefPtr<CParStrmType>& agreed) {
    CParser* a = m_pParser;
    CParser* b = to->m_pParser;
    if (type != nullptr && a->SetOutputType(outPin, type) == 0 && b->SetInputType(inPin, type) == 0) {
        agreed = type;
        return 0;
    }
    // Candidates from the upstream node's list first, then from the downstream node's.
    for (int side = 0; side < 2; ++side) {
        for (int index = 0;; ++index) {
            CParStrmType* raw = nullptr;
            const int rc =
                side == 0 ? a->GetOutputType(outPin, index, &raw) : b->GetInputType(inPin, index, &raw);
            CRefPtr<CParStrmType> candidate;
            // Attached before rc is looked at, so a returned reference is released on every path.
            candidate.Attach(raw);
            if (rc != 0) break;
            if (a->SetOutputType(outPin, candidate) == 0 && b->SetInputType(inPin, candidate) == 0) {
                agreed = candidate;
                return 0;
            }
        }
    }
    // The upstream node may have accepted a type that its peer then refused; null withdraws it
    // from both.
    a->SetOutputType(outPin, nullptr);
    b->SetInputType(inPin, nullptr);
    return -1;
}

// Asks the downstream node first and records a mode at each end only after that end accepts. When
// upstream refuses, the downstream end keeps the mode until the next try or the final reset in
// NegotiateMode.
int CTopoNode::TryMode(int outPin, CTopoNode* to, int inPin, int mode) {
    to->m_in[inPin].nMode = 0;
    if (to->m_pParser->SetInputStreamMode(inPin, mode) != 0) return -1;
    to->m_in[inPin].nMode = mode;
    m_out[outPin].nMode = 0;
    if (m_pParser->SetOutputStreamMode(outPin, mode) != 0) return -1;
    m_out[outPin].nMode = mode;
    return 0;
}

int CTopoNode::NegotiateMode(int outPin, CTopoNode* to, int inPin, int mode) {
    CParser* a = m_pParser;
    CParser* b = to->m_pParser;
    to->m_in[inPin].nMode = 0;
    m_out[outPin].nMode = 0;
    if (mode != 0 && TryMode(outPin, to, inPin, mode) == 0) return 0;

    // The downstream node's modes (while it answers 0), then the upstream node's and the
    // downstream node's again (while they answer 0 or 1). Mode 0 is no mode and never tried.
    for (int k = 0;; ++k) {
        int m = 0;
        if (b->GetInputStreamMode(inPin, k, &m) != 0 || m == 0) break;
        if (TryMode(outPin, to, inPin, m) == 0) return 0;
    }
    // This pass skips a mode of 0 where the first loop stops at it, so later entries in the
    // downstream list get their chance. A node has to end its list with a code other than 0 and 1,
    // or the loop would not finish.
    for (int side = 0; side < 2; ++side) {
        for (int k = 0;; ++k) {
            int m = 0;
            const int rc =
                side == 0 ? a->GetOutputStreamMode(outPin, k, &m) : b->GetInputStreamMode(inPin, k, &m);
            if (rc != 0 && rc != 1) break;
            if (m != 0 && TryMode(outPin, to, inPin, m) == 0) return 0;
        }
    }
    // Clears what a half-successful TryMode left in the nodes and in the records.
    b->SetInputStreamMode(inPin, 0);
    a->SetOutputStreamMode(outPin, 0);
    to->m_in[inPin].nMode = 0;
    m_out[outPin].nMode = 0;
    return -1;
}

// Sizes the shared pools by the larger demand on each measure: an output asking for 1 block of
// 3840 and an input asking for 3 of 1920 get 3 blocks of 3840 and 3 headers.
int CTopoNode::MakeLinkPools(int outPin, CTopoNode* to, int inPin) {
    if (m_pCtx == nullptr) return -1;
    ParBufReq_t outReq{};
    ParBufReq_t inReq{};
    const int rcOut = m_pParser->GetOutputBufReq(outPin, &outReq);
    const int rcIn = to->m_pParser->GetInputBufReq(inPin, &inReq);
    // The codes are merged with OR, so the result is nonzero if either side failed but need not
    // equal either code when both did.
    if (rcOut != 0 || rcIn != 0) return rcOut | rcIn;

    const int count = std::max(outReq.nCount, inReq.nCount);
    CRefPtr<CDatBlkAlloc> blkAlloc = NewBlkAlloc(std::max(outReq.nSize, inReq.nSize), count);
    // Every buffer in flight on the link holds a header as well as a block: as many headers as
    // blocks, so that a link asked for several buffers does not grow its headers on the data path.
    CRefPtr<CDatBufAlloc> bufAlloc = NewBufAlloc(std::max(kLinkHeaders, count));
    if (!blkAlloc || !bufAlloc) {
        // Both ends are cleared together, so neither keeps a pool the other lacks.
        m_out[outPin].pBlkAlloc = nullptr;
        m_out[outPin].pBufAlloc = nullptr;
        to->m_in[inPin].pBlkAlloc = nullptr;
        to->m_in[inPin].pBufAlloc = nullptr;
        return QT_E_OUT_OF_MEMORY;
    }
    m_out[outPin].pBlkAlloc = blkAlloc;
    m_out[outPin].pBufAlloc = bufAlloc;
    to->m_in[inPin].pBlkAlloc = blkAlloc;
    to->m_in[inPin].pBufAlloc = bufAlloc;
    return 0;
}

// Each end is checked and reset on its own, which lets LinkTo use this after any failed step.
// Clearing the record also drops its references to the pools.
void CTopoNode::DelLink(int outPin, CTopoNode* to, int inPin) {
    if (to != nullptr && inPin >= 0 && inPin < MAX_PINS) {
        PinRecord& in = to->m_in[inPin];
        if (to->m_pParser != nullptr) {
            to->m_pParser->SetInputType(inPin, nullptr);
            in.nMode = 0;
            to->m_pParser->SetInputStreamMode(inPin, 0);
        }
        in = PinRecord{};
    }
    if (outPin >= 0 && outPin < MAX_PINS) {
        PinRecord& out = m_out[outPin];
        if (m_pParser != nullptr) {
            m_pParser->SetOutputType(outPin, nullptr);
            out.nMode = 0;
            m_pParser->SetOutputStreamMode(outPin, 0);
        }
        out = PinRecord{};
    }
}

int CTopoNode::UnlinkAllOutputs() {
    // Covers all MAX_PINS records rather than m_nOutCnt, so a link on a pin that
    // RefreshOutputCount has since cut off is still undone.
    for (int i = 0; i < MAX_PINS; ++i) {
        if (m_out[i].pPeer != nullptr) DelLink(i, m_out[i].pPeer, m_out[i].nPeerPin);
    }
    return 0;
}

int CTopoNode::GetDownStreamCnt() {
    return m_nOutCnt;
}

// An unconnected pin gives 0 with a null peer, so callers must check the pointer as well as the
// code.
int CTopoNode::GetDownStream(int index, CTopoNode** out) {
    if (index < 0 || index >= m_nOutCnt || out == nullptr) return -1;
    *out = m_out[index].pPeer;
    return 0;
}

bool CTopoNode::IsSrc() {
    return m_pParser != nullptr && (m_pParser->GetParserFlags() & PARSER_FLAG_SRC) != 0;
}

bool CTopoNode::IsRnd() {
    return m_pParser != nullptr && (m_pParser->GetParserFlags() & PARSER_FLAG_RND) != 0;
}

// Gives pins without a peer the shared header pool and a one-block pool of their own.
// ProcessPushOutputs returns -1 at an output lacking a pool, even an unlinked one, which would
// keep later outputs from being served. Pools already present are kept, so a restart does not
// allocate them again.
void CTopoNode::StubUnconnectedPins() {
    for (int i = 0; i < m_nOutCnt; ++i) {
        PinRecord& rec = m_out[i];
        if (rec.pPeer != nullptr) continue;
        if (!rec.pBufAlloc) rec.pBufAlloc = m_pCtx->m_pBufAlloc;
        ParBufReq_t req{};
        if (!rec.pBlkAlloc && m_pParser->GetOutputBufReq(i, &req) == 0) {
            rec.pBlkAlloc = NewBlkAlloc(req.nSize, 1);
            ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] TopoNode: Stub Unconnected Output [%s] [%d]\n",
                          NameOf(m_pParser), i);
        }
    }
    for (int i = 0; i < m_nInCnt; ++i) {
        PinRecord& rec = m_in[i];
        if (rec.pPeer != nullptr) continue;
        if (!rec.pBufAlloc) rec.pBufAlloc = m_pCtx->m_pBufAlloc;
        ParBufReq_t req{};
        if (!rec.pBlkAlloc && m_pParser->GetInputBufReq(i, &req) == 0) {
            rec.pBlkAlloc = NewBlkAlloc(req.nSize, 1);
            ZoftLogPrintf(2, __FILE__, __LINE__, "[INFO] TopoNode: Stub Unconnected Input [%s] [%d]\n",
                          NameOf(m_pParser), i);
        }
    }
}

int CTopoNode::Start() {
    if (m_pParser == nullptr) return -1;
    // Runs before StartParser because a node with its own thread may ask for buffers as soon as it
    // starts.
    if (m_pCtx != nullptr) StubUnconnectedPins();
    return m_pParser->StartParser();
}

int CTopoNode::Stop() {
    return m_pParser ? m_pParser->StopParser() : -1;
}

int CTopoNode::BeforeStart() {
    return m_pParser ? m_pParser->BeforeStartParser() : -1;
}

int CTopoNode::AfterStop() {
    return m_pParser ? m_pParser->AfterStopParser() : -1;
}

int CTopoNode::AfterStart() {
    return m_pParser ? m_pParser->AfterStartParser() : -1;
}

int CTopoNode::BeforeStop() {
    return m_pParser ? m_pParser->BeforeStopParser() : -1;
}

int CTopoNode::AllowStreaming(bool allow) {
    m_bStreaming = allow;
    return 0;
}

int CTopoNode::NewBuffer(const PinRecord& rec, bool headerOnly, CDatBuf** out) {
    // A node that passes its input's block on would drop a block taken here straight away: it gets
    // the header alone (offset and length 0, as the pool hands headers out) and takes a block with
    // AttachOutputBlock where it writes bytes of its own.
    if (!rec.pBlkAlloc) return -1;
    CRefPtr<CDatBuf> header = TakeBlk<CDatBuf>(rec.pBufAlloc.Free());
    if (!header) return -1;
    if (!headerOnly) {
        CRefPtr<CDatBlk> block = TakeBlk<CDatBlk>(rec.pBlkAlloc.Free());
        // Returning here releases the header as well, so no half-filled buffer gets out.
        if (!block) return -1;
        header->m_nOffset = 0;
        header->m_nLength = block->m_nSize;
        header->m_pBlk = block;
    }
    *out = header.Detach();
    return 0;
}

int CTopoNode::AttachOutputBlock(int outPin, CDatBuf* buf) {
    if (buf == nullptr || outPin < 0 || outPin >= m_nOutCnt) return -1;
    // A buffer that already has a block keeps it, with its offset and length, so a repeated call
    // takes nothing from the pool.
    if (buf->m_pBlk) return 0;
    CRefPtr<CDatBlk> block = TakeBlk<CDatBlk>(m_out[outPin].pBlkAlloc.Free());
    if (!block) return -1;
    buf->m_nOffset = 0;
    buf->m_nLength = block->m_nSize;
    buf->m_pBlk = block;
    return 0;
}

int CTopoNode::GetOutputBuffer(int outPin, CDatBuf** out) {
    if (out == nullptr) return QT_E_POINTER;
    *out = nullptr;
    if (outPin < 0 || outPin >= m_nOutCnt) return QT_E_INVALID_ARG;
    return NewBuffer(m_out[outPin], m_bPassBlock, out);
}

int CTopoNode::GetInputBuffer(int inPin, CDatBuf** out) {
    if (out == nullptr) return QT_E_POINTER;
    *out = nullptr;
    if (inPin < 0 || inPin >= m_nInCnt) return QT_E_INVALID_ARG;
    // In a pull the upstream node fills this buffer, so whether a header is enough depends on the
    // peer, not on this node.
    return NewBuffer(m_in[inPin], PeerPassesBlock(m_in[inPin]), out);
}

int CTopoNode::NotifyBuffer(int outPin, CDatBuf* buf) {
    if (outPin < 0 || outPin >= m_nOutCnt) return -1;
    const PinRecord& rec = m_out[outPin];
    // An unlinked output drops the buffer and reports 0, so a source can run with nothing
    // attached.
    return rec.pPeer ? rec.pPeer->Receive(rec.nPeerPin, buf) : 0;
}

int CTopoNode::Receive(int inPin, CDatBuf* buf) {
    if (m_pParser == nullptr) return -1;
    const int rc = m_pParser->ProcessInput(inPin, buf);
    // Negative codes become -1; positive ones count as success.
    if (rc < 0) return -1;
    // A self-pushing node sends its output through NotifyBuffer in its own time, so input does not
    // trigger the push loop.
    if (rc == PARSER_INPUT_NO_PUSH || m_bSelfPush) return 0;
    return ProcessPushOutputs();
}

int CTopoNode::ProcessPushOutputs() {
    // A scope object, so the gate is left on each of the returns below.
    struct Inside {
        CPushGate& gate;
        explicit Inside(CPushGate& g) : gate(g) { gate.Enter(); }
        ~Inside() { gate.Leave(); }
        Inside(const Inside&) = delete;
        Inside& operator=(const Inside&) = delete;
    } inside(m_oPushGate);
    int result = 0;
    for (int i = 0; i < m_nOutCnt; ++i) {
        const PinRecord& rec = m_out[i];
        if (!rec.pBlkAlloc || !rec.pBufAlloc) return -1;
        // Pull outputs are left alone here; the downstream node fetches them with PullInput.
        if (rec.nMode != STREAM_MODE_PUSH) continue;
        int rc = 0;
        // Each round uses a fresh buffer, and QT_S_MORE_ITEMS asks for another: answers of more,
        // more, 0 send three buffers on. An empty pool ends this output's loop without changing
        // the result.
        do {
            CDatBuf* raw = nullptr;
            if (NewBuffer(rec, m_bPassBlock, &raw) != 0) break;
            CRefPtr<CDatBuf> header;
            header.Attach(raw);
            rc = m_pParser->ProcessOutput(i, header);
            if (rc >= 0 && rc != QT_S_NEED_INPUT) {
                // The peer handles the buffer, and whatever it pushes further, before this node is
                // asked for its next one.
                if (rec.pPeer != nullptr) result |= rec.pPeer->Receive(rec.nPeerPin, header);
            } else {
                // Nothing is sent on here, and the code replaces whatever earlier outputs had left
                // in result.
                result = rc;
            }
        } while (rc == QT_S_MORE_ITEMS);
    }
    return result;
}

// Fills buf from the upstream node. With process false the caller just wants the data, as a device
// callback does; the recursive calls pass true so that the pulling node also consumes what it got.
int CTopoNode::PullInput(int inPin, CDatBuf* buf, bool process) {
    if (m_pParser == nullptr || inPin < 0 || inPin >= m_nInCnt || buf == nullptr) return -1;
    const PinRecord& in = m_in[inPin];
    CTopoNode* up = in.pPeer;
    // Both ends must be in pull mode, and this also rejects an unlinked pin.
    if (in.nMode != STREAM_MODE_PULL || up == nullptr || up->m_pParser == nullptr) return -1;
    const int upPin = in.nPeerPin;
    if (upPin < 0 || upPin >= up->m_nOutCnt) return -1;
    const PinRecord& upOut = up->m_out[upPin];
    if (!upOut.pBlkAlloc || !upOut.pBufAlloc || upOut.nMode != STREAM_MODE_PULL) return -1;

    int rc = up->m_pParser->ProcessOutput(upPin, buf);
    // While the upstream node wants input, one buffer is pulled into each of its inputs and it is
    // asked again. Answers of QT_S_NEED_INPUT, then 0, cost one such round.
    while (rc == QT_S_NEED_INPUT) {
        int result = 0;
        for (int j = 0; j < up->m_nInCnt; ++j) {
            CDatBuf* raw = nullptr;
            if (NewBuffer(up->m_in[j], PeerPassesBlock(up->m_in[j]), &raw) != 0) return -1;
            CRefPtr<CDatBuf> fresh;
            fresh.Attach(raw);
            // Copied before the pull, so nodes further up see the properties of the original
            // request.
            buf->CopyPropertiesTo(fresh);
            result |= up->PullInput(j, fresh, true);
            // Any nonzero code ends the whole pull, leaving the remaining inputs unfed.
            if (result != 0) return result;
        }
        rc = up->m_pParser->ProcessOutput(upPin, buf);
    }
    if (rc < 0) return -1;
    if (!process) return 0;
    const int in_rc = m_pParser->ProcessInput(inPin, buf);
    if (in_rc < 0) return -1;
    if (in_rc == PARSER_INPUT_NO_PUSH) return 0;
    // A node fed by pull may also have push outputs; they are served here, while its pull output
    // is read by the caller's loop.
    return ProcessPushOutputs();
}

// Goes one hop only: the neighbour's handler gets its own pin number, and passing the notice
// further is up to that node.
int CTopoNode::SendNotifyUpstream(int inPin, int id, SysGenericType_t a, SysGenericType_t b) {
    if (inPin < 0 || inPin >= m_nInCnt) return QT_E_INVALID_ARG;
    const PinRecord& rec = m_in[inPin];
    if (rec.pPeer == nullptr || rec.pPeer->m_pParser == nullptr) return -1;
    return rec.pPeer->m_pParser->HandleDownstreamNotify(rec.nPeerPin, id, a, b);
}

int CTopoNode::SendNotifyDownstream(int outPin, int id, SysGenericType_t a, SysGenericType_t b) {
    if (outPin < 0 || outPin >= m_nOutCnt) return QT_E_INVALID_ARG;
    const PinRecord& rec = m_out[outPin];
    if (rec.pPeer == nullptr || rec.pPeer->m_pParser == nullptr) return -1;
    return rec.pPeer->m_pParser->HandleUpstreamNotify(rec.nPeerPin, id, a, b);
}

int CTopoNode::GetDownstreamParserStreamType(int outPin, int index, CParStrmType** out) {
    // Refreshed first, so a node can ask about an output it has just added.
    RefreshOutputCount();
    if (outPin < 0 || outPin >= m_nOutCnt) return QT_S_NO_MORE_ITEM;
    const PinRecord& rec = m_out[outPin];
    // An unlinked pin looks like an empty list, which ends the caller's enumeration in the
    // ordinary way.
    if (rec.pPeer == nullptr || rec.pPeer->m_pParser == nullptr) return QT_S_NO_MORE_ITEM;
    return rec.pPeer->m_pParser->GetInputType(rec.nPeerPin, index, out);
}

}  // namespace TE
