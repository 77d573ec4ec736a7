// detect_track_key on five-minute songs beside a full decode of the same file,
// and the reading of the three stretches alone (the engine step replaced by
// nothing), so that the engine's share shows; with the peak memory of one
// detection and the key it finds in each format.
//
// usage: key_detection_bench [--songs=DIR] [benchmark flags]
// DIR holds <song>/<format file> as tests/audio_analysis/fixtures/make_songs.sh
// writes them; bench/keyfinder/run.sh makes them and runs this.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "analysis.hpp"
#include "song_bench.hpp"
#include "key_detection.hpp"
#include "track.hpp"

namespace {

namespace fs = std::filesystem;
using namespace tarnelle;

const std::vector<std::pair<const char*, const char*>> FORMATS = {
    {"WAV", "pcm.wav"},           {"FLAC", "flac.flac"},  {"MP3", "mp3_cbr.mp3"},
    {"Ogg Vorbis", "vorbis.ogg"}, {"M4A AAC", "aac.m4a"},
};

KeyName key_of(const std::string& path) {
    auto key = detect_track_key(path);
    if (!key) throw std::runtime_error(key.error().message());
    return *key;
}

// The three stretches read and mixed exactly as detect_track_key reads them.
std::size_t stretches_only(const std::string& path) {
    auto track = open_track(path);
    if (!track) throw std::runtime_error(track.error().message());
    std::size_t count = 0;
    auto key = detect_opened_track_key(*track, [&](const MonoSamples& samples, std::uint32_t) {
        count = samples.size();
        return unknown_key();
    });
    benchmark::DoNotOptimize(key);
    return count;
}

std::uint64_t full_decode(const std::string& path) {
    auto mono = decode_to_mono(path);
    if (!mono) throw std::runtime_error(mono.error().message());
    return mono->samples.size();
}

template <typename F>
void add(const std::string& name, const std::string& path, F body) {
    benchmark::RegisterBenchmark(name.c_str(),
                                 [path, body](benchmark::State& state) {
                                     for (auto _ : state) benchmark::DoNotOptimize(body(path));
                                 })
        ->Unit(benchmark::kMillisecond)
        ->Repetitions(5)
        ->ReportAggregatesOnly(true)
        ->Iterations(1);
}

}  // namespace

int main(int argc, char** argv) {
    auto [songs, args] = bench::song_args(argc, argv, TARNELLE_BENCH_SONGS);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    for (const char* song : {"ballad", "drive"}) {
        for (const auto& [format, file] : FORMATS) {
            const std::string path = (fs::path(songs) / song / file).string();
            if (!fs::exists(path)) {
                std::fprintf(stderr, "missing %s (run bench/keyfinder/run.sh)\n", path.c_str());
                return 1;
            }
            std::printf("%-6s %-10s key %-9s stretch samples %zu, peak memory of one detection %.1f MiB\n", song,
                        format, key_of(path).c_str(), stretches_only(path),
                        bench::peak_memory_mib([&] { return key_of(path); }));
            const std::string name = std::string(song) + "/" + format;
            add(name + "/detect_track_key", path, key_of);
            add(name + "/stretches_only", path, stretches_only);
            add(name + "/full_decode", path, full_decode);
        }
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
