/*
 * Answers format questions against a fixed table of rate and channel pairs: which entry to offer,
 * whether a format is listed, and how large a frame can get. GetType maps the caller's index to an
 * entry, asking BestFit only for index 0 with a preferred type, then builds a PCM type and returns
 * its clone. The table is only read, and every size assumes 16 bits and the same frame duration.
 */
#include "engine/buffer/pcm_strm_type_list.h"

#include <algorithm>

#include "engine/buffer/pcm_strm_type.h"
#include "engine/buffer/ref_ptr.h"
#include "engine/os/qt_result.h"

namespace TE {

namespace {
constexpr int kFrameDuration = 200000;  // 20 ms in 100 ns units
}

// Returns an entry index. The preferred type must not be null and the list must not be empty,
// since the fallback reads entry 0; GetType checks both first.
int CPCMStrmTypeList::BestFit(CParStrmType* preferred) const {
    const StrmTypeDetails_t* details = preferred->GetDetails();
    if (!details) return 0;
    const int32_t rate = details->nSampleRate;
    const int32_t channels = details->nChannels;

    int best = -1;
    for (int i = 0; i < m_nCount; ++i) {
        const PCMTypeEntry_t& e = m_pEntries[i];
        // An exact match ends the search even if a covering entry was already found; among
        // duplicates the first wins.
        if (e.nSampleRate == rate && e.nChannels == channels) return i;
        if (e.nSampleRate >= rate && e.nChannels >= channels) {
            const PCMTypeEntry_t* b = best < 0 ? nullptr : &m_pEntries[best];
            // For 24000 Hz mono and entries 48000/2, 32000/2, 32000/1, best moves from 0 to 1 on
            // the lower rate, then to 2 on the fewer channels.
            if (!b || e.nSampleRate < b->nSampleRate ||
                (e.nSampleRate == b->nSampleRate && e.nChannels < b->nChannels)) {
                best = i;
            }
        }
    }
    if (best >= 0) return best;

    // Nothing covers the preferred format: the highest rate, with the channel count moving toward
    // the preferred one among entries of that rate.
    int high = 0;
    for (int i = 1; i < m_nCount; ++i) {
        const PCMTypeEntry_t& e = m_pEntries[i];
        const PCMTypeEntry_t& h = m_pEntries[high];
        if (e.nSampleRate > h.nSampleRate) {
            high = i;
        } else if (e.nSampleRate == h.nSampleRate) {
            const int32_t cur = h.nChannels;
            // Strictly between the current count and the wanted one, so a step never crosses to
            // the other side. Wanting 3 channels from 6, 1, 4 at one rate skips 1 and settles on
            // 4.
            const bool between = (cur < e.nChannels && e.nChannels < channels) ||
                                 (channels < e.nChannels && e.nChannels < cur);
            if (e.nChannels == channels || between) high = i;
        }
    }
    return m_pEntries[high].nSampleRate == 0 ? 0 : high;
}

int CPCMStrmTypeList::GetType(int index, CParStrmType** out, CParStrmType* preferred) const {
    if (!out) return QT_E_POINTER;
    *out = nullptr;
    int entry;
    if (preferred) {
        if (index == 0) {
            if (m_nCount == 0) return QT_S_NO_MORE_ITEM;
            entry = BestFit(preferred);
        } else {
            // Shifting by one means the best entry is offered twice over a full enumeration: at
            // index 0 and again at its own place.
            entry = index - 1;
        }
    } else {
        entry = index;
    }
    // Also catches negative indexes, with or without the shift.
    if (entry < 0 || entry >= m_nCount) return QT_S_NO_MORE_ITEM;

    CPCMStrmType* raw = nullptr;
    if (CPCMStrmType::Create(&raw, m_pEntries[entry].nSampleRate, m_pEntries[entry].nChannels, 16,
                             kFrameDuration) != QT_S_OK ||
        !raw) {
        return QT_E_OUT_OF_MEMORY;
    }
    CRefPtr<CPCMStrmType> type;
    // The holder drops the intermediate PCM object on return, so only the clone reaches the
    // caller.
    type.Attach(raw);
    return type->Clone(out);
}

bool CPCMStrmTypeList::IsInListOrNull(CParStrmType* type) const {
    if (!type) return true;
    const StrmTypeDetails_t* details = type->GetDetails();
    if (!details) return true;
    // Bits per sample and duration are not compared, so a 24-bit type with a listed rate and
    // channel count also matches.
    for (int i = 0; i < m_nCount; ++i) {
        if (m_pEntries[i].nSampleRate == details->nSampleRate &&
            m_pEntries[i].nChannels == details->nChannels) {
            return true;
        }
    }
    return false;
}

int CPCMStrmTypeList::GetMaxFrameSize() const {
    int largest = 0;
    for (int i = 0; i < m_nCount; ++i) {
        // An entry with zero rate and channels still counts as 320 bytes, because CalcFrameSize
        // substitutes 8000 Hz mono.
        largest = std::max(largest, CPCMStrmType::CalcFrameSize(m_pEntries[i].nSampleRate,
                                                                m_pEntries[i].nChannels, 16, kFrameDuration));
    }
    if (largest <= 0) largest = CPCMStrmType::CalcFrameSize(48000, 2, 16, kFrameDuration);
    return largest;
}

}  // namespace TE
