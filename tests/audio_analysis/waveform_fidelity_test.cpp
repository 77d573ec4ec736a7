// The waveform of two songs with real dynamics follows the true per-part
// maxima in every measured format: each seek lands at its part and the
// decoder gives true audio there.
#include "analysis.hpp"
#include "track.hpp"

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
    auto track = open_track(path);
    auto mono = decode_to_mono(path);
    EXPECT_TRUE(track && mono);
    if (!track || !mono) {
        return {};
    }
    const std::uint64_t step = track->params.total_frames.value_or(0) / bins;
    std::vector<float> maxima(bins, 0.0f);
    for (std::uint64_t i = 0; i < bins; ++i) {
        const auto end = std::min<std::uint64_t>((i + 1) * step, mono->samples.size());
        for (std::uint64_t j = i * step; j < end; ++j) {
            maxima[i] = std::max(maxima[i], std::fabs(mono->samples[j]));
        }
    }
    return maxima;
}

double correlation(const std::vector<float>& a, const std::vector<float>& b) {
    const auto n = static_cast<double>(a.size());
    double mean_a = 0, mean_b = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        mean_a += a[i] / n;
        mean_b += b[i] / n;
    }
    double ab = 0, aa = 0, bb = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        ab += (a[i] - mean_a) * (b[i] - mean_b);
        aa += (a[i] - mean_a) * (a[i] - mean_a);
        bb += (b[i] - mean_b) * (b[i] - mean_b);
    }
    return ab / std::sqrt(aa * bb);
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
        "pcm.aiff",   "pcm.caf",     "flac.flac",   "flac_seektable.flac", "flac.mkv", "mp3_cbr.mp3",
        "mp3_vbr.mp3", "vorbis.ogg", "aac.m4a",     "alac.m4a",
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
