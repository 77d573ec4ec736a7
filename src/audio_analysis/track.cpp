/*
 * Decodes an already opened default track to mono: it pulls packets from the demuxer, skips those
 * of other tracks, feeds the rest to the decoder and appends each block's mono mix. decode_to_mono
 * opens the file first and hands its track over.
 */
#include "track.hpp"

namespace tarnelle {

std::expected<MonoTrack, AnalysisError> decode_track_to_mono(OpenedTrack& track) {
    if (!track.params.sample_rate) {
        return std::unexpected(AnalysisError("Unknown sample rate"));
    }
    MonoTrack result;
    result.sample_rate = *track.params.sample_rate;
    for (;;) {
        auto packet = track.demuxer->next_packet();
        if (!packet) {
            // The end of the stream and a failed read both end the track.
            if (packet.error().kind == DecodeErrorKind::io) {
                return result;
            }
            return std::unexpected(AnalysisError(packet.error().text));
        }
        if (packet->track_id != track.params.track_id) {
            continue;
        }
        auto block = track.decoder->decode(*packet);
        if (!block) {
            // A decode failure skips only that packet; an io failure ends the track with the
            // samples decoded so far; any other kind aborts with its text.
            switch (block.error().kind) {
            case DecodeErrorKind::decode: continue;
            case DecodeErrorKind::io: return result;
            default: return std::unexpected(AnalysisError(block.error().text));
            }
        }
        mix_to_mono(*block, result.samples);
    }
}

std::expected<MonoTrack, AnalysisError> decode_to_mono(std::string_view path) {
    auto track = open_track(path);
    if (!track) {
        return std::unexpected(track.error());
    }
    return decode_track_to_mono(*track);
}

}  // namespace tarnelle
