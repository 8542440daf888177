#pragma once
// Capture and render devices without hardware for the node and voice-graph tests and benchmarks:
// every device operation succeeds and does nothing. A test double derives from one of them and
// answers only what its test looks at (FillBuffer, WriteToDevice, ...); it still stops its device
// in its own destructor, while its members are alive.
#include <cstdint>

#include "engine/nodes/aud_cap_base.h"
#include "engine/nodes/aud_rnd_base.h"

namespace TE::testing {

class NullCapDevice : public CAudCapBase {
public:
    explicit NullCapDevice(const char* name) : CAudCapBase(name) {}
    int GetDevCnt(int* n) override { return *n = 1, 0; }
    int GetDevName(int, char*, int, char*, int) override { return 0; }
    int SelDev(int) override { return 0; }
    int GetSelDev(int* i) override { return *i = 0, 0; }
    int GetCurrentDeviceInfo(char*, int, char*, int) override { return 0; }
    int IOSHandleFormatChange() override { return 0; }
    int SelMicSrc() override { return 0; }
    int GetDevMicBoost(bool* on) override { return *on = false, 0; }
    int SetDevMicBoost(bool) override { return 0; }
    int InitCapture() override { return 0; }
    int UninitCapture() override { return 0; }
    int StartCapture() override { return 0; }
    int StopCapture() override { return 0; }
};

class NullRndDevice : public CAudRndBase {
public:
    explicit NullRndDevice(const char* name) : CAudRndBase(name) {}
    int GetDevCnt(int* n) override { return *n = 1, 0; }
    int GetDevName(int, char*, int, char*, int) override { return 0; }
    int SelDev(int) override { return 0; }
    int GetSelDev(int* i) override { return *i = 0, 0; }
    int GetCurrentDeviceInfo(char*, int, char*, int) override { return 0; }
    int GetDataToPlay(uint8_t*, int) override { return 0; }
    int GetDeviceQueueSize() override { return 0; }
    int InitDevice() override { return 0; }
    int UninitDevice() override { return 0; }
    int StartDevice() override { return 0; }
    int StopDevice() override { return 0; }
    int WriteToDevice(uint8_t*, int bytes, int* written) override { return *written = bytes, 0; }
    bool CanWriteDevice() override { return false; }
    int GetBufferedSize() override { return 0; }
};

}  // namespace TE::testing
