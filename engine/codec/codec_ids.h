#pragma once

namespace TE {

// Engine codec ids (also the stream type ids of encoded audio).
inline constexpr int CODEC_ID_PCM = 4097;
inline constexpr int CODEC_ID_SILK = 4102;
inline constexpr int CODEC_ID_HEAAC_960 = 4106;   // HE-AAC v2, 960-sample frames
inline constexpr int CODEC_ID_HEAAC_1024 = 4107;  // HE-AAC v2, 1024-sample frames
inline constexpr int CODEC_ID_AACLC = 4108;       // AAC-LC, 1024-sample frames
inline constexpr int CODEC_ID_OPUS = 4129;

}  // namespace TE
