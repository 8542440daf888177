#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/arq/arq_notify.h"
#include "engine/fec/loss_window.h"
#include "engine/jitter/jitter.h"
#include "engine/os/sys_lock.h"

namespace TE {

// A sender's retransmission reports (events 3008 and 3009).
struct ArqReport_t {
    ArqCommonReport_t common;
    ArqSpecialReport_t special;
};

// Everything the graph keeps about one sender's reception.
struct RReport_t {
    RRStatRecord_t rr;    // receiver report (3001)
    JITTERInfo_t jitter;  // jitter report (3004)
    ArqReport_t arq;      // retransmission reports
};

// Receiver-report entry handed to the SDK: identity pair, maximum jitter (ms), window (ms),
// running loss sum, loss (1/10000), burst (x 100) and FEC figure S1.
struct SERReport_t {
    uint32_t ulUidLo, ulUidHi, ulMaxJitter, ulDuration, ulRunSum, ulLoss, ulBurst, ulS1;
};

// FEC statistics entry: identity pair, S2, S0, S3, S1, maximum jitter and the report's words 14
// and 15.
struct RSFECReport_t {
    uint32_t ulUidLo, ulUidHi, ulS2, ulS0, ulS3, ulS1, ulMaxJitter, ulWord14, ulWord15;
};

// The locked list of per-sender reception records of the voice graph, filled by its statistics
// handler on the network and render threads and read by the statistics queries.
class CRRStatDetails {
public:
    // Merges a receiver report of the sender: loss and burst become the mean of old and new
    // while the new loss is below 7500 (a burst below 100 counts as 100); new senders append.
    void MergeRR(const RRStatRecord_t& rr);
    // Stores the jitter report of its sender (appended when absent).
    void StoreJitter(const JITTERInfo_t& info);
    // Stores a retransmission report of its sender (appended when absent).
    void StoreArqCommon(const ArqCommonReport_t& report);
    void StoreArqSpecial(const ArqSpecialReport_t& report);
    // A sender entered a receive channel: the stream list grows while there are fewer records
    // than maxStreams; otherwise the oldest stream and its record go.
    void StreamEntered(uint32_t idLow, uint32_t idHigh, int maxStreams);

    // Number of records.
    int GetRRDetailsSize(int* n);
    int GetZoftArqInfoSize(int* n) { return GetRRDetailsSize(n); }
    int GetJitterStatSize(int* n) { return GetRRDetailsSize(n); }
    // Copies the retransmission part of up to *n records: 0, *n := copied; -1 on null/zero.
    int GetZoftArqStat(ArqReport_t* out, int* n);
    // Copies the jitter part of up to *n records: 0, *n := copied; -1 on null.
    int GetJitterStatisticInfo(JITTERInfo_t* out, int* n);
    // Copies up to *n receiver-report entries; *n := copied.
    void GetRRStatistics(SERReport_t* out, int* n);
    // Copies up to *n FEC entries; *n := copied; *loss := sum(word 14) x 100 / sum(word 15)
    // when that sum is not 0.
    void GetFECStatistics(RSFECReport_t* out, int* n, uint32_t* loss);
    // The FEC entry of sender (idLow, idHigh) among the first *n records, written at out[0]:
    // *n := 1 when found, else 0.
    void GetFECStatisticsUID(uint32_t idLow, uint32_t idHigh, RSFECReport_t* out, int* n);
    // Empties the list.
    void ClearRRDetails();

private:
    RReport_t& FindOrAppend(uint32_t idLow, uint32_t idHigh);
    static RSFECReport_t FecEntry(const RRStatRecord_t& rr);

    CSysLock m_oLock;
    std::vector<RReport_t> m_records;  // in arrival order
    struct Stream {
        uint32_t idLow, idHigh;
    };
    std::deque<Stream> m_streams;
};

}  // namespace TE
