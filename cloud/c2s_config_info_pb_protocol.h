#pragma once
// Builds the client-information report (the configuration request) from the terminal record.

#include <cstdint>
#include <string>

#include "cloud/av_engine_common.h"
#include "cloud/putinfo.pb.h"

namespace korvane::av {

class C2SConfigInfoPBProtocol {
public:
    virtual ~C2SConfigInfoPBProtocol() = default;

    // Builds the request and serialises it into buffer (capacity size bytes). 0 with size set to
    // the bytes written; -1 (size untouched) when it does not fit.
    virtual int pack(char*& buffer, unsigned& size);
    // Keeps the tiny id and the record for the next request; 0.
    virtual int Init(uint64_t tinyId, const AVEngineCommon::tagTerminalInfo& info);
    // Replaces the tiny id of the next request.
    virtual void UpdateSelfUIN(uint64_t tinyId);

    // The model name of a device-type code: codes outside 1..199 give 0 with name unchanged; a
    // listed code sets name and gives 0; an unlisted code in 1..199 gives -1.
    static int GetDeviceNameForIos(int code, std::string& name);
    // The platform text of a device-type code.
    static const char* PlatformDesc(int code);

protected:
    // Fills the head: body type 1, tiny id, application id, a fresh sequence, the held digest.
    virtual void makeHead(korvane::im::cs::longconn::putinfo::PutinfoHead& head);
    // Fills the eleven report fields from the record.
    virtual void makeBody(korvane::im::cs::longconn::putinfo::CmdReportClientInfoReqBody& body);

private:
    uint64_t m_tinyId = 0;
    AVEngineCommon::tagTerminalInfo m_info;
    korvane::im::cs::longconn::putinfo::ReqBody m_req;  // reused for every request
};

}  // namespace korvane::av
