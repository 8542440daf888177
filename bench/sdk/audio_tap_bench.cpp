// The engine's audio threads hand every block at a registered tap point to the audio control: the
// application's tap (type 2, what is sent) and the speech-recognition microphone feed, each per 20 ms
// block of 16 kHz mono. Also one member-volume report of the public audio class for 2, 10 and 50
// members. The context runs in a room whose session carries the room stack's audio logic.
#include <benchmark/benchmark.h>

#include <string>

#include "api/av_audio_ctrl_proxy.h"
#include "api/av_context_proxy.h"
#include "api/member_volumes.h"
#include "bench/alloc_counter.h"
#include "room/session/avg_audio_logic.h"
#include "runtime/bin/bi_buffer.h"
#include "runtime/sdk/log_writer.h"
#include "sdk/av_audio_ctrl_impl.h"
#include "ptt/av_mic_data_feed.h"
#include "sdk/context_test_util.h"

namespace {

using namespace korvane::av;
using vyx::bench::AllocCount;
using vyx::bench::ReportAllocs;

// Starts the context once and puts it in a room with the room stack's audio logic.
AVCoreAudioCtrl* InRoom() {
    static AVCoreAudioCtrl* ctrl = [] {
        setenv("VYX_DATA_DIR", "/tmp/vyx-audio-tap-bench", 1);
        LogWriter::GetInstance()->SetLogLevel(LOG_LEVEL_INFO, LOG_LEVEL_NONE);
        IMChannel::s_CustomHost = "127.0.0.1:1";
        AVContextImpl* context = AVContextImpl::GetInstance();
        AVScopePtr<korvane::av::testing::RecordingCallback> started(ScopePtrNew);
        context->Start(AVContext::StartParam{1400000001, "0", "1400000001", "10001"}, started.get());
        korvane::av::testing::PollUntil([&] { return !started->Calls().empty(); });
        static AVScopePtr<korvane::av::testing::SessionDouble> session(ScopePtrNew);
        session->audioLogic.Attach(new CAVGAudioLogic);
        AVContextImplTestPeer::SetSession(context, session.get());
        context->SetRoomState(AVRoomMulti::STATE_ENTER_OK);
        return context->GetAVCoreAudioCtrl();
    }();
    return ctrl;
}

void CountBlock(AUDIO_DATA_TYPE, VYXAudioFrame* frame, void* user) {
    *static_cast<uint64_t*>(user) += frame->dataSize;
}

void BM_AudioDataCallback(benchmark::State& state) {
    AVCoreAudioCtrl* ctrl = InRoom();
    uint64_t bytes = 0;
    ctrl->SetAudioDataCallback(AUDIO_DATA_TYPE_SEND, CountBlock, &bytes);
    char pcm[640] = {};
    int length = sizeof pcm;
    CZOFTDataInterface::audio_param format{16000, 1, 16};
    CZOFTDataInterface::usr_data user{ctrl, 0, 0};
    AVAudioCtrlImpl::AudioDataCallback(2, pcm, &length, &format, &user);
    const long before = AllocCount();
    for (auto _ : state) AVAudioCtrlImpl::AudioDataCallback(2, pcm, &length, &format, &user);
    ReportAllocs(state, before);
    benchmark::DoNotOptimize(bytes);
}
BENCHMARK(BM_AudioDataCallback);

// A feed that only counts, as a channel's queue hand-over would take the buffer.
class CountingFeed : public AVMicDataFeed {
public:
    void SendAudioData(CBIBuffer& pcm, int, int) override { bytes += pcm.GetSize(); }
    uint64_t bytes = 0;
};

void BM_AudioMicDataCallback(benchmark::State& state) {
    CountingFeed feed;
    char pcm[640] = {};
    int length = sizeof pcm;
    CZOFTDataInterface::audio_param format{16000, 1, 16};
    CZOFTDataInterface::usr_data user{&feed, 0, 0};
    const long before = AllocCount();
    for (auto _ : state) AVAudioCtrlImpl::AudioMicDataCallback(0, pcm, &length, &format, &user);
    ReportAllocs(state, before);  // one: the block's copy for the feed
    benchmark::DoNotOptimize(feed.bytes);
}
BENCHMARK(BM_AudioMicDataCallback);

void BM_MemberVolumeReport(benchmark::State& state) {
    InRoom();
    AVAudioCtrlProxy& facade = *AVContextProxy::CreateInstance()->GetAudioCtrl();
    std::list<std::string> members;
    for (int64_t i = 0; i < state.range(0); ++i) members.push_back(std::to_string(20001 + i));
    const long before = AllocCount();
    for (auto _ : state) benchmark::DoNotOptimize(MemberVolumes(facade, members));
    ReportAllocs(state, before);
}
BENCHMARK(BM_MemberVolumeReport)->Arg(2)->Arg(10)->Arg(50);

}  // namespace
