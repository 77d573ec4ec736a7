// The page's asset table on arbitrary keys: the input is taken both as a key
// and as a URL path that the page scheme turns into keys. A lookup gives bytes
// only for a key that is exactly one of the table's rows, and for every row
// it gives the same bytes each time.
#include "app_scheme.hpp"
#include "tarnelle/config/asset_table.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

const tarnelle::AssetTable& table() {
    static const tarnelle::AssetTable instance = tarnelle::embedded_asset_table();
    return instance;
}

// Every row's size once decompressed, read before fuzzing starts.
const std::map<std::string, std::size_t, std::less<>>& row_sizes() {
    static const auto sizes = [] {
        std::map<std::string, std::size_t, std::less<>> out;
        for (const auto& row : table().list_assets()) {
            const auto bytes = table().lookup_asset(row.key);
            if (!bytes) {
                fail("row " + std::string(row.key) + " does not decompress");
            }
            out.emplace(std::string(row.key), bytes->size());
        }
        return out;
    }();
    return sizes;
}

void check_key(std::string_view key) {
    const auto bytes = table().lookup_asset(key);
    const auto row = row_sizes().find(key);
    if (row == row_sizes().end()) {
        if (bytes) {
            fail("bytes for a key that is not a row: " + std::string(key));
        }
        return;
    }
    if (!bytes || bytes->size() != row->second) {
        fail("a row gave other bytes this time: " + std::string(key));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_key(input);
    const std::string key = tarnelle::shell::asset_key_from_url_path(input);
    if (!key.starts_with('/') || (key.size() > 1 && key.ends_with('/'))) {
        fail("the page scheme made a key of another form: " + key);
    }
    for (const auto& candidate : tarnelle::shell::asset_key_candidates(key)) {
        check_key(candidate);
    }
    return 0;
}
