// The waveform summary: one raw peak amplitude for each of `bins` equal parts
// of the default track.
//
// When the container states the track's length, each part costs one coarse
// seek and at most PACKETS_PER_BIN packet reads and decodes, whatever the
// song's length; otherwise the whole track is decoded to mono (four bytes per
// frame) and each part's largest absolute sample is taken. The result always
// holds exactly `bins` values. bins == 0, bins above MAX_BINS, a decoded length
// below bins and a block without channels are thrown as AnalysisFault.
#pragma once

#include "analysis.hpp"
#include "track.hpp"

#include <cstdint>
#include <expected>
#include <functional>

namespace tarnelle {

inline constexpr std::uint64_t PACKETS_PER_BIN = 3;

// The largest list of peaks we agree to reserve.
inline constexpr std::uint64_t MAX_BINS = std::uint64_t{1} << 24;

// The largest absolute value of the block's frames mixed to mono (summed from
// +0.0, divided by the channel count); 0.0 for a block without frames.
[[nodiscard]] float block_peak(const DecodedBlock& block);

using WholeTrackDecode = std::function<std::expected<MonoTrack, AnalysisError>()>;

// compute_waveform for a track already open; `decode_whole` decodes the song
// again from its start when the track states no length.
[[nodiscard]] std::expected<WaveformPeaks, AnalysisError> waveform_of_track(OpenedTrack& track, std::uint64_t bins,
                                                                            const WholeTrackDecode& decode_whole);

}  // namespace tarnelle
