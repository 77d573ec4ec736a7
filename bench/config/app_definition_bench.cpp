// Start-up cost of the application definition: time and heap allocations.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tarnelle/config/app_definition.hpp"

namespace {

// Bumped by the replaced operator new on every allocation in the process; relaxed order is enough
// because only the totals read before and after a timed loop are used.
std::atomic<std::size_t> allocations{0};
std::atomic<std::size_t> allocated_bytes{0};

}  // namespace

// Counting replacements of the global allocation functions.
void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    allocated_bytes.fetch_add(size, std::memory_order_relaxed);
    // A zero-byte request is turned into one byte because malloc may return null for zero, which
    // would otherwise throw bad_alloc for a legal request.
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// Both delete forms hand the block to free, pairing with the malloc above; the sized form ignores
// the size.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

// An asset table with no entries whose lookup returns nullptr for every name, so the definition is
// built without any assets.
const tarnelle::AssetTableData EMPTY_TABLE{
    {}, [](std::string_view) -> const tarnelle::AssetEntry* { return nullptr; }, {}, {}};

// Allocations and bytes per iteration, measured over the timed loop.
template <typename F>
void count_allocations(benchmark::State& state, F&& body) {
    // The counters are read once around the whole loop, so the figures are averages: 300
    // allocations over 100 iterations report 3.
    const std::size_t a0 = allocations.load();
    const std::size_t b0 = allocated_bytes.load();
    for (auto _ : state) body();
    const auto n = static_cast<double>(state.iterations());
    state.counters["allocs"] = static_cast<double>(allocations.load() - a0) / n;
    state.counters["bytes"] = static_cast<double>(allocated_bytes.load() - b0) / n;
}

void BM_build_app_definition(benchmark::State& state) {
    count_allocations(state, [] {
        auto def = tarnelle::build_app_definition(tarnelle::AssetTable(EMPTY_TABLE));
        benchmark::DoNotOptimize(def);
    });
}
BENCHMARK(BM_build_app_definition)->Unit(benchmark::kMicrosecond);

void BM_build_permission_catalog(benchmark::State& state) {
    count_allocations(state, [] {
        auto catalog = tarnelle::build_permission_catalog();
        benchmark::DoNotOptimize(catalog);
    });
}
BENCHMARK(BM_build_permission_catalog)->Unit(benchmark::kMicrosecond);

void BM_resolve(benchmark::State& state) {
    // The authority is built before the counted loop, so only the resolve calls show in allocs and
    // bytes.
    const auto authority = tarnelle::build_command_authority(tarnelle::build_permission_catalog());
    const auto origin = tarnelle::CallOrigin::local();
    count_allocations(state, [&] {
        // Two lookups per iteration, so allocs and bytes cover the pair.
        auto allowed = authority.resolve("plugin:dialog|open", "main", "main", origin);
        auto refused = authority.resolve("plugin:fs|write_file", "main", "main", origin);
        benchmark::DoNotOptimize(allowed);
        benchmark::DoNotOptimize(refused);
    });
}
BENCHMARK(BM_resolve);

}  // namespace

BENCHMARK_MAIN();
