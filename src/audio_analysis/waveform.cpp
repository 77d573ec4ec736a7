/*
 * Computes one peak per bin in one of two ways. When the track states a length, it seeks to each
 * bin's start and decodes a few packets there. Otherwise it decodes the whole track to mono and
 * scans equal slices. waveform_of_track picks the way, and compute_waveform opens the file and
 * turns running out of memory into AnalysisFault.
 */
#include "waveform.hpp"

#include <cmath>
#include <new>

namespace tarnelle {

namespace {

// Gives the peak of the first block that decodes within PACKETS_PER_BIN reads from where the
// demuxer stands. Packets of other tracks count toward that limit too. Gives 0.0 when reading
// fails or no block decodes.
float peak_after_seek(OpenedTrack& track) {
    for (std::uint64_t read = 0; read < PACKETS_PER_BIN; ++read) {
        auto packet = track.demuxer->next_packet();
        if (!packet) {
            return 0.0f;
        }
        if (packet->track_id != track.params.track_id) {
            continue;
        }
        auto block = track.decoder->decode(*packet);
        if (block) {
            return block_peak(*block);
        }
    }
    return 0.0f;
}

void stated_length_peaks(OpenedTrack& track, std::uint64_t total_frames, std::uint64_t bins, WaveformPeaks& peaks) {
    if (bins == 0) {
        throw AnalysisFault("waveform of zero bins");
    }
    // The step rounds down: 1000 frames in 3 bins start the parts at frames 0, 333 and 666. Fewer
    // frames than bins give a step of zero, which seeks every part to the start.
    const std::uint64_t step = total_frames / bins;
    const TimeBase time_base = *track.params.time_base;
    for (std::uint64_t i = 0; i < bins; ++i) {
        // A coarse seek's outcome is not looked at: after a failure reading
        // simply goes on from where the previous part stopped.
        static_cast<void>(track.demuxer->seek(frame_to_time(i * step, time_base), track.params.track_id));
        peaks.push_back(peak_after_seek(track));
    }
}

void whole_track_peaks(const MonoSamples& samples, std::uint64_t bins, WaveformPeaks& peaks) {
    if (bins == 0) {
        throw AnalysisFault("waveform of zero bins");
    }
    if (samples.size() < bins) {
        throw AnalysisFault("track decodes to fewer samples than bins");
    }
    // The remainder is never scanned: 10 samples in 3 bins scan samples 0-2, 3-5 and 6-8 and leave
    // out sample 9.
    const std::size_t size = samples.size() / bins;
    for (std::uint64_t i = 0; i < bins; ++i) {
        float peak = 0.0f;
        for (std::size_t j = i * size; j < (i + 1) * size; ++j) {
            const float magnitude = std::fabs(samples[j]);
            if (magnitude > peak) {
                peak = magnitude;
            }
        }
        peaks.push_back(peak);
    }
}

}  // namespace

std::expected<WaveformPeaks, AnalysisError> waveform_of_track(OpenedTrack& track, std::uint64_t bins,
                                                              const WholeTrackDecode& decode_whole) {
    if (!track.params.time_base) {
        return std::unexpected(AnalysisError("Unknown time base"));
    }
    // A stated length of zero counts as no length and takes the whole-decode path.
    const std::uint64_t total_frames = track.params.total_frames.value_or(0);
    if (bins > MAX_BINS) {
        throw AnalysisFault("waveform of more bins than can be reserved");
    }
    WaveformPeaks peaks;
    peaks.reserve(bins);
    if (total_frames > 0) {
        stated_length_peaks(track, total_frames, bins, peaks);
    } else {
        auto whole = decode_whole();
        if (!whole) {
            return std::unexpected(whole.error());
        }
        whole_track_peaks(whole->samples, bins, peaks);
    }
    peaks.resize(bins, 0.0f);
    return peaks;
}

std::expected<WaveformPeaks, AnalysisError> compute_waveform(std::string_view path, std::uint64_t bins) {
    try {
        auto track = open_track(path);
        if (!track) {
            return std::unexpected(track.error());
        }
        // The lambda opens the file again by path, so a whole decode starts at the song's start,
        // not where this track's demuxer stands.
        return waveform_of_track(*track, bins, [path] { return decode_to_mono(path); });
    } catch (const std::bad_alloc&) {
        // One bad file must not end the program: running out of memory inside
        // an analysis is a fault of that analysis.
        throw AnalysisFault("out of memory during the waveform summary");
    }
}

}  // namespace tarnelle
