// The engine alone on 1,200,000 mono samples (three stretches of 400,000,
// about 27 s at 44.1 kHz), as one key detection hands it over.
#include <benchmark/benchmark.h>

#include <vector>

#include "keyfinder/keyfinder.hpp"
#include "synth.hpp"

namespace {

constexpr unsigned SAMPLES = 1'200'000;

KeyFinder::AudioData make_audio(unsigned rate) {
    std::vector<double> music;
    while (music.size() < SAMPLES) {
        const auto part = keyfinder_test::cadence(20, false, rate, 0.0, 4);
        music.insert(music.end(), part.begin(), part.end());
    }
    music.resize(SAMPLES);
    return keyfinder_test::audio_of(music, rate);
}

// A new analyser per call, as each key detection makes one.
void BM_KeyOfAudioFreshFinder(benchmark::State& state) {
    const auto audio = make_audio(static_cast<unsigned>(state.range(0)));
    for (auto _ : state) {
        KeyFinder::KeyFinder finder;
        benchmark::DoNotOptimize(finder.keyOfAudio(audio));
    }
    state.SetItemsProcessed(state.iterations() * SAMPLES);
}
BENCHMARK(BM_KeyOfAudioFreshFinder)->Arg(44100)->Arg(48000)->Unit(benchmark::kMillisecond);

// One analyser reused, so that its filters, kernels and windows are cached.
void BM_KeyOfAudioReusedFinder(benchmark::State& state) {
    const auto audio = make_audio(static_cast<unsigned>(state.range(0)));
    KeyFinder::KeyFinder finder;
    for (auto _ : state) benchmark::DoNotOptimize(finder.keyOfAudio(audio));
    state.SetItemsProcessed(state.iterations() * SAMPLES);
}
BENCHMARK(BM_KeyOfAudioReusedFinder)->Arg(44100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
