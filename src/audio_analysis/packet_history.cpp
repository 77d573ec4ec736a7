#include "packet_history.hpp"

#include "layer3_frame.hpp"

#include <algorithm>

namespace tarnelle {
namespace {

// Real Layer III frames a block depends on before its own: one in MPEG-1, two
// in MPEG-2 and 2.5 (the two granules of overlap and synthesis state).
std::optional<std::size_t> frames_before(const PacketRecord& record) {
    const auto frame = parse_whole_layer3(record.bytes);
    if (!frame) {
        return std::nullopt;
    }
    return 2 / frame->granules;
}

// The most a Layer III decoder keeps of a frame for the next one to reach
// back into: the frame's last bytes.
constexpr std::size_t MAX_RESERVOIR = 512;

}  // namespace

std::uint64_t PacketHistory::hold(PacketRecord record) {
    record.serial = next_serial_++;
    if (!held_.empty() && held_.back().end == held_.back().start) {
        held_.back().end = record.start;  // an unknown length ends where the next packet starts
    }
    held_.push_back(record);
    return record.serial;
}

std::size_t PacketHistory::trim() {
    const std::size_t keep = rule_.rebuild_reservoir
                                 ? RESERVOIR_PACKETS
                                 : (rule_.lead_in_bytes > 0 ? MAX_LEAD_IN_PACKETS : rule_.lead_in_packets) + 2;
    std::size_t dropped = 0;
    while (cursor_ > keep) {
        if (failing_since_ && held_.front().serial + keep >= *failing_since_ && cursor_ <= keep + MAX_FAILING_RUN) {
            break;
        }
        held_.pop_front();
        --cursor_;
        ++dropped;
    }
    return dropped;
}

void PacketHistory::restart(bool at_track_start) {
    last_fed_.reset();
    held_.clear();
    cursor_ = 0;
    failing_since_.reset();
    // Aimed at or before the track's first frame, the seek lands on its first packet.
    track_start_ = at_track_start ? std::optional{next_serial_} : std::nullopt;
}

std::optional<std::size_t> PacketHistory::index_of(std::uint64_t serial) const {
    if (held_.empty() || serial < held_.front().serial || serial - held_.front().serial >= held_.size()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(serial - held_.front().serial);
}

std::optional<std::size_t> PacketHistory::served_from(std::int64_t target) const {
    if (held_.empty() || target <= held_.front().start) {
        return std::nullopt;
    }
    for (std::size_t index = 1; index < held_.size(); ++index) {
        if (held_[index].start >= target) {
            return index;
        }
    }
    return std::nullopt;
}

void PacketHistory::land_at(std::size_t index) {
    cursor_ = index;
    failing_since_ = held_[index].serial;
}

void PacketHistory::decoder_reset() noexcept {
    last_fed_.reset();
    failed_feed_.reset();
    untrue_from_.reset();
}

// Layer III: whether a decoder that holds `carried` bytes of the stream's main
// data before held[first] and is fed the frames from there on has what a
// straight read has for the frames that decide held[index]'s block (the `real`
// frames before it, and itself): each of them reaches back only into bytes the
// decoder was given, and no further than the frame before it leaves, so that
// a straight read has those bytes too.
bool PacketHistory::reservoir_holds(std::size_t first, std::size_t index, std::size_t real, std::size_t carried) const {
    std::size_t fed = carried;
    for (std::size_t i = first; i <= index; ++i) {
        const auto frame = parse_whole_layer3(held_[i].bytes);
        if (!frame) {
            return false;
        }
        if (i + real >= index && frame->main_data_begin > 0) {
            const auto before = i > 0 ? parse_whole_layer3(held_[i - 1].bytes) : std::nullopt;
            const auto left = before ? before->reservoir_after() : std::nullopt;
            if (frame->main_data_begin > fed || !left || std::min(*left, MAX_RESERVOIR) < frame->main_data_begin) {
                return false;
            }
        }
        fed += frame->data_size();
    }
    return true;
}

// Whether a decoder reset before held[first] and fed every packet from there
// up to held[index] holds the stream's state for held[index], when the last
// packet fed that failed to decode was `failed_feed`.
bool PacketHistory::lead_in_holds(std::size_t first, std::size_t index,
                                  std::optional<std::uint64_t> failed_feed) const {
    if (track_start_ == held_[first].serial) {
        return true;  // a decoder that starts at the track's start is the straight one
    }
    // What a packet that failed to decode left behind is unknown: count from after it.
    if (failed_feed && *failed_feed >= held_[first].serial) {
        const auto failed = index_of(*failed_feed);
        if (!failed || *failed >= index) {
            return false;
        }
        first = *failed + 1;
    }
    if (rule_.rebuild_reservoir) {
        const auto real = frames_before(held_[index]);
        return real && first + *real <= index && reservoir_holds(first, index, *real, 0);
    }
    return index - first >= rule_.lead_in_packets;
}

// How many held packets before held[index] the decoded lead-in takes: at
// least lead_in_packets, and more until the ones before the last of them
// hold lead_in_bytes of frame data.
std::size_t PacketHistory::lead_in_length(std::size_t index) const {
    std::size_t lead_in = std::min(rule_.lead_in_packets, index);
    std::int64_t bytes = 0;
    while (lead_in < std::min(index, MAX_LEAD_IN_PACKETS) && bytes < rule_.lead_in_bytes) {
        // Only the data after a frame's header and side information (at most
        // 38 bytes) can be reached back into.
        bytes += std::max(static_cast<std::int64_t>(held_[index - lead_in - 1].size) - 38, std::int64_t{0});
        ++lead_in;
    }
    return lead_in;
}

// Layer III output depends on the two granules before it (overlap and
// synthesis state), and their data on the bit reservoir before them. So the
// lead-in of held[index] is a silent frame that carries that reservoir, then
// the real frames that hold the two granules. That costs one cheap frame
// instead of the two or more real ones it would take to fill the reservoir by
// decoding. It serves only where it gives the reservoir that a straight read has.
std::optional<LandingPlan::Reservoir> PacketHistory::reservoir_lead_in(std::size_t index) const {
    const auto real = frames_before(held_[index]);
    if (!real || index < *real) {
        return std::nullopt;
    }
    const std::size_t first = index - *real;
    const auto carried = parse_whole_layer3(held_[first].bytes);
    if (!carried || !reservoir_holds(first, index, *real, carried->main_data_begin)) {
        return std::nullopt;
    }
    std::vector<std::span<const std::uint8_t>> before;
    before.reserve(first);
    for (std::size_t i = 0; i < first; ++i) {
        before.push_back(held_[i].bytes);
    }
    LandingPlan::Reservoir reservoir{reservoir_frame_before(held_[first].bytes, before), first};
    if (reservoir.frame.empty()) {
        return std::nullopt;
    }
    return reservoir;
}

LandingPlan PacketHistory::plan_landing(std::size_t target, bool previous_fed_before_seek) const {
    LandingPlan plan;
    plan.target = target;
    plan.first = target;
    if (rule_.lead_in_packets == 0) {
        return plan;  // every packet decodes on its own
    }
    if (target > 0 && (last_fed_ == held_[target - 1].serial || previous_fed_before_seek)) {
        return plan;
    }
    plan.reset = true;
    // Planned as after the reset: nothing fed has failed yet.
    if (rule_.rebuild_reservoir) {
        plan.reservoir = reservoir_lead_in(target);
    }
    plan.first = target - lead_in_length(target);
    if (!lead_in_holds(plan.first, target, std::nullopt)) {
        // A damaged reservoir may reach further back than the usual lead-in.
        plan.first = target - std::min(target, MAX_LEAD_IN_PACKETS);
    }
    plan.target_fails = !lead_in_holds(plan.first, target, std::nullopt);
    return plan;
}

void PacketHistory::finish_lead_in(std::size_t first, std::size_t target) {
    if (!lead_in_holds(first, target, failed_feed_)) {
        untrue_from_ = held_[first].serial;
    }
}

bool PacketHistory::holds_stream_state(std::size_t index) {
    if (!untrue_from_) {
        return true;
    }
    // Every packet held since then was fed; the oldest ones may have left the history.
    const std::size_t first = index_of(*untrue_from_).value_or(0);
    if (first < index && lead_in_holds(first, index, failed_feed_)) {
        untrue_from_.reset();
        return true;
    }
    return false;
}

}  // namespace tarnelle
