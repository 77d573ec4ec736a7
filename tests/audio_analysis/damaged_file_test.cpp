// Damaged files: the waveform shows only what the file holds. No part's value
// may rise above the loudest sample that the same file decodes to when it is
// read straight through, whatever state the decoder carried from another place.
// The files are the reproducers in fixtures/damaged and a few hundred damaged
// copies per format of the fixtures that make_fixtures.sh writes.
#include "analysis.hpp"
#include "damage.hpp"
#include "track.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace tarnelle {
namespace {

namespace fs = std::filesystem;
using damage::Container;

std::string fixture(const std::string& name) { return std::string(TARNELLE_AUDIO_FIXTURES) + "/" + name; }

// As many parts as the page asks for.
constexpr std::uint64_t BINS = 2000;

// The largest |sample| of any channel over every packet that decodes, read
// from the start through open_track's own demuxer and decoder.
float straight_peak(const std::string& path) {
    auto track = open_track(path);
    if (!track) {
        return 0.0f;
    }
    float peak = 0.0f;
    // Reads that fail other than at the end may be followed by good ones.
    int failed_reads = 0;
    for (;;) {
        auto packet = track->demuxer->next_packet();
        if (!packet) {
            if (packet.error().kind == DecodeErrorKind::io || ++failed_reads > 64) {
                return peak;
            }
            continue;
        }
        failed_reads = 0;
        if (packet->track_id != track->params.track_id) {
            continue;
        }
        const auto block = track->decoder->decode(*packet);
        if (!block) {
            continue;
        }
        for (const float x : interleaved_samples(*block)) {
            peak = std::max(peak, std::fabs(x));
        }
    }
}

// What is wrong with the waveform of the file, if anything.
std::optional<std::string> waveform_fault(const std::string& path, std::uint64_t bins) {
    std::optional<WaveformPeaks> peaks;
    try {
        auto computed = compute_waveform(path, bins);
        if (!computed) {
            return std::nullopt;  // an error text is a fair answer for a damaged file
        }
        peaks = std::move(*computed);
    } catch (const AnalysisFault&) {
        return std::nullopt;  // so is a contained fault (one that decodes to fewer samples than bins)
    }
    if (peaks->size() != bins) {
        return "gives " + std::to_string(peaks->size()) + " values";
    }
    float peak;
    try {
        peak = straight_peak(path);
    } catch (const AnalysisFault&) {
        return std::nullopt;
    }
    // Lossy decoders round a little differently from block to block.
    const float bound = 1.02f * peak + 0.01f;
    for (std::size_t i = 0; i < peaks->size(); ++i) {
        if ((*peaks)[i] > bound) {
            return "part " + std::to_string(i) + " is " + std::to_string((*peaks)[i]) +
                   ", the file decodes to at most " + std::to_string(peak);
        }
    }
    return std::nullopt;
}

class DamagedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("tarnelle-damaged-" + std::to_string(::getpid()) + "-" + test->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(DamagedFiles, TheReproducersShowOnlyWhatTheyDecodeTo) {
    for (const char* file : {
             "mp3-silent-561-bytes.mp3",      // a cut-down MP3 whose second frame is cut short
             "mp3-vbr-one-byte-removed.mp3",  // one byte cut from a clean VBR MP3
             "ogg-lacing-zero.ogg",           // one lacing value set to 0, page checksum fixed
         }) {
        SCOPED_TRACE(file);
        const std::string path = std::string(TARNELLE_DAMAGED_FIXTURES) + "/" + file;
        ASSERT_TRUE(fs::exists(path));
        const auto fault = waveform_fault(path, BINS);
        EXPECT_FALSE(fault) << *fault;
    }
}

struct Source {
    const char* name;
    const char* file;
    Container container;
};

void PrintTo(const Source& source, std::ostream* out) { *out << source.file; }

class DamagedCopies : public DamagedFiles, public ::testing::WithParamInterface<Source> {};

// Enough copies to meet every kind of damage at many places in every format.
constexpr std::uint64_t COPIES = 300;
// Parts of a quarter to a third of a packet in these 2 s files: every packet
// is landed on, from the packet before it and from elsewhere. (The page's
// 2000 would land on each some thirty times over, for no more faults found.)
constexpr std::uint64_t COPY_BINS = 300;

TEST_P(DamagedCopies, NoPartRisesAboveWhatTheFileDecodesTo) {
    const Source& source = GetParam();
    const damage::Bytes clean = damage::read_file(fixture(source.file));
    const std::string path = (dir_ / source.file).string();
    int faults = 0;
    for (std::uint64_t seed = 0; seed < COPIES; ++seed) {
        const auto copy = damage::damaged_copy(clean, source.container, seed);
        damage::write_file(path, copy.bytes);
        if (const auto fault = waveform_fault(path, COPY_BINS)) {
            ADD_FAILURE() << source.file << " copy " << seed << " (" << copy.what << "): " << *fault;
            if (++faults == 10) {
                return;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, DamagedCopies,
                         ::testing::Values(Source{"Mp3Cbr", "mp3_cbr.mp3", Container::mp3},
                                           Source{"Mp3Vbr", "mp3_vbr.mp3", Container::mp3},
                                           Source{"OggVorbis", "vorbis.ogg", Container::ogg},
                                           Source{"M4aAac", "aac.m4a", Container::mp4}),
                         [](const ::testing::TestParamInfo<Source>& param) { return std::string(param.param.name); });

// Bytes this process has read from files so far.
std::uint64_t bytes_read() {
    std::ifstream io("/proc/self/io");
    std::string field;
    std::uint64_t value = 0;
    while (io >> field >> value) {
        if (field == "rchar:") {
            return value;
        }
    }
    return 0;
}

// A part whose packets all fail to decode reads ahead of the next part's
// start. Seeking back there for every part would search the file again each
// time; the packets just read are served again instead.
TEST_F(DamagedFiles, AFlacWhoseFramesNeverDecodeIsNotSearchedOncePerPart) {
    const std::string clean = fixture("noise.flac");
    const std::string broken = (dir_ / "broken.flac").string();
    damage::write_file(broken, damage::flac_with_undecodable_frames(damage::read_file(clean)));

    const std::uint64_t before_clean = bytes_read();
    const auto clean_peaks = compute_waveform(clean, BINS);
    const std::uint64_t clean_bytes = bytes_read() - before_clean;
    ASSERT_TRUE(clean_peaks) << clean_peaks.error().message();

    const std::uint64_t before_broken = bytes_read();
    const auto broken_peaks = compute_waveform(broken, BINS);
    const std::uint64_t broken_bytes = bytes_read() - before_broken;
    ASSERT_TRUE(broken_peaks) << broken_peaks.error().message();
    EXPECT_EQ(*broken_peaks, WaveformPeaks(BINS, 0.0f)) << "every frame fails to decode";
    EXPECT_GT(straight_peak(clean), 0.1f);
    EXPECT_EQ(straight_peak(broken), 0.0f);
    // Both read the file about once from front to back (a search per part
    // reads it a few thousand times over).
    EXPECT_LE(broken_bytes, 2 * clean_bytes) << "clean: " << clean_bytes;
}

}  // namespace
}  // namespace tarnelle
