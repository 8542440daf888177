#pragma once
// Test helper: the calls the SDK context makes into the node wrapper and the node reporter at start,
// enter, hello rounds, exit and stop, in their order, so the reporter can be driven as the context will
// drive it. Completions of the reports arrive on the main thread (the caller polls it).

#include <string>

#include "report/av_node_report.h"
#include "report/av_node_wrapper.h"
#include "report/av_quality_report.h"

namespace korvane::av::testing {

class ScriptedContext {
public:
    explicit ScriptedContext(std::string dir) : m_dir(std::move(dir)) {
        AVNodeWrapper* raw = nullptr;
        if (AVNodeWrapper::GetInstance(&raw)) m_wrapper.Attach(raw);
        AVNodeReport::GetInstance(m_reporter);
    }

    // The context's start and its successful completion.
    void Start() {
        m_wrapper->ResetNodeInternal(1);
        m_wrapper->ResetNodeInternal(2);
        m_wrapper->ResetNodeInternal(0, kPathGroupAll);
        Mark(kPathStartContext, 1000);
        m_reporter->SetAppVersion("scripted-1.0");
        m_reporter->Init(nullptr, m_dir);
        m_reporter->SetReportLevel(AVNodeReport::kReportLevelRelease);
        Mark(kPathStartContext, 1999);
        m_reporter->Report(AVNodeReport::kPartSdkBackup);
        m_wrapper->ResetNodeInternal(1);
        nodeinfo::tagBasicInfo basic;
        basic.sdkversion = "1.0.0";
        basic.ostype = 4;
        basic.identifierstr = "10086";
        basic.tinyid = 10086;
        m_wrapper->SetNodeInternal(1, &basic);
        m_reporter->Save(AVNodeReport::kPartSdkCur, false);
    }
    // An accepted enter-room call and its successful completion.
    void Enter(uint32_t room) {
        m_reporter->Report(AVNodeReport::kPartRoomBackup);
        m_wrapper->ResetNodeInternal(0, kPathSubVideo);
        m_wrapper->ResetNodeInternal(0, kPathGroupRoom);
        Mark(kPathEnterRoom, 10000);
        m_wrapper->ResetQualityInternal(1);
        m_wrapper->ResetQualityInternal(2);
        m_wrapper->ResetNodeInternal(2);
        m_wrapper->SetNodeInternal(2, 1, 1);
        AVQualityReport::GetInstance()->SetUserState(AVQualityReport::kOwnAudioOn, true);
        m_wrapper->ResetNodeInternal(2);
        nodeinfo::tagRoomInfo info;
        info.app_room_id = room;
        m_wrapper->SetNodeInternal(2, 0, &info);
        Mark(kPathEnterRoom, 19999);
    }
    // One hello round of the room logic.
    void Hello() {
        AVQualityReport::GetInstance()->AddAudioSample(48000, 0);
        AVQualityReport::GetInstance()->AddAudioTime(2000, 0);
        m_reporter->Save(AVNodeReport::kPartRoomCur, true);
    }
    // An accepted exit-room call and its completion.
    void Exit(uint32_t room) {
        Mark(kPathExitRoom, 40000);
        m_wrapper->ResetNodeInternal(2);
        nodeinfo::tagRoomInfo info;
        info.app_room_id = room;
        m_wrapper->SetNodeInternal(2, 0, &info);
        m_wrapper->SetNodeInternal(2, 1, 0);
        Mark(kPathExitRoom, 49999);
        m_reporter->Report(AVNodeReport::kPartRoomCur);
    }
    // The context's stop.
    void Stop() {
        Mark(kPathStopContext, 50000);
        Mark(kPathStopContext, 59999);
        m_reporter->Save(AVNodeReport::kPartSdkCur, false);
    }

private:
    void Mark(int path, int node) { m_wrapper->SetNodeInternal(0, path, node, 0); }

    std::string m_dir;
    AVScopePtr<AVNodeWrapper> m_wrapper;
    AVScopePtr<AVNodeReport> m_reporter;
};

}  // namespace korvane::av::testing
