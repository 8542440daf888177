#pragma once

#include "engine/buffer/buf_queue.h"
#include "engine/buffer/par_strm_type.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/graph/parser_base.h"

namespace TE {

// Hands every input frame to two consumers: output 0 (the render node) and output 1 (the echo
// node's far-end reference). Each output has its own short queue so the two sides take frames
// at their own pace; a consumer that stops taking frames never holds more than ten.
class CTee : public CParserBase {
public:
    static constexpr int kMaxOutputs = 10;
    static constexpr int kMaxCommonTypes = 20;
    static constexpr int kQueueLimit = 10;  // frames per output

    CTee() : CParserBase("tee") {}
    ~CTee() override;

    int GetInputCount(int* n) override;
    int GetOutputCount(int* n) override;
    // Clones of the types every output accepts.
    int GetInputType(int pin, int index, CParStrmType** out) override;
    // Must be one of the common types; marks the next frame to announce it when an output differs.
    int SetInputType(int pin, CParStrmType* type) override;
    int GetOutputType(int pin, int index, CParStrmType** out) override;
    int SetOutputType(int pin, CParStrmType* type) override;
    // Pull when any output pulls, else push.
    int GetInputStreamMode(int pin, int index, int* mode) override;
    int SetInputStreamMode(int pin, int mode) override;
    int GetOutputStreamMode(int pin, int index, int* mode) override;
    int SetOutputStreamMode(int pin, int mode) override;
    // Queues the frame on every output (oldest dropped beyond ten).
    int ProcessInput(int pin, CDatBuf* buf) override;
    // The oldest frame of that output's queue (shared block), or 4 when empty.
    int ProcessOutput(int pin, CDatBuf* out) override;
    int GetInputStrmId(int, CParStrmId*) override { return static_cast<int>(0xFFFFFFFF); }
    int SetInputStrmId(int, CParStrmId*) override { return static_cast<int>(0xFFFFFFFF); }
    int GetOutputStrmId(int, CParStrmId*) override { return static_cast<int>(0xFFFFFFFF); }
    int SetOutputStrmId(int, CParStrmId*) override { return static_cast<int>(0xFFFFFFFF); }
    // (1, 512, 0): the node forwards shared blocks.
    int GetInputBufReq(int pin, ParBufReq_t* req) override;
    int GetOutputBufReq(int pin, ParBufReq_t* req) override;
    int StartParser() override;
    int StopParser() override;
    // Its outputs pass the input's block on.
    unsigned GetParserFlags() override { return 32 | PARSER_FLAG_PASS_BLOCK; }

    // Rebuilds the types common to all outputs (only when the number of typed outputs changed,
    // unless forced).
    void UpdateTypes(bool force);
    // 0 when equal, 1 when different (PCM: rate, bits and channels; category 2: all details).
    static int CompareType(CParStrmType* a, CParStrmType* b);

    int QueuedFrames(int pin);

private:
    struct Output {
        CRefPtr<CParStrmType> type;
        int mode = 0;
        CSafeBufQueue queue;
    };
    int m_nOutputs = 2;
    Output m_outputs[kMaxOutputs];
    CRefPtr<CParStrmType> m_pInType;
    int m_nInMode = 0;
    CRefPtr<CParStrmType> m_common[kMaxCommonTypes];
    int m_nCommon = 0;
    int m_nTypedOutputs = -1;
    bool m_bTypeChanged = false;
};

}  // namespace TE
