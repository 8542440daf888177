#pragma once

#include "engine/graph/parser.h"
#include "engine/graph/sigslot.h"

namespace TE {

// Defaults shared by every node: push-only stream modes, no-op hooks, registration in the
// graph context, and notifications passed on through the graph. Nodes can be connected to
// engine signals (has_slots).
class CParserBase : public CParser, public has_slots {
public:
    explicit CParserBase(const char* name);
    ~CParserBase() override;
    CParserBase(const CParserBase&) = delete;
    CParserBase& operator=(const CParserBase&) = delete;

    int HandleProperty(CPropertyParam* param) override;
    // Index 0 offers push (1); other indexes 3. The pin is not checked.
    int GetInputStreamMode(int pin, int index, int* mode) override;
    // Accepts only push (1); anything else, 0 included, gives -1.
    int SetInputStreamMode(int pin, int mode) override;
    int GetOutputStreamMode(int pin, int index, int* mode) override;
    int SetOutputStreamMode(int pin, int mode) override;
    int GetInputStrmId(int pin, CParStrmId* id) override;
    int SetInputStrmId(int pin, CParStrmId* id) override;
    int GetOutputStrmId(int pin, CParStrmId* id) override;
    int SetOutputStrmId(int pin, CParStrmId* id) override;
    int BeforeStartParser() override;
    int AfterStopParser() override;
    int AfterStartParser() override;
    int BeforeStopParser() override;
    unsigned GetParserFlags() override;
    // Stores ctx; with a context, registers this node once and takes its id.
    int SetCtx(CParCtx* ctx) override;
    const char* GetParserName() override;
    int GetParserId() override;
    // Passes the notification up through every input pin: OR of the results.
    int HandleDownstreamNotify(int pin, int id, SysGenericType_t a, SysGenericType_t b) override;
    // Passes the notification down through every output pin: OR of the results.
    int HandleUpstreamNotify(int pin, int id, SysGenericType_t a, SysGenericType_t b) override;
    int SetParserNotify(CParserNotify* notify) override;

    // Called by a context that is being destroyed while this node is registered in it.
    void DetachCtx(CParCtx* ctx);

protected:
    CParCtx* m_pCtx = nullptr;
    const char* m_pName;
    int m_nId = 0;
    CParserNotify* m_pNotify = nullptr;

private:
    CParCtx* m_pRegisteredCtx = nullptr;
};

}  // namespace TE
