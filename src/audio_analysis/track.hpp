// Opening a song's default track and decoding it to one channel.
//
// open_track opens the file read-only through our own handle, reads it through
// a READ_BUFFER_SIZE buffer, probes by content alone and makes the default
// track's decoder. Everything runs on the calling thread and is released when
// the OpenedTrack goes, on every path. User-caused failures are AnalysisError
// values; a block without channels is thrown as AnalysisFault.
#pragma once

#include "analysis.hpp"
#include "decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tarnelle {

inline constexpr std::size_t READ_BUFFER_SIZE = 65'536;

// One mono sample per frame, in decoding order.
using MonoSamples = std::vector<float>;

struct OpenedTrack {
    // Declared before the decoder so that the decoder is released first.
    std::unique_ptr<Demuxer> demuxer;
    std::unique_ptr<PacketDecoder> decoder;
    TrackParams params;
};

struct MonoTrack {
    MonoSamples samples;
    std::uint32_t sample_rate = 0;
};

[[nodiscard]] std::expected<OpenedTrack, AnalysisError> open_track(std::string_view path);

// The whole default track of the file, mixed to mono.
[[nodiscard]] std::expected<MonoTrack, AnalysisError> decode_to_mono(std::string_view path);

// The same for a track that is already open, read from where its demuxer stands.
[[nodiscard]] std::expected<MonoTrack, AnalysisError> decode_track_to_mono(OpenedTrack& track);

// Appends one mono sample per frame of the block: a one-channel block as it
// converts; otherwise the channel values summed from -0.0 in channel order and
// divided by the channel count. Throws AnalysisFault for a block without channels.
void mix_to_mono(const DecodedBlock& block, MonoSamples& samples);

// The operating system's message for an errno value with trailing white space
// removed, then " (os error N)".
[[nodiscard]] std::string os_error_message(int code);

}  // namespace tarnelle
