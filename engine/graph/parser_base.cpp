/*
 * Supplies the behaviour a node gets unless it overrides it. SetCtx and DetachCtx keep the node's
 * link to its context right whichever of the two is destroyed first. Notifications arriving on one
 * side leave through the pins of the other side, by way of the CParserNotify set with
 * SetParserNotify.
 */
#include "engine/graph/parser_base.h"

#include "engine/graph/par_ctx.h"

namespace TE {

namespace {

// Shared by input and output pins: push is the whole list, so index 1 already ends it. A null mode
// is tolerated.
int OfferPushOnly(int index, int* mode) {
    if (index != 0) return QT_S_NO_MORE_ITEM;
    if (mode != nullptr) *mode = STREAM_MODE_PUSH;
    return 0;
}

}  // namespace

CParserBase::CParserBase(const char* name) : m_pName(name) {}

CParserBase::~CParserBase() {
    // Uses m_pRegisteredCtx because m_pCtx may have been set to null since the node registered.
    if (m_pRegisteredCtx != nullptr) m_pRegisteredCtx->UnregisterParser(this);
    disconnect_all();
}

int CParserBase::HandleProperty(CPropertyParam*) {
    return 0;
}

int CParserBase::GetInputStreamMode(int, int index, int* mode) {
    return OfferPushOnly(index, mode);
}

int CParserBase::SetInputStreamMode(int, int mode) {
    return mode == STREAM_MODE_PUSH ? 0 : -1;
}

int CParserBase::GetOutputStreamMode(int, int index, int* mode) {
    return OfferPushOnly(index, mode);
}

int CParserBase::SetOutputStreamMode(int, int mode) {
    return mode == STREAM_MODE_PUSH ? 0 : -1;
}

int CParserBase::GetInputStrmId(int, CParStrmId*) {
    return -1;
}

int CParserBase::SetInputStrmId(int, CParStrmId*) {
    return 0;
}

int CParserBase::GetOutputStrmId(int, CParStrmId*) {
    return -1;
}

int CParserBase::SetOutputStrmId(int, CParStrmId*) {
    return 0;
}

int CParserBase::BeforeStartParser() {
    return 0;
}

int CParserBase::AfterStopParser() {
    return 0;
}

int CParserBase::AfterStartParser() {
    return 0;
}

int CParserBase::BeforeStopParser() {
    return 0;
}

unsigned CParserBase::GetParserFlags() {
    return 0;
}

int CParserBase::SetCtx(CParCtx* ctx) {
    m_pCtx = ctx;
    if (ctx != nullptr) {
        ctx->RegisterParser(this, m_pName);
        // Looked up rather than returned by RegisterParser, so a second SetCtx with the same
        // context yields the first id again.
        m_nId = ctx->FindParserId(this);
        m_pRegisteredCtx = ctx;
    }
    return 0;
}

// Runs while the context walks its registry, so it only clears pointers; unregistering here would
// change the list being walked.
void CParserBase::DetachCtx(CParCtx* ctx) {
    if (m_pRegisteredCtx == ctx) m_pRegisteredCtx = nullptr;
    if (m_pCtx == ctx) m_pCtx = nullptr;
}

const char* CParserBase::GetParserName() {
    return m_pName;
}

int CParserBase::GetParserId() {
    return m_nId;
}

int CParserBase::HandleDownstreamNotify(int, int id, SysGenericType_t a, SysGenericType_t b) {
    int count = 0;
    GetInputCount(&count);
    int result = 0;
    // Without a notifier each pin adds -1, and -1 survives the OR whatever the other pins answer.
    // A node with no inputs returns 0.
    for (int i = 0; i < count; ++i) result |= m_pNotify ? m_pNotify->SendNotifyUpstream(i, id, a, b) : -1;
    return result;
}

int CParserBase::HandleUpstreamNotify(int, int id, SysGenericType_t a, SysGenericType_t b) {
    int count = 0;
    GetOutputCount(&count);
    int result = 0;
    for (int i = 0; i < count; ++i) result |= m_pNotify ? m_pNotify->SendNotifyDownstream(i, id, a, b) : -1;
    return result;
}

int CParserBase::SetParserNotify(CParserNotify* notify) {
    m_pNotify = notify;
    return 0;
}

}  // namespace TE
