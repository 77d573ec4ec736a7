// The waveform of two songs with real dynamics follows the true per-part
// maxima in every measured format: each seek lands at its part and the
// decoder gives true audio there.
#include "analysis.hpp"
#include "fidelity.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace tarnelle {
namespace {

std::string song_file(const std::string& song, const std::string& file) {
    return std::string(TARNELLE_AUDIO_SONGS) + "/" + song + "/" + file;
}

// Parts as long as those of a five-minute song in 2000 bins.
constexpr std::uint64_t FRAMES_PER_PART = 6615;

std::vector<float> true_maxima(const std::string& path, std::uint64_t bins) {
    auto maxima = true_part_maxima(path, bins);
    EXPECT_TRUE(maxima) << path;
    return maxima.value_or(std::vector<float>{});
}

double waveform_correlation(const std::string& path, std::uint64_t bins) {
    const auto peaks = compute_waveform(path, bins);
    EXPECT_TRUE(peaks) << path << ": " << peaks.error().message();
    if (!peaks) {
        return 0.0;
    }
    EXPECT_EQ(peaks->size(), bins);
    return correlation(*peaks, true_maxima(path, bins));
}

TEST(WaveformFidelity, EveryFormatFollowsTheSongAsWellAsPcm) {
    const std::vector<const char*> formats = {
        "pcm.aiff",   "pcm.caf", "flac.flac", "flac_seektable.flac", "flac.mkv", "mp3_cbr.mp3", "mp3_vbr.mp3",
        "vorbis.ogg", "aac.m4a", "alac.m4a",
    };
    for (const char* song : {"ballad", "drive"}) {
        auto reference = open_track(song_file(song, "pcm.wav"));
        ASSERT_TRUE(reference) << reference.error().message();
        const std::uint64_t bins = *reference->params.total_frames / FRAMES_PER_PART;
        const double pcm = waveform_correlation(song_file(song, "pcm.wav"), bins);
        // Sampling one block per part sets the ceiling; PCM reaches it.
        EXPECT_GE(pcm, 0.7) << song;
        for (const char* format : formats) {
            SCOPED_TRACE(std::string(song) + "/" + format);
            const double r = waveform_correlation(song_file(song, format), bins);
            EXPECT_GE(r, 0.7);
            EXPECT_GE(r, pcm - 0.05) << "PCM reaches " << pcm;
        }
    }
}

}  // namespace
}  // namespace tarnelle
