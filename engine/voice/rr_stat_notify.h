#pragma once

#include "engine/fec/fec_dec_parser.h"
#include "engine/graph/parser_notify.h"

namespace TE {

// The listener through which the demultiplexer (sender left, 3002) and the jitter buffers
// (buffer report, 3004) reach the graph's statistics handler. Empty until the graph links.
class CRRStatNotify : public CParserEventNotify {
public:
    void Set(void* context, RRStatProc handler) {
        m_pContext = context;
        m_fnHandler = handler;
    }
    void Clear() { Set(nullptr, nullptr); }
    bool IsSet() const { return m_pContext != nullptr && m_fnHandler != nullptr; }
    // Passes the event to the handler when both context and handler are set.
    void NotifyParserEvent(unsigned id, SysGenericType_t a, SysGenericType_t b) override {
        if (IsSet()) m_fnHandler(m_pContext, id, a, b);
    }

private:
    void* m_pContext = nullptr;
    RRStatProc m_fnHandler = nullptr;
};

}  // namespace TE
