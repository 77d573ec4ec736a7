// compute_waveform(path, 2000) against a full decode of the same file through
// the same layer, per song and format, with the correlation of the peaks to
// the true per-part maxima and the peak memory of one summary. The closing
// table takes its times from rounds that alternate the two (median CPU time);
// the Google Benchmark runs before it show the same work one by one.
//
// usage: audio_analysis_bench [--songs=DIR] [benchmark flags]
// DIR holds <song>/<format file> as make_songs.sh writes them.
#include "analysis.hpp"
#include "track.hpp"
#include "fidelity.hpp"
#include "song_bench.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <tuple>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace tarnelle;

constexpr std::uint64_t BINS = 2000;

const std::vector<std::pair<const char*, const char*>> FORMATS = {
    {"WAV", "pcm.wav"},
    {"AIFF", "pcm.aiff"},
    {"CAF", "pcm.caf"},
    {"FLAC", "flac.flac"},
    {"FLAC+seektable", "flac_seektable.flac"},
    {"MKV FLAC", "flac.mkv"},
    {"MP3 CBR", "mp3_cbr.mp3"},
    {"MP3 VBR", "mp3_vbr.mp3"},
    {"Ogg Vorbis", "vorbis.ogg"},
    {"M4A AAC", "aac.m4a"},
    {"M4A ALAC", "alac.m4a"},
};

// Every packet of the default track read, decoded and converted to floats (the
// decoding library's operations that any analysis of the whole song runs), nothing kept.
std::uint64_t full_decode(const std::string& path) {
    auto track = open_track(path);
    if (!track) {
        throw std::runtime_error(track.error().message());
    }
    std::uint64_t frames = 0;
    for (;;) {
        auto packet = track->demuxer->next_packet();
        if (!packet) {
            return frames;
        }
        if (packet->track_id != track->params.track_id) {
            continue;
        }
        auto block = track->decoder->decode(*packet);
        if (block) {
            const std::vector<float> values = interleaved_samples(*block);
            benchmark::DoNotOptimize(values.data());
            frames += block->frame_count;
        }
    }
}

WaveformPeaks waveform(const std::string& path) {
    auto peaks = compute_waveform(path, BINS);
    if (!peaks) {
        throw std::runtime_error(peaks.error().message());
    }
    return *peaks;
}

std::vector<float> true_maxima(const std::string& path) {
    auto maxima = true_part_maxima(path, BINS);
    if (!maxima) {
        throw std::runtime_error("cannot decode " + path);
    }
    return *maxima;
}

double thread_cpu_ms() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

template <typename F>
double cpu_ms(F&& work) {
    const double start = thread_cpu_ms();
    work();
    return thread_cpu_ms() - start;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The summary and the full decode in turns, so that both meet the same load
// on a shared machine; the medians of their CPU times.
constexpr int ROUNDS = 7;

std::pair<double, double> interleaved_medians(const std::string& path) {
    std::vector<double> summary, full;
    for (int round = 0; round < ROUNDS; ++round) {
        summary.push_back(cpu_ms([&] { benchmark::DoNotOptimize(waveform(path)); }));
        full.push_back(cpu_ms([&] { benchmark::DoNotOptimize(full_decode(path)); }));
    }
    return {median(summary), median(full)};
}

struct Row {
    std::string song;
    std::string format;
    double waveform_ms = 0;
    double full_ms = 0;
    double correlation = 0;
    double peak_mib = 0;
};

}  // namespace

int main(int argc, char** argv) {
    auto [songs, args] = bench::song_args(argc, argv, TARNELLE_BENCH_SONGS);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());

    std::vector<Row> rows;
    for (const char* song : {"ballad", "drive"}) {
        for (const auto& [format, file] : FORMATS) {
            const std::string path = (fs::path(songs) / song / file).string();
            if (!fs::exists(path)) {
                std::fprintf(stderr, "missing %s (run bench/audio_analysis/run.sh)\n", path.c_str());
                return 1;
            }
            Row row{song, format};
            row.correlation = correlation(waveform(path), true_maxima(path));
            row.peak_mib = bench::peak_memory_mib([&] { return waveform(path); });
            std::tie(row.waveform_ms, row.full_ms) = interleaved_medians(path);
            rows.push_back(row);
            const std::string name = std::string(song) + "/" + format;
            benchmark::RegisterBenchmark((name + "/waveform").c_str(),
                                         [path](benchmark::State& state) {
                                             for (auto _ : state) {
                                                 benchmark::DoNotOptimize(waveform(path));
                                             }
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
            benchmark::RegisterBenchmark((name + "/full_decode").c_str(),
                                         [path](benchmark::State& state) {
                                             for (auto _ : state) {
                                                 benchmark::DoNotOptimize(full_decode(path));
                                             }
                                         })
                ->Unit(benchmark::kMillisecond)
                ->Iterations(3);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    std::printf(
        "\n| song | format | waveform (CPU ms) | full decode (CPU ms) | ratio | correlation | peak memory (MiB) |\n");
    std::printf("|---|---|---:|---:|---:|---:|---:|\n");
    for (Row& row : rows) {
        std::printf("| %s | %s | %.1f | %.1f | %.2f | %.3f | %.1f |\n", row.song.c_str(), row.format.c_str(),
                    row.waveform_ms, row.full_ms, row.full_ms > 0 ? row.waveform_ms / row.full_ms : 0.0,
                    row.correlation, row.peak_mib);
    }
    return 0;
}
