#pragma once

#include <cstdint>

#include "engine/buffer/par_strm_type.h"

namespace TE {

// One accepted PCM format.
struct PCMTypeEntry_t {
    int32_t nSampleRate;  // Hz
    int32_t nChannels;
};

// A list of accepted PCM formats. The entries are not copied: the owner keeps the array alive
// (the nodes' lists are static tables).
class CPCMStrmTypeList {
public:
    CPCMStrmTypeList(const PCMTypeEntry_t* entries, int count)
        : m_pEntries(entries), m_nCount(entries && count > 0 ? count : 0) {}

    // Without a preferred type, index k is entry k; with one, index 0 is the entry that best fits
    // the preferred type and index k >= 1 is entry k - 1. *out receives a plain type cloned from a
    // 16-bit, 20 ms PCM type of that entry. 0; 3 for an index outside the list; 0x80000001 for a
    // null out; 0x80000000 when the type could not be made.
    int GetType(int index, CParStrmType** out, CParStrmType* preferred) const;
    // True for a null type or one without details, or when an entry has its rate and channels.
    bool IsInListOrNull(CParStrmType* type) const;
    // Largest frame size in bytes among the entries as 16-bit PCM of 20 ms; 3840 (48 kHz stereo)
    // when the list is empty or the largest is 0.
    int GetMaxFrameSize() const;

    int GetCount() const { return m_nCount; }

private:
    int BestFit(CParStrmType* preferred) const;

    const PCMTypeEntry_t* m_pEntries;
    int m_nCount;
};

}  // namespace TE
