#pragma once
// Public result codes: what every public operation returns and what every event's "result" carries.
// 0 is success. The voice-message events (5001 to 5007) also carry the voice-message manager's own
// codes: 4097-4104 recording, 8193-8200 upload, 12289-12297 download, 20481 playback, 32769-32786
// speech to text.
namespace vyx {

enum Result : int {
    kOk = 0,                          // success
    kErrRepetitiveOperation = 1001,   // already running or done (a second enter or exit, ...)
    kErrExclusiveOperation = 1002,    // another operation excludes it (switch to the current room, ...)
    kErrHasInTheState = 1003,         // already in the requested state
    kErrInvalidArgument = 1004,       // a missing, empty or out-of-range argument
    kErrTimeout = 1005,               // a request got no answer in time
    kErrNotImplemented = 1006,        // not available in this deployment or on this platform
    kErrNotOnMainThread = 1007,       // called off the thread that runs Poll
    kErrContextNotStarted = 1101,     // InitEngine has not completed
    kErrRoomNotExist = 1201,          // there is no entered room
    kErrNoSuchDevice = 1301,          // the device does not exist or cannot be selected
    kErrSignallingFailed = 6999,      // a signalling request failed, or room administration forbids it
    kErrSignallingRefused = 7000,     // the signalling channel refused the request
    kErrServiceRefused = 7004,        // a server refused the request or could not be reached
    kErrTicketRefused = 7005,         // a server refused the request's ticket
    kErrTicketCheckFailed = 7006,     // a server's check of the ticket (auth buffer) failed
    kErrInOtherRoom = 7007,           // enter while another room is entered
    kErrServiceNotOpened = 7012,      // the service is not opened for this application
    kErrServerResponse = 10001,       // a server refused a command
    kErrRoomServer = 10003,           // the room server failed the request
    kErrRoomDissolved = 10007,        // the room was dissolved (10008 to 10025: other room-server codes)
    kErrUnknown = 65536,              // an unknown failure
    kErrChorusWrongStatus = 720001,   // a chorus operation in the wrong chorus state
};

}  // namespace vyx
