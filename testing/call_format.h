#pragma once
// The codec and the formats (Hz, channels) the engine runs a call in, as its statistics trace them
// into the SDK log, and the call every member on vyx-server with virtual devices runs.
#include <string>

namespace vyx::testing {

struct CallFormat {
    int codec = -1;                          // the engine's codec id
    int capRate = -1, capChannels = -1;      // the microphone
    int echoInRate = -1, echoOutRate = -1;   // the echo, noise and gain chain's input and output
    int codecRate = -1, codecChannels = -1;  // the encoder (remote senders' decoders decode the same)
    int playRate = -1, playChannels = -1;    // the speaker (the mix)
    bool operator==(const CallFormat&) const = default;
};

// A call on vyx-server with virtual devices: the game room role's Opus at 16 kHz mono, a 48 kHz mono
// microphone and speaker, and the echo chain taking 48 kHz and giving the encoder's 16 kHz.
inline constexpr CallFormat kServedCallFormat{4129, 48000, 1, 48000, 16000, 16000, 1, 48000, 1};

// The last value an SDK log's engine statistics trace for each field; -1 where it traces none.
CallFormat CallFormatInLog(const std::string& log);

// "codec 4129, capture 48000/1, echo 48000 -> 16000, coder 16000/1, speaker 48000/1".
std::string Describe(const CallFormat& f);

}  // namespace vyx::testing
