/*
 * Fans one input stream out to the first m_nOutputs outputs (two) by handing the same buffer to
 * each output's queue. Before data flows the type calls settle on one format: UpdateTypes asks
 * downstream what each output accepts and keeps the overlap in m_common, and the setters check a
 * type against that list and against the type on the other side. ProcessInput then marks a pending
 * type change on a frame and fills the queues, while ProcessOutput drains one queue per pin. Type
 * getters hand out clones, which the caller has to release.
 */
#include "engine/nodes/tee.h"

#include "engine/buffer/dat_buf.h"

namespace TE {

namespace {

// Wraps a pointer whose reference already belongs to the caller, as Clone and
// GetDownstreamParserStreamType give it out. Attach takes that reference over, so raw must not be
// released afterwards.
CRefPtr<CParStrmType> Own(CParStrmType* raw) {
    CRefPtr<CParStrmType> t;
    t.Attach(raw);
    return t;
}

int CloneOut(CParStrmType* type, CParStrmType** out) {
    if (out == nullptr) return QT_E_INVALID_ARG;
    return type->Clone(out) == 0 ? 0 : static_cast<int>(0x80000000);
}

}  // namespace

CTee::~CTee() {
    for (Output& o : m_outputs) o.queue.Clear();
}

int CTee::GetInputCount(int* n) {
    *n = 1;
    return 0;
}

int CTee::GetOutputCount(int* n) {
    *n = m_nOutputs;
    return 0;
}

// A null on either side counts as different, which is how an output without a type comes to need
// an announcement. For categories other than 1 and 2 a matching category and type are enough.
int CTee::CompareType(CParStrmType* a, CParStrmType* b) {
    if (a == nullptr || b == nullptr) return 1;
    if (a->GetCat() != b->GetCat() || a->GetType() != b->GetType()) return 1;
    const StrmTypeDetails_t* x = a->GetDetails();
    const StrmTypeDetails_t* y = b->GetDetails();
    if (a->GetCat() == 1) {
        return x->nSampleRate == y->nSampleRate && x->nBitsPerSample == y->nBitsPerSample &&
                       x->nChannels == y->nChannels
                   ? 0
                   : 1;
    }
    if (a->GetCat() == 2) {
        const bool same = x->nSampleRate == y->nSampleRate && x->nBitsPerSample == y->nBitsPerSample &&
                          x->nChannels == y->nChannels && x->nExtra[0] == y->nExtra[0] &&
                          x->nExtra[1] == y->nExtra[1] && x->nExtra[2] == y->nExtra[2] &&
                          x->nExtra[3] == y->nExtra[3];
        return same ? 0 : 1;
    }
    return 0;
}

// The result is output 0's list in its own order, less the entries another output's list lacks:
// {48000 stereo, 16000 mono} against {16000 mono} leaves {16000 mono}. m_nTypedOutputs starts at
// -1, so the first unforced call rebuilds as well.
void CTee::UpdateTypes(bool force) {
    int typed = 0;
    for (int i = 0; i < m_nOutputs; ++i) typed += m_outputs[i].type != nullptr ? 1 : 0;
    if (!force && typed == m_nTypedOutputs) return;
    m_nTypedOutputs = typed;
    for (CRefPtr<CParStrmType>& t : m_common) t = nullptr;
    m_nCommon = 0;
    if (m_pNotify == nullptr) return;
    CRefPtr<CParStrmType> lists[kMaxOutputs][kMaxCommonTypes];
    int counts[kMaxOutputs] = {};
    for (int pin = 0; pin < m_nOutputs; ++pin) {
        for (int j = 0; j < kMaxCommonTypes; ++j) {
            CParStrmType* raw = nullptr;
            // The first failure or null ends the list, so counts[pin] entries are filled without
            // gaps.
            if (m_pNotify->GetDownstreamParserStreamType(pin, j, &raw) != 0 || raw == nullptr) break;
            lists[pin][j] = Own(raw);
            counts[pin] = j + 1;
        }
    }
    for (int k = 0; k < counts[0] && m_nCommon < kMaxCommonTypes; ++k) {
        CParStrmType* t = lists[0][k];
        bool common = true;
        for (int pin = 1; pin < m_nOutputs && common; ++pin) {
            // An output that lists nothing does not restrict the others. Output 0 is the
            // exception: with an empty list there, m_common stays empty.
            if (counts[pin] == 0) continue;
            bool found = false;
            for (int j = 0; j < counts[pin] && !found; ++j) found = CompareType(t, lists[pin][j]) == 0;
            common = found;
        }
        if (common) m_common[m_nCommon++] = t;
    }
}

int CTee::GetInputType(int pin, int index, CParStrmType** out) {
    if (pin != 0) return QT_E_INVALID_ARG;
    UpdateTypes(true);
    if (index < 0 || index >= m_nCommon) return QT_S_NO_MORE_ITEM;
    return CloneOut(m_common[index], out);
}

int CTee::SetInputType(int pin, CParStrmType* type) {
    if (pin != 0) return QT_E_INVALID_ARG;
    // The old type goes before the checks, so a refused type leaves the node with no input type at
    // all.
    m_pInType = nullptr;
    m_bTypeChanged = false;
    if (type == nullptr) return 0;
    UpdateTypes(false);
    int match = -1;
    for (int i = 0; i < m_nCommon && match < 0; ++i) {
        if (CompareType(type, m_common[i]) == 0) match = i;
    }
    if (match < 0) return static_cast<int>(0xFFFFFFFF);
    CParStrmType* raw = nullptr;
    if (type->Clone(&raw) != 0) return static_cast<int>(0x80000000);
    m_pInType = Own(raw);
    // One output with a missing or different type is enough to have the next frame carry the new
    // type.
    for (int i = 0; i < m_nOutputs; ++i) {
        if (CompareType(m_outputs[i].type, m_pInType) != 0) m_bTypeChanged = true;
    }
    return 0;
}

int CTee::GetOutputType(int pin, int index, CParStrmType** out) {
    if (pin < 0 || pin >= m_nOutputs) return QT_E_INVALID_ARG;
    // A fixed input type is the only one offered, because the node passes frames on without
    // converting them.
    if (m_pInType != nullptr) {
        if (index != 0) return QT_S_NO_MORE_ITEM;
        return CloneOut(m_pInType, out);
    }
    UpdateTypes(true);
    if (index < 0 || index >= m_nCommon) return QT_S_NO_MORE_ITEM;
    return CloneOut(m_common[index], out);
}

int CTee::SetOutputType(int pin, CParStrmType* type) {
    if (pin < 0 || pin >= m_nOutputs) return QT_E_INVALID_ARG;
    m_outputs[pin].type = nullptr;
    // If the pin had a type, clearing it changed the number of typed outputs, so this call asks
    // downstream again before the new type is judged.
    UpdateTypes(false);
    if (type == nullptr) return 0;
    if (m_pInType != nullptr && CompareType(type, m_pInType) != 0) return static_cast<int>(0xFFFFFFFF);
    // An empty common list, as when no notify object is set, leaves only the comparison with the
    // input type.
    if (m_nCommon > 0) {
        bool found = false;
        for (int i = 0; i < m_nCommon && !found; ++i) found = CompareType(type, m_common[i]) == 0;
        if (!found) return static_cast<int>(0xFFFFFFFF);
    }
    CParStrmType* raw = nullptr;
    if (type->Clone(&raw) != 0) return static_cast<int>(0x80000000);
    m_outputs[pin].type = Own(raw);
    UpdateTypes(false);
    return 0;
}

int CTee::GetInputStreamMode(int pin, int index, int* mode) {
    if (pin != 0 || mode == nullptr) return QT_E_INVALID_ARG;
    if (index != 0) return QT_S_NO_MORE_ITEM;
    *mode = STREAM_MODE_PUSH;
    for (int i = 0; i < m_nOutputs; ++i) {
        if (m_outputs[i].mode == STREAM_MODE_PULL) *mode = STREAM_MODE_PULL;
    }
    return 0;
}

int CTee::SetInputStreamMode(int pin, int mode) {
    if (pin != 0) return QT_E_INVALID_ARG;
    // Mode 0 withdraws the choice and is accepted whatever the outputs want.
    if (mode == 0) {
        m_nInMode = 0;
        return 0;
    }
    int offered = 0;
    GetInputStreamMode(0, 0, &offered);
    if (mode != offered) return static_cast<int>(0xFFFFFFFF);
    m_nInMode = mode;
    return 0;
}

int CTee::GetOutputStreamMode(int pin, int index, int* mode) {
    if (mode == nullptr || pin < 0 || pin >= m_nOutputs) return QT_E_INVALID_ARG;
    if (m_nInMode == STREAM_MODE_PUSH) {
        if (index != 0) return QT_S_NO_MORE_ITEM;
        *mode = STREAM_MODE_PUSH;
        return 0;
    }
    if (index == 0) {
        *mode = STREAM_MODE_PUSH;
    } else if (index == 1) {
        *mode = STREAM_MODE_PULL;
    } else {
        return QT_S_NO_MORE_ITEM;
    }
    return 0;
}

int CTee::SetOutputStreamMode(int pin, int mode) {
    if (pin < 0 || pin >= m_nOutputs) return QT_E_INVALID_ARG;
    if (mode != 0 && mode != STREAM_MODE_PUSH && m_nInMode == STREAM_MODE_PUSH) {
        return static_cast<int>(0xFFFFFFFF);
    }
    m_outputs[pin].mode = mode;
    return 0;
}

int CTee::ProcessInput(int pin, CDatBuf* buf) {
    if (pin != 0) return QT_E_INVALID_ARG;
    if (buf == nullptr) return 0;
    // The queues share this buffer, so one mark reaches each output. A frame that already carries
    // the flag keeps its own type, and the pending mark is cleared in both cases.
    if (m_bTypeChanged && !(buf->m_nFlags & DBF_TYPE_CHANGED)) {
        buf->m_nFlags |= DBF_TYPE_CHANGED;
        buf->m_pStrmType = static_cast<CParStrmType*>(m_pInType);
    }
    m_bTypeChanged = false;
    for (int i = 0; i < m_nOutputs; ++i) {
        CSafeBufQueue& q = m_outputs[i].queue;
        q.QueueIn(buf);
        // The limit is applied after the new frame is in, so the eleventh frame pushes out the
        // oldest. QueueOut passes the queue's reference on, hence the Release.
        while (q.GetCount() > kQueueLimit) {
            CDatBuf* old = nullptr;
            if (q.QueueOut(&old) != 0) break;
            old->Release();
        }
    }
    return 0;
}

int CTee::ProcessOutput(int pin, CDatBuf* out) {
    if (pin < 0 || pin >= m_nOutputs) return QT_E_INVALID_ARG;
    CDatBuf* raw = nullptr;
    if (m_outputs[pin].queue.QueueOut(&raw) != 0 || raw == nullptr) return QT_S_NEED_INPUT;
    CRefPtr<CDatBuf> buf;
    // Attach takes over the queue's reference, so the frame is released on return even if CopyTo
    // fails.
    buf.Attach(raw);
    return buf->CopyTo(out);
}

int CTee::QueuedFrames(int pin) {
    return pin >= 0 && pin < m_nOutputs ? m_outputs[pin].queue.GetCount() : 0;
}

int CTee::GetInputBufReq(int pin, ParBufReq_t* req) {
    if (pin != 0 || req == nullptr) return QT_E_INVALID_ARG;
    *req = {1, 512, 0};
    return 0;
}

int CTee::GetOutputBufReq(int pin, ParBufReq_t* req) {
    if (pin < 0 || pin >= m_nOutputs || req == nullptr) return QT_E_INVALID_ARG;
    *req = {1, 512, 0};
    return 0;
}

int CTee::StartParser() {
    UpdateTypes(true);
    return 0;
}

int CTee::StopParser() {
    for (Output& o : m_outputs) o.queue.Clear();
    return 0;
}

}  // namespace TE
