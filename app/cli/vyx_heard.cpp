// vyx-heard: says what a listener heard of a talker in a call, from the talker's speech file (which
// its virtual microphone played, looping, from a known moment) and the listener's recording of what
// it played (from a known moment): the share of the talker's speech the listener played and how long
// after it was said. make run ends with its line.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/cli/hearing_measure.h"
#include "platform/audiofile/audio_file.h"

namespace {

// The file's audio mixed to one channel at vyx::cli::kHearingRate; empty when it cannot be read.
std::vector<int16_t> ReadMono(const std::string& path) {
    vyx::platform::audiofile::AudioFile file;
    std::vector<int16_t> mono;
    if (file.Open(path.c_str(), vyx::cli::kHearingRate) != 0) return mono;
    std::vector<int16_t> block(2 * 4096);
    for (int got; (got = file.Read(block.data(), 4096)) > 0;)
        for (int i = 0; i < got; ++i)
            mono.push_back(static_cast<int16_t>((block[2 * i] + block[2 * i + 1]) / 2));
    return mono;
}

}  // namespace

int main(int argc, char** argv) {
    std::string name = "B", talker = "A", speech, heard;
    double speechStart = 0, heardStart = 0, talkSeconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--name")
            name = v;
        else if (a == "--talker")
            talker = v;
        else if (a == "--speech")
            speech = v;
        else if (a == "--speech-start")
            speechStart = std::atof(v.c_str());
        else if (a == "--talk-seconds")
            talkSeconds = std::atof(v.c_str());
        else if (a == "--heard")
            heard = v;
        else if (a == "--heard-start")
            heardStart = std::atof(v.c_str());
    }
    if (speech.empty() || heard.empty() || speechStart <= 0 || heardStart <= 0 || talkSeconds <= 0) {
        std::fprintf(
            stderr,
            "usage: vyx-heard --speech SPEECH.wav --speech-start MS --talk-seconds S --heard HEARD.wav\n"
            "                 --heard-start MS [--name LISTENER] [--talker TALKER]\n"
            "  (MS: wall-clock ms when the talker's microphone and the listener's speaker began)\n");
        return 2;
    }
    // What the talker's microphone took: the speech file looping for as long as it talked.
    const std::vector<int16_t> file = ReadMono(speech);
    const std::vector<int16_t> played = ReadMono(heard);
    if (file.empty() || played.empty()) {
        std::printf("[%s] what it heard of %s cannot be told: %s could not be read\n", name.c_str(),
                    talker.c_str(), file.empty() ? speech.c_str() : heard.c_str());
        return 1;
    }
    std::vector<int16_t> spoken(static_cast<size_t>(talkSeconds * vyx::cli::kHearingRate));
    for (size_t i = 0; i < spoken.size(); ++i) spoken[i] = file[i % file.size()];
    const vyx::cli::Hearing h = vyx::cli::MeasureHearing(spoken, speechStart, played, heardStart, 1500);
    if (h.speechBlocks == 0 || h.delayMs < 0) {
        std::printf("[%s] heard nothing of %s's speech\n", name.c_str(), talker.c_str());
        return 0;
    }
    std::printf("[%s] heard %.0f %% of %s's speech, %.0f ms after it was said (correlation %.2f)\n",
                name.c_str(), 100.0 * h.share, talker.c_str(), h.delayMs, h.correlation);
    return 0;
}
