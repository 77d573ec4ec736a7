// The demuxer's history of the default track's packets and the landing rule
// of a seek, over plain records: no FFmpeg type, so that it is tested alone.
//
// A decoder that reads the stream straight through carries state from packet
// to packet (overlaps, Layer III's bit reservoir). After a seek the target's
// block must be the one that decoder would give there. So a decoder that does
// not stand right after the packet before the target is reset and fed a
// lead-in, the packets before the target that decide that state. When the
// stream does not give such a lead-in (too few packets before the target, a
// lead-in packet that fails, a Layer III reservoir that does not add up),
// packets decode as failures until the state is the stream's again.
//
// PacketHistory plans a landing; the decoder layer resets, feeds and reports
// back what it fed and which packets failed. Not thread-safe; plans allocate
// (the reservoir frame).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace tarnelle {

// One packet of the default track as the demuxer read it.
struct PacketRecord {
    std::int64_t start = 0;      // stream time base
    std::int64_t end = 0;        // start + duration; equal to start when the duration is unknown
    std::int64_t position = -1;  // byte offset in the file, -1 when unknown
    std::size_t size = 0;
    // The demuxer's own bytes of the packet, valid while it holds the packet.
    std::span<const std::uint8_t> bytes;
    std::uint64_t serial = 0;  // counts the packets in the order they were read; set by hold()
};

// What a codec's landing needs, settled when the track opens.
struct LandingRule {
    // Packets decoded inside the seek, just before the target, for codecs whose
    // first block would otherwise come from state of another place in the song:
    // at least lead_in_packets, and more (up to MAX_LEAD_IN_PACKETS) until the
    // packets before the last of them hold lead_in_bytes. None: every packet
    // decodes on its own.
    std::size_t lead_in_packets = 0;
    std::int64_t lead_in_bytes = 0;
    // Layer III: the reservoir the lead-in reaches back into comes from one
    // silent frame that carries its bytes, not from decoding more frames.
    bool rebuild_reservoir = false;
};

// Most packets a lead-in decodes (tiny MPEG audio frames reach back over several).
inline constexpr std::size_t MAX_LEAD_IN_PACKETS = 12;
// Packets kept for a Layer III reservoir: it reaches back 511 bytes (255 in
// MPEG-2), and the smallest MPEG-2 frames carry 3 bytes of data each.
inline constexpr std::size_t RESERVOIR_PACKETS = 128;
// Most packets kept past a landing whose packets all failed to decode.
inline constexpr std::size_t MAX_FAILING_RUN = 16;

// How to ready the decoder for held[target]. Indices are into the history.
struct LandingPlan {
    std::size_t target = 0;
    // Reset the decoder first; when false it already stands right before the
    // target and goes on as it is (nothing else in the plan applies).
    bool reset = false;
    // Layer III: after the reset, a silent frame carrying the reservoir of
    // held[first], then held[first, target), stopping at the first that fails
    // (from there the state is not the stream's). When the silent frame itself
    // fails to decode, the plain lead-in below follows it.
    struct Reservoir {
        std::vector<std::uint8_t> frame;
        std::size_t first = 0;
    };
    std::optional<Reservoir> reservoir;
    // The plain lead-in: held[first, target), each decoded whether or not the
    // one before it failed.
    std::size_t first = 0;
    // Even if every lead-in packet decodes, the decoder will not hold the
    // stream's state at the target: it and the packets after it fail until
    // the state is the stream's again.
    bool target_fails = false;
};

class PacketHistory {
public:
    PacketHistory() = default;
    explicit PacketHistory(LandingRule rule) noexcept : rule_(rule) {}

    [[nodiscard]] const LandingRule& rule() const noexcept { return rule_; }

    // held[0, cursor) were handed out or skipped; held[cursor, size) wait for the caller.
    [[nodiscard]] std::size_t size() const noexcept { return held_.size(); }
    [[nodiscard]] bool empty() const noexcept { return held_.empty(); }
    [[nodiscard]] const PacketRecord& operator[](std::size_t index) const { return held_[index]; }
    [[nodiscard]] const PacketRecord& front() const { return held_.front(); }
    [[nodiscard]] const PacketRecord& back() const { return held_.back(); }
    [[nodiscard]] std::size_t cursor() const noexcept { return cursor_; }
    void set_cursor(std::size_t cursor) noexcept { cursor_ = cursor; }

