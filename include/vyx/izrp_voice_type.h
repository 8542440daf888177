#pragma once
// Voice types of the voice changer and the karaoke effect's user-defined equalizer and reverb.

// The voice changer's voice types (the engine's presets); 0 leaves the voice unchanged.
enum IZRP_VOICE_TYPE : int {
    IZRP_VOICE_TYPE_ORIGINAL_SOUND = 0,
    IZRP_VOICE_TYPE_MAX = 12,  // the last valid type
};

// The karaoke effect's user-defined equalizer (eleven values) and reverb (seven values); their
// meaning is the engine's, they pass through unchanged.
struct _tag_IZRP_VOICE_TYPE_EQUALIZER {
    float values[11];
};
struct _tag_IZRP_VOICE_TYPE_REVERB {
    float values[7];
};
