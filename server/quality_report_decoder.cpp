/*
 * Turns a serialized report envelope into one line of "key=value" text. The envelope is parsed and
 * its report type checked first; only then are the bytes it carries parsed as a second message. A
 * failure at any of these steps gives nothing, never a partial line. After that the fields are
 * appended in a fixed order, and fields the sender left out show their protobuf defaults.
 */
#include "server/quality_report_decoder.h"

#include "cloud/im_quality_report.pb.h"
#include "report/proto/quality_report.pb.h"

namespace vyx::server {

namespace {
constexpr uint32_t kEndOfRoomReport = 1;

// A histogram's eight bucket shares joined by commas.
template <class H>
std::string Ranges(const H& h) {
    // The shares are separately named fields, so they are gathered in an array to be looped over.
    // Any message type with dwrange1 to dwrange8 fits.
    const uint32_t r[8] = {h.dwrange1(), h.dwrange2(), h.dwrange3(), h.dwrange4(),
                           h.dwrange5(), h.dwrange6(), h.dwrange7(), h.dwrange8()};
    std::string text;
    // All eight are written even when zero, as in "10,90,0,0,0,0,0,0", so a share's position tells
    // its bucket.
    for (int i = 0; i < 8; ++i) text += (i ? "," : "") + std::to_string(r[i]);
    return text;
}
}  // namespace

std::optional<std::string> DecodeEndOfRoomReport(std::span<const uint8_t> payload) {
    korvane::av::im::quality::report::ReqBody envelope;
    if (!envelope.ParseFromArray(payload.data(), static_cast<int>(payload.size()))) return std::nullopt;
    if (!envelope.has_report_content() || envelope.report_content().report_type() != kEndOfRoomReport)
        return std::nullopt;
    korvane::av::quality::report::AllReportContent report;
    // The inner report travels as a bytes field, so parsing the envelope has not checked its
    // content.
    if (!report.ParseFromString(envelope.report_content().report_data())) return std::nullopt;
    // A section the report lacks reads as protobuf's default instance, so no presence check is
    // needed before its fields are used.
    const auto& basic = report.basicinfo();
    const auto& connect = report.connectinfo();
    std::string line = "mark=" + std::to_string(report.dwreportmark());
    line += " room=" + std::to_string(connect.ddwroomid());
    line += " errcode=" + std::to_string(connect.ddwerrcode());
    line += " end=" + std::to_string(connect.dwendresult());
    line += " devinfo=" + std::to_string(connect.dwdevinfoconst());
    line += " devicetype=" + std::to_string(basic.dwdevicetype());
    line += " tinyid=" + std::to_string(basic.ddwtinyid());
    line += " clientip=";
    // Addresses are printed as plain decimal numbers. With none, the text is "clientip=" followed
    // directly by the next key.
    for (int i = 0; i < basic.dwclientip_size(); ++i) {
        if (i) line += ',';
        line += std::to_string(basic.dwclientip(i));
    }
    line += " startmark=" + std::to_string(connect.dwstartmark());
    line += " avgroomloss=" + std::to_string(connect.dwavgroomloss());
    line += " avghellortt=" + std::to_string(connect.dwavghellortt());
    // The room's audio figures: its averages and the bucket shares of its rate and loss histograms.
    const auto& audio = report.audioquality();
    line += " avgsendloss=" + std::to_string(audio.audiobasicinfo().dwavgsendloss());
    line += " avgrecvloss=" + std::to_string(audio.audiobasicinfo().dwavgrecvloss());
    // This round trip time comes from the audio section; avghellortt above is the connection
    // section's own figure.
    line += " avgrtt=" + std::to_string(audio.audiobasicinfo().dwavghellorttsample());
    line += " sendbr=" + Ranges(audio.audiosendbitrate());
    line += " recvbr=" + Ranges(audio.audiorecvbitrate());
    line += " sendloss=" + Ranges(audio.audiosendlosspackrate());
    line += " recvloss=" + Ranges(audio.audiorecvlosspackrate());
    const auto& av = report.audiovideoquality();
    line += " avsendloss=" + Ranges(av.audiovideosendlosspackrate());
    line += " avrecvloss=" + Ranges(av.audiovideorecvlosspackrate());
    // The identifier last, as the one free text; control bytes become "?" so a report stays one line.
    line += " identifier=";
    // The cast matters where char is signed: byte 0xC3 of UTF-8 text would be -61, fall below 0x20
    // and turn into "?". Spaces pass, so the identifier runs to the end of the line.
    for (char c : basic.sidentifier()) line += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return line;
}

}  // namespace vyx::server