    // Appends a packet read from the container and gives it the next serial.
    // An unknown length before it ends where it starts.
    std::uint64_t hold(PacketRecord record);
    // Drops what the history no longer needs from the front: what waits, the
    // packet last handed out, the one before it (so that a target between the
    // two is served without a seek) and the lead-in before that. Returns how
    // many packets it dropped, for the caller to drop alongside.
    [[nodiscard]] std::size_t trim();
    // Forgets every packet after a container seek. Reading starts at the
    // track's first packet when `at_track_start`.
    void restart(bool at_track_start);

    // The index of the packet read as `serial`, when it is still held.
    [[nodiscard]] std::optional<std::size_t> index_of(std::uint64_t serial) const;
    // A held packet that starts at or after the target, where the one before
    // it starts before: the place to serve the target from again.
    [[nodiscard]] std::optional<std::size_t> served_from(std::int64_t target) const;

    // The plan for landing on held[target]. `previous_fed_before_seek`: the
    // packet before the target is the one the decoder was fed last before a
    // container seek read it anew.
    [[nodiscard]] LandingPlan plan_landing(std::size_t target, bool previous_fed_before_seek) const;
    // Makes held[index] the next packet handed out; the packets from there
    // stay held while they all fail to decode.
    void land_at(std::size_t index);

    // What the decoder layer reports. A reset forgets what was fed.
    void decoder_reset() noexcept;
    // The default-track packet fed last; none for the silent frame.
    void fed(std::optional<std::uint64_t> serial) noexcept { last_fed_ = serial; }
    [[nodiscard]] std::optional<std::uint64_t> last_fed() const noexcept { return last_fed_; }
    // The last packet fed that failed to decode.
    void feed_failed(std::optional<std::uint64_t> serial) noexcept { failed_feed_ = serial; }
    // A packet handed out decoded: what was held for a failing run may go.
    void decoded() noexcept { failing_since_.reset(); }
    // After a plain lead-in of held[first, target): whether the decoder holds
    // the stream's state, given what failed.
    void finish_lead_in(std::size_t first, std::size_t target);
    // From held[first] on the decoder's state is not the stream's.
    void state_untrue_from(std::size_t first) { untrue_from_ = held_[first].serial; }
    // Whether the decoder's state is not known to be the stream's.
    [[nodiscard]] bool state_untrue() const noexcept { return untrue_from_.has_value(); }
    // Whether the decoder, about to be fed held[index], holds the stream's
    // state for it; once it does, it goes on as a straight read.
    [[nodiscard]] bool holds_stream_state(std::size_t index);

private:
    [[nodiscard]] bool lead_in_holds(std::size_t first, std::size_t index,
                                     std::optional<std::uint64_t> failed_feed) const;
    [[nodiscard]] bool reservoir_holds(std::size_t first, std::size_t index, std::size_t real,
                                       std::size_t carried) const;
    [[nodiscard]] std::size_t lead_in_length(std::size_t index) const;
    [[nodiscard]] std::optional<LandingPlan::Reservoir> reservoir_lead_in(std::size_t index) const;

    LandingRule rule_;
    std::deque<PacketRecord> held_;
    std::size_t cursor_ = 0;
    std::uint64_t next_serial_ = 0;
    // Serial of the track's first packet when reading since opening or the
    // last container seek began there, so that a lead-in may start there.
    std::optional<std::uint64_t> track_start_;
    // Serial of the packet the last landing made next while every packet
    // handed out since then failed to decode: those stay held, so that the
    // next target among them is served again instead of sought backward.
    std::optional<std::uint64_t> failing_since_;
    // The default-track packet the decoder was fed last.
    std::optional<std::uint64_t> last_fed_;
    // Since the decoder's last reset: the last packet fed that failed to
    // decode, and while the state is not the stream's, the first packet fed.
    std::optional<std::uint64_t> failed_feed_;
    std::optional<std::uint64_t> untrue_from_;
};

}  // namespace tarnelle
