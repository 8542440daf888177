#include "server/media_budget.h"

#include <algorithm>

namespace vyx::server {

MediaBudget::MediaBudget(Rate rate) : m_rate(rate), m_packets(rate.packetsPerS), m_bytes(rate.bytesPerS) {}

MediaBudget::Rate MediaBudget::ForVoice(uint32_t bitRate) {
    constexpr uint32_t kPackets = 1000 / kShortestPacketMs;
    return {kCopies * kPackets, kCopies * (bitRate / 8 + kPackets * kHeadBytes)};
}

void MediaBudget::SetRate(Rate rate) {
    m_rate = rate;
    m_packets = std::min<double>(m_packets, rate.packetsPerS);
    m_bytes = std::min<double>(m_bytes, rate.bytesPerS);
}

bool MediaBudget::Take(size_t bytes, uint64_t nowMs) {
    if (m_started && nowMs > m_lastMs) {
        const double seconds = static_cast<double>(nowMs - m_lastMs) / 1000.0;
        m_packets = std::min<double>(m_rate.packetsPerS, m_packets + seconds * m_rate.packetsPerS);
        m_bytes = std::min<double>(m_rate.bytesPerS, m_bytes + seconds * m_rate.bytesPerS);
    }
    if (!m_started || nowMs > m_lastMs) m_lastMs = nowMs;
    m_started = true;
    if (m_packets < 1.0 || m_bytes < static_cast<double>(bytes)) return false;
    m_packets -= 1.0;
    m_bytes -= static_cast<double>(bytes);
    return true;
}

// (Clocks and sequences wrap around: they are compared as differences of 32-bit numbers.)

bool MediaStreamCheck::Leads(const Stream& s, const Track& t, uint64_t nowMs) {
    if (!t.followed) return false;
    for (size_t i = 0; i < s.count; ++i) {
        const Track& o = s.tracks[i];
        if (&o == &t || !o.followed || nowMs - o.lastMs > kLiveMs) continue;
        if (o.heardMs > t.heardMs || (o.heardMs == t.heardMs && o.sinceMs < t.sinceMs)) return false;
    }
    return true;
}

const MediaStreamCheck::Track* MediaStreamCheck::ClockReference() const {
    const Track* best = nullptr;
    for (const auto& [key, s] : m_streams) {
        for (size_t i = 0; i < s.count; ++i) {
            const Track& t = s.tracks[i];
            if (t.followed && t.heardMs >= kClockTrustMs && (!best || t.heardMs > best->heardMs)) best = &t;
        }
    }
    return best;
}

MediaStreamCheck::Stream* MediaStreamCheck::StreamOf(uint32_t key, uint64_t nowMs) {
    if (auto it = m_streams.find(key); it != m_streams.end()) return &it->second;
    if (m_streams.size() >= kStreams) {
        // An idle stream heard least makes room; streams heard lately keep their places.
        auto idle = m_streams.end();
        uint64_t idleHeard = 0;
        for (auto it = m_streams.begin(); it != m_streams.end(); ++it) {
            if (nowMs - it->second.lastMs <= kLiveMs) continue;
            uint64_t heard = 0;
            for (size_t i = 0; i < it->second.count; ++i) heard = std::max(heard, it->second.tracks[i].heardMs);
            if (idle == m_streams.end() || heard < idleHeard) {
                idle = it;
                idleHeard = heard;
            }
        }
        if (idle == m_streams.end()) return nullptr;
        m_streams.erase(idle);
    }
    return &m_streams[key];
}

MediaStreamCheck::Track* MediaStreamCheck::NewTrack(Stream& s, uint32_t seq, uint32_t offset, uint64_t nowMs) {
    Track* place = nullptr;
    if (s.count < kTracks) {
        place = &s.tracks[s.count++];
    } else {
        // A track not yet followed goes first (the one heard from longest ago), then a followed one
        // no longer live that was heard least: a member's own track, heard longest, goes last.
        for (size_t i = 0; i < s.count; ++i) {
            Track& t = s.tracks[i];
            if (!t.followed && (!place || place->followed || t.lastMs < place->lastMs)) place = &t;
            if (t.followed && nowMs - t.lastMs > kLiveMs && (!place || (place->followed && t.heardMs < place->heardMs)))
                place = &t;
        }
        if (!place) return nullptr;
    }
    bool first = true;
    for (size_t i = 0; i < s.count; ++i) first = first && (&s.tracks[i] == place || !s.tracks[i].followed);
    *place = Track{seq, 1, nowMs, nowMs, offset};
    // A stream's first track is followed from its first packet; any later one has to show a run.
    if (first) {
        place->followed = true;
        place->sinceMs = nowMs;
    }
    return place;
}

MediaStreamCheck::Verdict MediaStreamCheck::Check(uint32_t key, uint32_t seq, uint32_t stampMs, uint64_t nowMs) {
    const uint32_t offset = stampMs - static_cast<uint32_t>(nowMs);
    const auto within = [offset](uint32_t clock) {
        const auto drift = static_cast<int32_t>(offset - clock);
        return drift <= kClockAheadMs && drift >= -kClockBehindMs;
    };
    if (const Track* reference = ClockReference(); reference && !within(reference->clockOffsetMs))
        return Verdict::kForeign;
    Stream* s = StreamOf(key, nowMs);
    if (!s) return Verdict::kForeign;
    s->lastMs = nowMs;

    // The track whose window holds seq: ahead of its highest by what the time since allows, or a
    // window behind it. Followed tracks heard longer are asked first.
    Track* track = nullptr;
    int32_t ahead = 0;
    for (size_t i = 0; i < s->count; ++i) {
        Track& t = s->tracks[i];
        const auto a = static_cast<int32_t>(seq - t.highest);
        const uint64_t allowed = std::min<uint64_t>(kMaxAhead, kAheadSlack + (nowMs - t.advancedMs) / kMsPerPacket);
        const bool inside = a > 0 ? static_cast<uint64_t>(a) <= allowed : t.highest - seq < kBehind;
        if (!inside || !within(t.clockOffsetMs)) continue;
        if (!track || (t.followed && !track->followed) ||
            (t.followed == track->followed && t.heardMs > track->heardMs)) {
            track = &t;
            ahead = a;
        }
    }
    if (!track) {
        track = NewTrack(*s, seq, offset, nowMs);
        return track && Leads(*s, *track, nowMs) ? Verdict::kNew : Verdict::kForeign;
    }

    Track& t = *track;
    bool repeat = false;
    if (ahead > 0) {
        if (!t.followed) {
            t.run = static_cast<uint32_t>(ahead) <= kRunStep && nowMs - t.lastMs <= kRunGapMs ? t.run + 1 : 1;
            if (t.run >= kRunToFollow) {
                t.followed = true;
                t.sinceMs = nowMs;
            }
        }
        t.seen = ahead >= 64 ? 1 : (t.seen << ahead) | 1;
        t.highest = seq;
        t.heardMs += std::min<uint64_t>(kCreditMs, nowMs - t.advancedMs);
        t.advancedMs = nowMs;
        // Only packets that move the track on tell its sender's clock (a late one carries an old
        // stamp), each by an eighth: one packet sent again long after its stamp moves it little.
        t.clockOffsetMs += static_cast<uint32_t>(static_cast<int32_t>(offset - t.clockOffsetMs) / 8);
    } else {
        const uint64_t bit = uint64_t{1} << (t.highest - seq);
        repeat = (t.seen & bit) != 0;
        t.seen |= bit;
    }
    t.lastMs = nowMs;
    if (!Leads(*s, t, nowMs)) return Verdict::kForeign;
    return repeat ? Verdict::kRepeat : Verdict::kNew;
}

}  // namespace vyx::server
