// The packet history's landing plans and the Layer III reservoir frame, over
// plain records: no FFmpeg in this program.
#include "layer3_frame.hpp"
#include "packet_history.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace tarnelle {
namespace {

// An MPEG-1 mono frame (48 kHz, 64 kbit/s: 192 bytes, 21 of header and side
// information, 171 of data) with main_data_begin set, both granules empty
// (so it leaves all its data for the next frame) unless `overrun`, and its
// data bytes numbered from `mark`.
std::vector<std::uint8_t> mono_frame(unsigned main_data_begin, std::uint8_t mark, bool overrun = false) {
    std::vector<std::uint8_t> bytes(192, 0);
    const std::uint32_t header = 0xfffb54c4;
    for (int i = 0; i < 4; ++i) {
        bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(header >> (24 - 8 * i));
    }
    bytes[4] = static_cast<std::uint8_t>(main_data_begin >> 1);
    bytes[5] = static_cast<std::uint8_t>((main_data_begin & 1) << 7);
    if (overrun) {
        bytes[6] = 0x3f;  // a coded length of 4095 bits: its data ends past the frame
        bytes[7] = 0xfc;
    }
    for (std::size_t i = 21; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(mark + i);
    }
    return bytes;
}

// Free format: bit-rate index 0, so the frame has no length of its own.
std::vector<std::uint8_t> free_format_frame() {
    std::vector<std::uint8_t> bytes = mono_frame(0, 0);
    bytes[2] &= 0x0f;
    return bytes;
}

std::vector<std::uint8_t> tail_of(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    return {bytes.end() - static_cast<std::ptrdiff_t>(count), bytes.end()};
}

TEST(Layer3Reservoir, SilentFrameCarriesTheBytesTheFrameBeginsIn) {
    const auto a = mono_frame(0, 10);
    const auto b = mono_frame(0, 20);
    const auto free = free_format_frame();
    struct Case {
        const char* name;
        std::vector<std::uint8_t> frame;
        std::vector<std::vector<std::uint8_t>> before;
        std::optional<std::vector<std::uint8_t>> reservoir;  // none: no frame
    };
    std::vector<std::uint8_t> both = tail_of(a, 79);
    const auto end_of_b = tail_of(b, 171);
    both.insert(both.end(), end_of_b.begin(), end_of_b.end());
    const std::vector<Case> cases = {
        {"reaches back nowhere", mono_frame(0, 30), {}, std::vector<std::uint8_t>{}},
        {"covered by the frame before", mono_frame(100, 30), {a, b}, tail_of(b, 100)},
        {"spans two frames, nearest last", mono_frame(250, 30), {a, b}, both},
        {"not covered", mono_frame(250, 30), {b}, std::nullopt},
        {"nothing held before", mono_frame(1, 30), {}, std::nullopt},
        {"free-format frame beyond what it needs is not read", mono_frame(100, 30), {free, b}, tail_of(b, 100)},
        {"free-format frame in the way", mono_frame(250, 30), {free, b}, std::nullopt},
        {"free-format target", free, {a, b}, std::nullopt},
        {"a packet of more than one frame",
         [&] {
             auto two = a;
             two.insert(two.end(), b.begin(), b.end());
             return two;
         }(),
         {a},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::span<const std::uint8_t>> before(c.before.begin(), c.before.end());
        const std::vector<std::uint8_t> silent = reservoir_frame_before(c.frame, before);
        ASSERT_EQ(!silent.empty(), c.reservoir.has_value());
        if (!c.reservoir) {
            continue;
        }
        const auto like = parse_layer3(c.frame);
        ASSERT_TRUE(like);
        EXPECT_EQ(silent, reservoir_frame(*like, *c.reservoir));
        EXPECT_TRUE(std::equal(c.reservoir->begin(), c.reservoir->end(),
                               silent.end() - static_cast<std::ptrdiff_t>(c.reservoir->size())));
    }
}

constexpr LandingRule INDEPENDENT{0, 0, false};  // PCM, FLAC, ALAC
constexpr LandingRule OVERLAPPING{1, 0, false};  // AAC, Vorbis
constexpr LandingRule LAYER3{1, 511, true};      // MP3

// A history of packets 10 time units long, read since the track's start or
// since a container seek elsewhere, with these bytes (none: empty packets of
// 192 bytes).
PacketHistory history_of(LandingRule rule, bool from_track_start, const std::vector<std::vector<std::uint8_t>>& frames,
                         std::size_t count) {
    PacketHistory history(rule);
    history.restart(from_track_start);
    for (std::size_t i = 0; i < count; ++i) {
        PacketRecord record;
        record.start = static_cast<std::int64_t>(i) * 10;
        record.end = record.start + 10;
        record.position = static_cast<std::int64_t>(i) * 192;
        if (i < frames.size()) {
            record.bytes = frames[i];
        }
        record.size = i < frames.size() ? frames[i].size() : 192;
        static_cast<void>(history.hold(record));
    }
    return history;
}

TEST(LandingPlan, ResetsUnlessTheDecoderStandsRightBeforeTheTarget) {
    // Layer III frames that each begin 100 bytes back and leave their whole data.
    std::vector<std::vector<std::uint8_t>> sound;
    sound.push_back(mono_frame(0, 0));
    for (std::uint8_t i = 1; i < 16; ++i) {
        sound.push_back(mono_frame(100, static_cast<std::uint8_t>(i * 16)));
    }
    // The same with frame 12's data running past its end: no frame after it
    // can be decoded true from a reset before it.
    auto damaged = sound;
    damaged[12] = mono_frame(100, 192, true);
    // Read from the middle of the stream: the first held frame's reservoir is not held.
    const std::vector<std::vector<std::uint8_t>> midstream(sound.begin() + 1, sound.end());
    std::vector<std::vector<std::uint8_t>> free(16, free_format_frame());
    struct Case {
        const char* name;
        LandingRule rule;
        bool from_track_start;
        const std::vector<std::vector<std::uint8_t>>* frames;
        std::optional<std::uint64_t> last_fed;
        bool previous_fed_before_seek;
        std::size_t target;
        bool reset;
        std::optional<std::size_t> reservoir_first;
        std::size_t first;
        bool target_fails;
    };
    const std::vector<Case> cases = {
        {"continuous read", OVERLAPPING, true, nullptr, 4, false, 5, false, std::nullopt, 5, false},
        {"packets decode on their own", INDEPENDENT, false, nullptr, 9, false, 5, false, std::nullopt, 5, false},
        {"jump back", OVERLAPPING, true, nullptr, 9, false, 5, true, std::nullopt, 4, false},
        {"jump forward", OVERLAPPING, true, nullptr, 1, false, 5, true, std::nullopt, 4, false},
        {"fed last before the container seek", OVERLAPPING, false, nullptr, std::nullopt, true, 5, false, std::nullopt,
         5, false},
        {"after a container seek", OVERLAPPING, false, nullptr, std::nullopt, false, 5, true, std::nullopt, 4, false},
        {"no packet before the target", OVERLAPPING, false, nullptr, std::nullopt, false, 0, true, std::nullopt, 0,
         true},
        {"the track's first packet", OVERLAPPING, true, nullptr, 7, false, 0, true, std::nullopt, 0, false},
        {"Layer III continuous read", LAYER3, false, &sound, 6, false, 7, false, std::nullopt, 7, false},
        // 511 bytes of data before the last lead-in packet: 4 packets of 154 more.
        {"Layer III reservoir covered", LAYER3, false, &sound, std::nullopt, false, 7, true, 6, 2, false},
        {"Layer III after the first frame", LAYER3, true, &sound, std::nullopt, false, 1, true, 0, 0, false},
        {"Layer III history too short", LAYER3, false, &midstream, std::nullopt, false, 1, true, std::nullopt, 0, true},
        {"Layer III damaged before the target", LAYER3, false, &damaged, std::nullopt, false, 13, true, std::nullopt, 1,
         true},
        {"Layer III damage behind the lead-in", LAYER3, false, &damaged, std::nullopt, false, 15, true, 14, 10, false},
        {"Layer III free format", LAYER3, false, &free, std::nullopt, false, 5, true, std::nullopt, 0, true},
        {"Layer III free format from the track's start", LAYER3, true, &free, std::nullopt, false, 5, true,
         std::nullopt, 0, false},
    };
    const std::vector<std::vector<std::uint8_t>> none;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketHistory history = history_of(c.rule, c.from_track_start, c.frames ? *c.frames : none, 16);
        history.fed(c.last_fed);
        const LandingPlan plan = history.plan_landing(c.target, c.previous_fed_before_seek);
        EXPECT_EQ(plan.target, c.target);
        EXPECT_EQ(plan.reset, c.reset);
        if (!plan.reset) {
            continue;
        }
        EXPECT_EQ(plan.reservoir.has_value(), c.reservoir_first.has_value());
        if (plan.reservoir && c.reservoir_first) {
            EXPECT_EQ(plan.reservoir->first, *c.reservoir_first);
            // The silent frame carries the 100 bytes the first real frame begins in.
            const auto& frames = *c.frames;
            std::vector<std::span<const std::uint8_t>> before(
                frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(plan.reservoir->first));
            EXPECT_EQ(plan.reservoir->frame, reservoir_frame_before(frames[plan.reservoir->first], before));
        }
        EXPECT_EQ(plan.first, c.first);
        EXPECT_EQ(plan.target_fails, c.target_fails);
    }
}

// After the plain lead-in: which packets decode true, given which lead-in
// packets failed. The decoder layer feeds every packet it hands out.
TEST(LandingPlan, FailedLeadInPacketsLeaveTheStateUntrueUntilEnoughFollow) {
    struct Case {
        const char* name;
        LandingRule rule;
        std::size_t first, target;
        std::vector<std::size_t> failed;  // in the order fed
        bool target_true;
        bool next_true;  // the packet after the target, once the target was fed
    };
    const std::vector<Case> cases = {
        {"every lead-in packet decodes", OVERLAPPING, 4, 5, {}, true, true},
        {"the one lead-in packet fails", OVERLAPPING, 4, 5, {4}, false, true},
        {"a failure far back in a long lead-in", OVERLAPPING, 1, 5, {2}, true, true},
        {"no lead-in to be had", OVERLAPPING, 0, 0, {}, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacketHistory history = history_of(c.rule, false, {}, 8);
        history.decoder_reset();
        for (std::size_t i = c.first; i < c.target; ++i) {
            history.fed(history[i].serial);
            if (std::find(c.failed.begin(), c.failed.end(), i) != c.failed.end()) {
                history.feed_failed(history[i].serial);
            }
        }
        history.finish_lead_in(c.first, c.target);
        EXPECT_EQ(history.holds_stream_state(c.target), c.target_true);
        history.fed(history[c.target].serial);
        EXPECT_EQ(history.holds_stream_state(c.target + 1), c.next_true);
        EXPECT_FALSE(history.state_untrue() && c.next_true);
    }
}

TEST(PacketHistory, ServesHeldTargetsAndKeepsWhatALandingNeeds) {
    PacketHistory history = history_of(OVERLAPPING, true, {}, 6);
    struct Served {
        const char* name;
        std::int64_t target;
        std::optional<std::size_t> index;
    };
    for (const Served& c : std::vector<Served>{{"before the first held", 0, std::nullopt},
                                               {"inside the first", 5, 1},
                                               {"a packet's start", 30, 3},
                                               {"past the last start", 51, std::nullopt}}) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(history.served_from(c.target), c.index);
    }

    // An unknown length ends where the next packet starts.
    PacketHistory unknown(OVERLAPPING);
    static_cast<void>(unknown.hold(PacketRecord{0, 0, -1, 4, {}, 0}));
    static_cast<void>(unknown.hold(PacketRecord{7, 7, -1, 4, {}, 0}));
    EXPECT_EQ(unknown[0].end, 7);
    EXPECT_EQ(unknown[1].end, 7);
    EXPECT_EQ(unknown[1].serial, 1u);

    struct Kept {
        const char* name;
        LandingRule rule;
        std::optional<std::size_t> failing_from;  // a landing whose packets all fail
        std::size_t kept;
    };
    const std::vector<Kept> kept = {
        {"one packet of lead-in", OVERLAPPING, std::nullopt, 3},
        {"a lead-in of bytes", LandingRule{1, 511, false}, std::nullopt, MAX_LEAD_IN_PACKETS + 2},
        {"a Layer III reservoir", LAYER3, std::nullopt, RESERVOIR_PACKETS},
        {"a failing run stays held", OVERLAPPING, 150, 3 + MAX_FAILING_RUN},
    };
    for (const auto& c : kept) {
        SCOPED_TRACE(c.name);
        PacketHistory held = history_of(c.rule, true, {}, 200);
        if (c.failing_from) {
            held.land_at(*c.failing_from);
        }
        held.set_cursor(held.size());
        const std::size_t dropped = held.trim();
        EXPECT_EQ(held.size(), c.kept);
        EXPECT_EQ(dropped, 200 - c.kept);
        EXPECT_EQ(held.index_of(199), c.kept - 1);
        EXPECT_EQ(held.index_of(199 - c.kept), std::nullopt);
    }
}

}  // namespace
}  // namespace tarnelle
