#pragma once
// Public event numbers delivered through IZRPDelegate::OnEvent, with the keys of their data.
namespace vyx {

enum Event : int {
    kEventEnterRoom = 1,          // "result", "error_info"
    kEventExitRoom = 2,           // "result", "error_info"
    kEventRoomDisconnect = 3,     // "result", "error_info"
    kEventMembersUpdate = 4,      // "event_id" (1 entered, 2 left, 3..10 media states), "user_list"
    kEventUserNumbers = 7,        // "AllUser", "AccUser", "ProxyUser"
    kEventAudioStreams = 8,       // "AudioStreams"
    kEventReconnecting = 11,      // "result", "error_info"
    kEventReconnected = 12,       // "result", "error_info"
    kEventSwitchRoom = 13,        // "result", "error_info"
    kEventChangeRoomType = 21,    // "new_room_type", "sub_event_type", "result", "error_info"
    kEventAudioDataIssue = 22,    // "result"
    kEventRoomSharingStart = 23,  // "result"
    kEventRoomSharingStop = 24,   // "result"
    kEventRecordFinished = 30,    // "result", "filepath", "duration"
    kEventRecordPreview = 31,     // "result"
    kEventRecordMixed = 32,       // "result", "filepath", "mic_filepath", "duration"
    kEventMemberVolumes = 1020,   // one key per member open id: its volume
    kEventQuality = 1022,         // "weight", "loss", "delay"
    kEventAccompanyEnd = 1090,    // "result", "file_path", "is_finished"
    kEventAudioRoute = 1091,      // "result", "error_info", "sub_type"
    kEventCustomData = 1092,      // "content", "sub_type", "senderid"
    kEventSpeechToText =
        1093,             // "result", "sub_type", "slice_type", "index", "voice_text_str" or "error_info"
    kEventChorus = 1094,  // "result", "error_info", "Accompanier_Openid", "sub_type"
    kEventRangeAudioTeam = 1095,     // "result", "error_info", "teamid", "sub_type"
    kEventHardwareDelayTest = 2001,  // "result"
    kEventDelayPreviewTest = 2002,   // "result"
    kEventPttRecorded = 5001,        // "result", "file_path"
    kEventPttUploaded = 5002,        // "result", "file_path", "file_id"
    kEventPttDownloaded = 5003,      // "result", "file_path", "file_id"
    kEventPttPlayed = 5004,          // "result", "file_path"
    kEventPttToText = 5005,          // "result", "text", "file_id"
    kEventPttStreamDone = 5006,      // "result", "file_path", "file_id", "text"
    kEventPttStreamRunning = 5007,   // "result", "file_path", "file_id", "text"
    kEventRoomManager = 6000,  // "SenderID", "ReceiverID", "UUID", "OperateType", "OperateValue", "Result"
};

}  // namespace vyx
