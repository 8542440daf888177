#pragma once

#include "engine/buffer/par_strm_type.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/graph/parser_base.h"

namespace TE {

// Base of one-in one-out transforms: pin 0 on each side, both sides in the same stream mode.
// A transform implements the four index-only type operations below.
class CXFormParserBase : public CParserBase {
public:
    explicit CXFormParserBase(const char* name);

    int GetInputCount(int* n) override;
    int GetOutputCount(int* n) override;
    int GetInputType(int pin, int index, CParStrmType** out) override;
    // The node's CheckInputType decides; accepted types are copied, null clears.
    int SetInputType(int pin, CParStrmType* type) override;
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;
    // Before the output mode is set: index 0 push, 1 pull; afterwards only the output's mode.
    int GetInputStreamMode(int pin, int index, int* mode) override;
    // Stores any mode.
    int SetInputStreamMode(int pin, int mode) override;
    // Mirror image of GetInputStreamMode, following the input mode.
    int GetOutputStreamMode(int pin, int index, int* mode) override;
    // Stores the mode; -1 when an input mode is set and differs.
    int SetOutputStreamMode(int pin, int mode) override;
    int GetInputStrmId(int pin, CParStrmId* id) override;
    int SetInputStrmId(int pin, CParStrmId* id) override;
    int GetOutputStrmId(int pin, CParStrmId* id) override;
    int SetOutputStrmId(int pin, CParStrmId* id) override;
    // Count 1; size the PCM frame size of the stored type (bytes), else 1024.
    int GetInputBufReq(int pin, ParBufReq_t* req) override;
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;

    virtual int GetInputType(int index, CParStrmType** out) = 0;
    virtual int CheckInputType(CParStrmType* type) = 0;
    virtual int GetOutputType(int index, CParStrmType** out) = 0;
    virtual int CheckOutputType(CParStrmType* type) = 0;

protected:
    CRefPtr<CParStrmType> m_pInType;
    CRefPtr<CParStrmType> m_pOutType;
    CParStrmId m_oInStrmId;
    CParStrmId m_oOutStrmId;
    int m_nInMode = STREAM_MODE_NONE;
    int m_nOutMode = STREAM_MODE_NONE;
};

}  // namespace TE
