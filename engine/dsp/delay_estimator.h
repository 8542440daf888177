#pragma once
// Binary-spectrum delay estimator: far-end and near-end magnitude spectra become 32-bit words
// (one bit per bin above its running threshold); the far-end history entry whose word best
// matches the near-end word, validated by a histogram, gives the echo delay in 64-sample blocks.
#include <cstdint>

struct AecmBinaryDelayEstimator {
    int32_t* mean_bit_counts;        // (H+1) entries, Q9 mean bit-error count per delay
    int32_t* bit_counts;             // H entries, this block's bit-error counts
    uint32_t* binary_far_history;    // H words, newest first
    int32_t* far_bit_counts;         // H entries, set bits of each far word
    uint32_t* binary_near_history;   // near_history_size words
    int32_t minimum_probability;     // Q9
    int32_t last_delay_probability;  // Q9
    int32_t last_delay;              // blocks; -2 until a first delay is validated
    int32_t history_size;            // H, blocks
    int32_t near_history_size;       // 1
    int32_t robust_validation_enabled;
    int32_t allowed_offset;        // blocks
    int32_t last_candidate_delay;  // blocks
    int32_t compare_delay;         // blocks
    int32_t candidate_hits;
    float* histogram;  // (H+1) entries
    float last_delay_histogram;
    int32_t last_best;   // best (smallest) mean of the last block, Q9
    int32_t last_worst;  // worst (largest) mean of the last block, Q9
};

struct AecmDelayEstimator {
    int32_t* mean_far_spectrum;   // 65 entries, Q15 threshold spectrum of the far end
    int32_t* mean_near_spectrum;  // 65 entries, Q15 threshold spectrum of the near end
    int32_t far_spectrum_initialized;
    int32_t near_spectrum_initialized;
    int32_t spectrum_size;  // 65
    int32_t band_first;     // first bin turned into a bit
    int32_t band_last;      // last bin turned into a bit (32 bins)
    AecmBinaryDelayEstimator* binary_handle;
};

// Creates the wrapper and, for history_size >= 2, its binary estimator with history_size
// blocks; null when an allocation fails (nothing left allocated) or history_size < 2.
AecmDelayEstimator* AecmaecCreateDelayEstimator(int history_size);

// Frees both mean spectra, the binary estimator and the wrapper; null is ignored.
void AecmaecFreeDelayEstimator(AecmDelayEstimator* wrapper);

// Frees the binary estimator's arrays and itself; null is ignored.
void ZOFT_iFreeBinaryDelayEstimator(AecmBinaryDelayEstimator* binary);

// Sets band limits by rate (8000 or 16000 Hz) and clears all statistics; -1 on a null wrapper.
int AecmaecInitDelayEstimator(AecmDelayEstimator* wrapper, int rate);

// Partial reset after the far end ran dry: means back to 20 (Q9) and minimum probability reset.
void AecmaecSoftResetDelayEstimator(AecmDelayEstimator* wrapper);

// The binary word of one magnitude spectrum in Q(q_domain), updating its threshold spectrum
// (Q15); the first call with any nonzero bin seeds the thresholds and sets *initialized.
uint32_t BinarySpectrumFix(const AecmDelayEstimator* wrapper, const uint16_t* spectrum,
                           int32_t* threshold_spectrum, int q_domain, int32_t* initialized);

// One block: far and near spectra (65 magnitudes each, in Q(far_q) and Q(near_q)); returns the
// validated delay in blocks, -2 while none has been validated, -1 on a null wrapper.
int AecmaecDelayEstimatorProcess(AecmDelayEstimator* wrapper, const uint16_t* far_spectrum, int far_q,
                                 const uint16_t* near_spectrum, int near_q);

// The binary estimator's block step on ready-made words.
int ZOFT_iProcessBinarySpectrum(AecmBinaryDelayEstimator* self, uint32_t far_word, uint32_t near_word);

// Number of set bits.
int ZOFT_iBitCount(uint32_t word);
