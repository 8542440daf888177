#pragma once
// The node records' data: one record per path (a fixed list of nodes, each with a wall-clock time and a
// result code, and the path's stage durations), the static description of every path, and the
// enter-room breakdown handed to the context when a room is left.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "cloud/av_node_marks.h"

namespace korvane::av {

// Result code of a node that was not recorded.
inline constexpr int32_t kNodeCodeNotRecorded = 65536;
// Duration that could not be computed.
inline constexpr int32_t kDurationInvalid = -1;

// One node of a record: time in milliseconds since the Unix epoch (0 = not recorded) and its code.
struct tagNodeInfo {
    uint64_t time = 0;
    int32_t code = kNodeCodeNotRecorded;
};

// A path record. The concrete record of each path derives from it with the path's node and duration
// counts; a record is always handled as the type of its own path.
struct tagPathInfo {
    virtual ~tagPathInfo() = default;
    // The nodes in node order.
    virtual std::span<tagNodeInfo> Nodes() = 0;
    virtual std::span<const tagNodeInfo> Nodes() const = 0;
    // The durations in milliseconds, in the path's order (-1 = not computed).
    virtual std::span<int32_t> Durations() = 0;
    virtual std::span<const int32_t> Durations() const = 0;
    // Back to the default state: every time 0, every code 65536, every duration -1.
    void Reset();

    int32_t path_id = 0;

protected:
    explicit tagPathInfo(int32_t id) : path_id(id) {}
    tagPathInfo(const tagPathInfo&) = default;
    tagPathInfo& operator=(const tagPathInfo&) = default;
};

template <int32_t PathId, size_t NodeCount, size_t DurationCount>
struct tagPathInfoT final : tagPathInfo {
    static constexpr int32_t kPathId = PathId;
    tagPathInfoT() : tagPathInfo(PathId) { Reset(); }
    std::span<tagNodeInfo> Nodes() override { return nodes; }
    std::span<const tagNodeInfo> Nodes() const override { return nodes; }
    std::span<int32_t> Durations() override { return durations; }
    std::span<const int32_t> Durations() const override { return durations; }

    std::array<tagNodeInfo, NodeCount> nodes{};
    std::array<int32_t, DurationCount> durations{};
};

using tagPathInfoStartContext = tagPathInfoT<kPathStartContext, 8, 4>;
using tagPathInfoEnterRoom = tagPathInfoT<kPathEnterRoom, 18, 9>;
using tagPathInfoRecvFCVF = tagPathInfoT<kPathRecvFCVF, 6, 6>;
using tagPathInfoNotifySemiARCVIdList = tagPathInfoT<kPathNotifySemiARCVIdList, 4, 2>;
using tagPathInfoRequestCameraView = tagPathInfoT<kPathRequestCameraView, 4, 2>;
using tagPathInfoSubVideo = tagPathInfoT<kPathSubVideo, 8, 5>;
using tagPathInfoExitRoom = tagPathInfoT<kPathExitRoom, 12, 6>;
using tagPathInfoStopContext = tagPathInfoT<kPathStopContext, 2, 1>;

// The enter-room breakdown, all from the current records (times in ms since the epoch, durations in ms).
struct TimeConsumeInfo {
    uint64_t enter_room_times[18] = {};
    int32_t enter_room_durations[9] = {};
    uint64_t request_camera_view_times[4] = {};
    uint64_t recv_fcvf_times[6] = {};
    int32_t recv_fcvf_durations[6] = {};
    int32_t notify_semi_arcv_id_list_durations[2] = {};
};

// A node of a path's description: its id, its name in the log lines and the node that must already
// hold a time before it may be recorded (0: none).
struct NodeDesc {
    int id;
    const char* name;
    int required;
};

// A stage duration: the later node's time minus the earlier one's.
struct DurationDesc {
    int later;
    int earlier;
};

// What the records and their print lines know of a path.
struct PathDesc {
    int id;
    const char* name;
    std::span<const NodeDesc> nodes;
    std::span<const DurationDesc> durations;
    // Nodes listed in the Time line (by index).
    std::span<const uint8_t> time_line_nodes;
    // Durations tested for -1 (invalid-time marker) and codes tested for non-zero (error marker), by index.
    std::span<const uint8_t> checked_durations;
    std::span<const uint8_t> checked_codes;
    // The TimeConsuming line: "%s %s. " then the marker and one "%4d" per duration, in order.
    const char* time_consuming_format;
    // The number of records of the path (1, or 2 for the room paths).
    int slots;
};

// The description of path id, or null for an id outside the table.
const PathDesc* FindPathDesc(int path);
// The index of node in the path's node list, or -1.
int FindNodeIndex(const PathDesc& desc, int node);

}  // namespace korvane::av
