// Speech payloads and AAC configurations from the network: decode, table of contents, the
// in-band FEC walk and the configuration reader must refuse garbage without reading past it.
#include <cstdint>
#include <vector>

#include "platform/aac/audio_specific_config.h"
#include "platform/silk/silk_sdk.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static std::vector<uint8_t> decoder = [] {
        int32_t bytes = 0;
        ZOFT_SKP_Silk_SDK_Get_Decoder_Size(&bytes);
        std::vector<uint8_t> state(static_cast<size_t>(bytes));
        ZOFT_SKP_Silk_SDK_InitDecoder(state.data());
        return state;
    }();
    const int32_t n = static_cast<int32_t>(size);
    ZOFT_SKP_SILK_SDK_DecControlStruct ctl{};
    ctl.API_sampleRate = 16000;
    int16_t pcm[480];
    int16_t samples = 0;
    do {
        ZOFT_SKP_Silk_SDK_Decode(decoder.data(), &ctl, 0, data, n, pcm, &samples);
    } while (ctl.moreInternalDecoderFrames);
    ZOFT_SKP_Silk_TOC_struct toc;
    ZOFT_SKP_Silk_SDK_get_TOC(data, n, &toc);
    static ZOFT_SKP_Silk_decoder_state walk;
    ZOFT_SKP_Silk_decoder_control dctl;
    ZOFT_SKP_Silk_range_dec_init(&walk.sRC, data, n);
    for (int i = 0; i < 8 && walk.sRC.error == 0; ++i) {
        ZOFT_SKP_Silk_decode_parameters(&walk, &dctl);
        if (walk.FrameTermination != ZOFT_SKP_SILK_MORE_FRAMES) break;
    }
    vyx::platform::aac::ParseAudioSpecificConfig({data, size});
    return 0;
}
