// The page's main script out of the embedded table, the way the page scheme serves it.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/shell_definition.hpp"
#include "shell/app_scheme.hpp"
#include "tarnelle/config/asset_table.hpp"

namespace {

// The page's module script: the largest script under /assets/.
std::string main_script_key(const tarnelle::AssetTable& table) {
    // Stays empty when no row is a .js file under /assets/; the strict > below then also skips
    // zero-byte scripts, and on equal sizes the first row seen wins.
    std::string key;
    std::size_t largest = 0;
    for (const auto& row : table.list_assets()) {
        if (row.key.starts_with("/assets/") && row.key.ends_with(".js") && row.data.size() > largest) {
            largest = row.data.size();
            key = std::string(row.key);
        }
    }
    return key;
}

void BM_LookupMainScript(benchmark::State& state) {
    const auto table = tarnelle::embedded_asset_table();
    // Found once, outside the timed loop, so the scan of the whole table is not part of the
    // measured time.
    const auto key = main_script_key(table);
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto data = table.lookup_asset(key);
        // A miss gives 0, so an empty key reports zero bytes processed.
        bytes = data ? data->size() : 0;
        benchmark::DoNotOptimize(data);
    }
    // Total bytes over the run: for example, 1000 iterations of a 200000-byte script give 2e8.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    state.SetLabel(key + ", " + std::to_string(bytes) + " bytes");
}
BENCHMARK(BM_LookupMainScript)->Unit(benchmark::kMicrosecond);

void BM_LookupMissingKey(benchmark::State& state) {
    const auto table = tarnelle::embedded_asset_table();
    for (auto _ : state) benchmark::DoNotOptimize(table.lookup_asset("/assets/not-there.js"));
}
BENCHMARK(BM_LookupMissingKey);

void BM_ServePageDocument(benchmark::State& state) {
    // Built once outside the loop, so each iteration times only serving the page document.
    auto definition = tarnelle::to_shell_definition(tarnelle::build_app_definition(tarnelle::embedded_asset_table()));
    for (auto _ : state)
        benchmark::DoNotOptimize(
            tarnelle::shell::serve_app_request(*definition.assets, definition.csp, "tarnelle://localhost/index.html"));
}
BENCHMARK(BM_ServePageDocument)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
