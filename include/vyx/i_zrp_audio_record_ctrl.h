#pragma once
// Karaoke recording against an accompaniment, its preview and its mix-down; completions arrive as
// events 30 (recording), 31 (preview) and 32 (mix-down). One per process; call it on the thread that
// calls IZRPContext::Poll. Results are 0 or an SDK error code.
#include <string>

class IZRPAudioRecordCtrl {
public:
    // The one instance, created on the first call.
    static IZRPAudioRecordCtrl* GetInstance();

    // type 0 voice only, 1 karaoke (with the accompaniment); the recording goes to dstFile, the
    // accompaniment accMixFile is mixed in and accPlayFile is played.
    int StartRecord(int type, const std::string& dstFile, const std::string& accMixFile,
                    const std::string& accPlayFile);
    int StopRecord();
    int PauseRecord();
    int ResumeRecord();
    int SetAccompanyFile(const std::string& path);
    // Times in ms.
    int GetAccompanyTotalTimeByMs();
    int GetRecordTimeByMs();
    int SetRecordTimeByMs(int playTimeMs, int recordTimeMs);
    int SetRecordKaraokeType(int type);
    int GetRecordFileDurationByMs();

    int StartPreview();
    int StopPreview();
    int PausePreview();
    int ResumePreview();
    int SetPreviewTimeByMs(int ms);
    int GetPreviewTimeByMs();

    // Mix-down weights of the voice and of the accompaniment, and the voice's shift in ms.
    int SetMixWeights(float micWeight, float accWeight);
    int AdjustAudioTimeByMs(int ms);
    // Mixes the recording with the accompaniment (needMicData: also write the voice alone).
    int MixRecordFile(bool needMicData);
    int CancelMixRecordFile();

    IZRPAudioRecordCtrl(const IZRPAudioRecordCtrl&) = delete;
    IZRPAudioRecordCtrl& operator=(const IZRPAudioRecordCtrl&) = delete;

private:
    IZRPAudioRecordCtrl() = default;
};
