/*
 * Plays a Script through the Demuxer and PacketDecoder interfaces; make_track hands one shared
 * Script to both. The demuxer advances the script's position and returns packets whose body holds
 * only their line's index. The decoder looks that line up and returns its scripted outcome. Both
 * count their calls in the Script and seeks are logged as frames, so tests can read back what the
 * track did.
 */
#include "fake_track.hpp"

#include <cmath>
#include <cstring>

namespace tarnelle::fake {
namespace {

// A packet body that carries only the index of its script line.
class LineBody final : public PacketBody {
public:
    explicit LineBody(std::size_t at) noexcept : index(at) {}
    std::size_t index;
};

class FakeDemuxer final : public Demuxer {
public:
    FakeDemuxer(std::shared_ptr<Script> script, TimeBase base) : script_(std::move(script)), base_(base) {}

    std::expected<Packet, DecodeError> next_packet() override {
        Script& s = *script_;
        // Counted before any check, so reads past the end and failed reads are counted too.
        ++s.reads;
        if (s.position >= s.lines.size()) {
            return std::unexpected(DecodeError::io("end of stream"));
        }
        // The position also moves past a read_error line, so the next read gives the line after
        // it.
        const std::size_t index = s.position++;
        const Line& line = s.lines[index];
        if (line.read_error) {
            return std::unexpected(*line.read_error);
        }
        return Packet{line.track_id, std::make_unique<LineBody>(index)};
    }

    std::expected<void, DecodeError> seek(SeekTime time, std::uint32_t) override {
        Script& s = *script_;
        const long double seconds = static_cast<long double>(time.seconds) + time.fraction;
        // The frame is seconds times denominator over numerator, rounded: 1.5 s at 1/44100 gives
        // frame 66150.
        const auto frame = static_cast<std::uint64_t>(
            std::llround(seconds * base_.denominator / static_cast<long double>(base_.numerator)));
        // Recorded before the error check, so failed seeks are logged too.
        s.sought_frames.push_back(frame);
        if (s.seek_error) {
            return std::unexpected(*s.seek_error);
        }
        // If no line is at or after the frame, the position stays at the end and the next read
        // gives "end of stream".
        s.position = s.lines.size();
        for (std::size_t i = 0; i < s.lines.size(); ++i) {
            if (s.lines[i].start_frame >= frame) {
                s.position = i;
                break;
            }
        }
        return {};
    }

private:
    std::shared_ptr<Script> script_;
    TimeBase base_;
};

class FakeDecoder final : public PacketDecoder {
public:
    explicit FakeDecoder(std::shared_ptr<Script> script) : script_(std::move(script)) {}

    std::expected<DecodedBlock, DecodeError> decode(const Packet& packet) override {
        ++script_->decodes;
        // Throws std::bad_cast for a packet not made by FakeDemuxer; at() throws when the index is
        // past the last line.
        const auto& body = dynamic_cast<const LineBody&>(*packet.body);
        // Returns a copy of the line's outcome, so decoding the same packet again gives the same
        // result.
        return script_->lines.at(body.index).decoded;
    }

private:
    std::shared_ptr<Script> script_;
};

template <typename T>
std::vector<std::byte> bytes_of(const std::vector<T>& values) {
    std::vector<std::byte> out(values.size() * sizeof(T));
    // An empty input skips memcpy, whose pointers may be null in that case.
    if (!values.empty()) {
        std::memcpy(out.data(), values.data(), out.size());
    }
    return out;
}

}  // namespace

TrackParams params(std::optional<std::uint64_t> total_frames) {
    TrackParams p;
    p.track_id = 0;
    p.sample_rate = 44'100;
    p.time_base = TimeBase{1, 44'100};
    p.total_frames = total_frames;
    return p;
}

OpenedTrack make_track(std::shared_ptr<Script> script, TrackParams params) {
    const TimeBase base = params.time_base.value_or(TimeBase{1, 44'100});
    OpenedTrack track;
    // The script pointer is copied for the demuxer and then moved into the decoder, so both act on
    // one Script.
    track.demuxer = std::make_unique<FakeDemuxer>(script, base);
    track.decoder = std::make_unique<FakeDecoder>(std::move(script));
    track.params = params;
    return track;
}

Line packet(DecodedBlock block, std::uint64_t start_frame, std::uint32_t track_id) {
    return Line{track_id, start_frame, std::move(block), std::nullopt};
}

Line failing_packet(DecodeError error, std::uint64_t start_frame, std::uint32_t track_id) {
    return Line{track_id, start_frame, std::unexpected(std::move(error)), std::nullopt};
}

Line read_failure(DecodeError error, std::uint64_t start_frame) {
    // The block is empty because a failed read never reaches the decoder.
    return Line{0, start_frame, DecodedBlock{}, std::move(error)};
}

DecodedBlock f32_block(std::uint32_t channels, const std::vector<float>& values) {
    DecodedBlock block;
    block.channel_count = channels;
    // Counts whole frames, rounding down: 5 values in stereo give 2 frames. Zero channels give 0
    // frames instead of a division by zero.
    block.frame_count = channels == 0 ? 0 : values.size() / channels;
    block.format = SampleFormat::f32;
    // The interleaved samples all go into a single plane.
    block.planes.push_back(bytes_of(values));
    return block;
}

DecodedBlock s16_block(std::uint32_t channels, const std::vector<std::int16_t>& values) {
    DecodedBlock block;
    block.channel_count = channels;
    block.frame_count = channels == 0 ? 0 : values.size() / channels;
    block.format = SampleFormat::s16;
    block.planes.push_back(bytes_of(values));
    return block;
}

DecodedBlock constant_block(std::uint64_t frames, float value) {
    return f32_block(1, std::vector<float>(frames, value));
}

}  // namespace tarnelle::fake
