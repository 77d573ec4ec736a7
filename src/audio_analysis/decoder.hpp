// The decoder layer as the analyses see it: a demuxer that reads and seeks
// packets, a packet decoder that turns one packet into one DecodedBlock, and
// the parameters of the track they serve.
//
// open_track (track.hpp) puts FFmpeg behind these interfaces; tests put a
// scripted fake behind them for what no real file produces. Objects are used
// by one thread at a time. Errors are DecodeError values with their full text;
// a broken invariant (a block without channels, planes of the wrong size) is
// thrown as AnalysisFault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarnelle {

enum class DecodeErrorKind : std::uint8_t { io, decode, seek, unsupported, limit, reset_required };

// One failure of the decoder layer. `text` is the whole message the user sees,
// prefix included ("malformed stream: ...").
struct DecodeError {
    DecodeErrorKind kind;
    std::string text;

    [[nodiscard]] static DecodeError io(std::string text);
    [[nodiscard]] static DecodeError malformed(std::string_view detail);
    [[nodiscard]] static DecodeError seek_failed(std::string_view detail);
    [[nodiscard]] static DecodeError unsupported(std::string_view feature);
    [[nodiscard]] static DecodeError limit(std::string_view what);
    [[nodiscard]] static DecodeError reset_required();

    friend bool operator==(const DecodeError&, const DecodeError&) = default;
};

// Seconds per unit of a track timestamp = numerator / denominator.
struct TimeBase {
    std::uint32_t numerator = 0;
    std::uint32_t denominator = 0;
    friend bool operator==(const TimeBase&, const TimeBase&) = default;
};

struct TrackParams {
    std::uint32_t track_id = 0;
    std::optional<std::uint32_t> sample_rate;   // frames per second
    std::optional<TimeBase> time_base;          // a frame number is a timestamp of the track
    std::optional<std::uint64_t> total_frames;  // the length the container states
};

// A point in the track: whole seconds and the fraction of the next second.
struct SeekTime {
    std::uint64_t seconds = 0;
    double fraction = 0.0;  // in [0, 1)
};

// frame x numerator / denominator seconds, formed in 128 bits so that no
// 64-bit frame number overflows. A zero denominator is an AnalysisFault.
[[nodiscard]] SeekTime frame_to_time(std::uint64_t frame, TimeBase time_base);

// Sample formats as decoders give them; integer formats are signed except u8.
enum class SampleFormat : std::uint8_t { u8, s16, s32, s64, f32, f64 };

[[nodiscard]] std::size_t bytes_per_sample(SampleFormat format) noexcept;

// The decoded audio of one packet, in the codec's own sample format.
// Packed: one plane of frame_count x channel_count samples, frame after frame.
// Planar: channel_count planes of frame_count samples each.
struct DecodedBlock {
    std::uint32_t channel_count = 0;
    std::uint64_t frame_count = 0;
    SampleFormat format = SampleFormat::f32;
    bool planar = false;
    std::vector<std::vector<std::byte>> planes;
};

// The block as interleaved 32-bit floats: frame after frame, channels in the
// block's order. A signed n-bit s becomes s / 2^(n-1), an unsigned u becomes
// u / 2^(n-1) - 1, f32 passes unchanged, f64 is narrowed. Throws AnalysisFault
// for a block without channels or with planes that do not match its counts.
[[nodiscard]] std::vector<float> interleaved_samples(const DecodedBlock& block);

// What a packet carries to the decoder that goes with the demuxer it came from;
// only that decoder looks inside.
class PacketBody {
public:
    virtual ~PacketBody() = default;
};

struct Packet {
    std::uint32_t track_id = 0;
    std::unique_ptr<PacketBody> body;
};

class Demuxer {
public:
    virtual ~Demuxer() = default;
    // The next packet of any track; the end of the stream is an io error.
    [[nodiscard]] virtual std::expected<Packet, DecodeError> next_packet() = 0;
    // Coarse: the next packet read comes from near `time` on track `track_id`,
    // possibly before or after it. Callers do not rely on the outcome.
    [[nodiscard]] virtual std::expected<void, DecodeError> seek(SeekTime time, std::uint32_t track_id) = 0;
};

class PacketDecoder {
public:
    virtual ~PacketDecoder() = default;
    // One packet and every frame it gives, joined into one block; a packet that
    // gives no frame yet is a block of zero frames.
    [[nodiscard]] virtual std::expected<DecodedBlock, DecodeError> decode(const Packet& packet) = 0;
};

}  // namespace tarnelle
