#include "key_detection.hpp"

#include "keyfinder_bridge.hpp"

namespace tarnelle {

std::vector<std::uint64_t> key_segment_starts(std::uint64_t total_frames) {
    if (total_frames == 0) return {0};
    std::vector<std::uint64_t> starts;
    for (const std::uint64_t position : KEY_SEGMENT_POSITIONS(total_frames)) {
        std::uint64_t start = position >= KEY_SEGMENT_LEAD_FRAMES ? position - KEY_SEGMENT_LEAD_FRAMES : 0;
        if (start > total_frames - 1) start = total_frames - 1;
        starts.push_back(start);
    }
    return starts;
}

KeyName unknown_key() { return KeyName(KEY_NAMES[UNKNOWN_KEY_INDEX]); }

KeyName detect_key(const MonoSamples& samples, std::uint32_t sample_rate) {
    // Declared in this order so that the key finder is released first, on
    // every way out.
    AudioDataOwner audio_data = new_audio_data();
    set_frame_rate(audio_data, sample_rate);
    set_channels(audio_data, 1);
    append_samples(audio_data, samples);
    KeyFinderOwner key_finder = new_key_finder();
    const std::uint32_t index = key_of_audio(key_finder, audio_data);
    return KeyName(KEY_NAMES[index]);
}

namespace {

// Reads packets into samples until the stretch has added KEY_SEGMENT_SAMPLES
// or more, or a read fails.
void read_stretch(OpenedTrack& track, MonoSamples& samples) {
    const std::size_t mark = samples.size();
    while (samples.size() - mark < KEY_SEGMENT_SAMPLES) {
        auto packet = track.demuxer->next_packet();
        if (!packet) return;  // the end of the stream included
        if (packet->track_id != track.params.track_id) continue;
        auto block = track.decoder->decode(*packet);
        if (!block) continue;
        mix_to_mono(*block, samples);
    }
}

}  // namespace

std::expected<KeyName, AnalysisError> detect_opened_track_key(OpenedTrack& track, const KeyDetector& detect) {
    if (!track.params.sample_rate) return std::unexpected(AnalysisError("Unknown sample rate"));
    if (!track.params.time_base) return std::unexpected(AnalysisError("Unknown time base"));
    const std::uint64_t total_frames = track.params.total_frames.value_or(0);
    MonoSamples samples;
    for (const std::uint64_t start : key_segment_starts(total_frames)) {
        if (total_frames > 0) {
            // A failed seek is not looked at: reading goes on from where the
            // previous stretch stopped.
            static_cast<void>(
                track.demuxer->seek(frame_to_time(start, *track.params.time_base), track.params.track_id));
        }
        read_stretch(track, samples);
    }
    if (samples.empty()) return unknown_key();
    return detect(samples, *track.params.sample_rate);
}

std::expected<KeyName, AnalysisError> detect_track_key(std::string_view path) {
    auto track = open_track(path);
    if (!track) return std::unexpected(track.error());
    return detect_opened_track_key(*track);
}

}  // namespace tarnelle
