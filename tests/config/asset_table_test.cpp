/*
 * Tests the compiled asset table against fixture files read from disk. The table comes from
 * fixture_asset_table or reordered_asset_table, or is built by hand over a plain array. The tests
 * check that listing gives each key once, with identical files sharing one stored block. Lookup
 * must decompress back to the on-disk bytes for exact keys only, give a new buffer on each call,
 * and give no value for data that does not decompress. Script hashes come back in the order the
 * table was given them, whatever page is asked for, with a page's own hashes after the shared
 * ones.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tarnelle/config/asset_table.hpp"

namespace tarnelle {
// The tests use this as a table over the six fixture files with the bridge, links and dialog
// scripts, and the next one as a table with only dialog then bridge.
AssetTable fixture_asset_table();
AssetTable reordered_asset_table();

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the key to FIXTURE_PAGE_DIR, so the key supplies the leading slash. If the file cannot
// be opened, a failure naming the key is recorded and empty bytes come back, so the comparison
// that follows also fails.
Bytes read_fixture(const std::string& key) {
    std::ifstream in(std::string(FIXTURE_PAGE_DIR) + key, std::ios::binary);
    EXPECT_TRUE(in.good()) << key;
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Digests of tests/config/fixtures/scripts/*.js, taken with an independent tool.
constexpr const char* BRIDGE_HASH = "'sha256-qoEdgNIIRZu8AmB4Ri8cECu9rkHb/miL4Z5VbD5hsvo='";
constexpr const char* LINKS_HASH = "'sha256-bvwVtnuXb040q63jJJjsbQ6o+FGgZZ7na14R3FiFePs='";
constexpr const char* DIALOG_HASH = "'sha256-L7hHg7LKGLTi8Zod0zGXmVwTUIOuzSGoOEtf8gyl/1Q='";

// Kept in byte order so it can be compared directly with the sorted keys from the listing.
const std::vector<std::string> FIXTURE_KEYS = {
    "/assets/app-x1.js",    "/assets/data/large.txt", "/assets/logo-x3.png",
    "/assets/style-x2.css", "/img/logo.png",          "/index.html",
};

// Stored blocks are counted by the address of their first byte. Six rows giving five distinct
// addresses proves that exactly one pair of keys shares storage.
TEST(AssetTable, ListsEveryFileOnceWithIdenticalFilesSharingTheirBytes) {
    const AssetTable table = fixture_asset_table();
    table.setup();
    const auto rows = table.list_assets();
    std::vector<std::string> keys;
    std::set<const std::uint8_t*> blocks;
    for (const auto& row : rows) {
        keys.emplace_back(row.key);
        blocks.insert(row.data.data());
        EXPECT_FALSE(row.data.empty());
    }
    // The listing order is not checked, only the set of keys, so sort before comparing.
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, FIXTURE_KEYS);
    EXPECT_EQ(blocks.size(), rows.size() - 1) << "the two logo keys share one stored block";

    // Point at the rows in place inside `rows`, which must stay alive while these pointers are
    // used.
    const AssetEntry* logo_a = nullptr;
    const AssetEntry* logo_b = nullptr;
    for (const auto& row : rows) {
        if (row.key == "/assets/logo-x3.png") logo_a = &row;
        if (row.key == "/img/logo.png") logo_b = &row;
    }
    ASSERT_TRUE(logo_a && logo_b);
    EXPECT_EQ(logo_a->data.data(), logo_b->data.data());
    EXPECT_EQ(logo_a->data.size(), logo_b->data.size());
}

// Every fixture key must decompress to its file's bytes. Any key that differs in case, slashes,
// surrounding whitespace, trailing newline or length names nothing, including prefixes and
// directories of real keys.
TEST(AssetTable, LookupGivesTheOriginalBytesForExactKeysOnly) {
    const AssetTable table = fixture_asset_table();
    for (const auto& key : FIXTURE_KEYS) {
        SCOPED_TRACE(key);
        const auto bytes = table.lookup_asset(key);
        ASSERT_TRUE(bytes.has_value());
        EXPECT_EQ(*bytes, read_fixture(key));
    }
    // The large text needs many rounds of the 4096-byte buffers and compresses poorly.
    const auto large = table.lookup_asset("/assets/data/large.txt");
    ASSERT_TRUE(large.has_value());
    EXPECT_EQ(large->size(), 24000u);

    for (const char* key : {"index.html", "/INDEX.HTML", "/Index.html", "/index.html/", " /index.html", "/index.html ",
                            "/index", "/", "", "/assets", "/assets/", "/img/logo.png\n", "//index.html"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(table.lookup_asset(key).has_value());
    }
    // The length 12 has to be given explicitly, because building from the literal alone would stop
    // at the NUL and test "/index.html" itself.
    EXPECT_FALSE(table.lookup_asset(std::string_view("/index.html\0", 12)).has_value());
}

// Two lookups of the same key must not share storage, and writing into one result must not reach
// the table's stored block.
TEST(AssetTable, EachLookupIsAFreshBuffer) {
    const AssetTable table = fixture_asset_table();
    auto first = table.lookup_asset("/index.html");
    const auto second = table.lookup_asset("/index.html");
    ASSERT_TRUE(first && second);
    ASSERT_FALSE(first->empty());
    EXPECT_NE(first->data(), second->data());
    (*first)[0] ^= 0xff;  // changing one copy leaves the table and the other copy alone
    EXPECT_EQ(*second, read_fixture("/index.html"));
    EXPECT_EQ(*table.lookup_asset("/index.html"), read_fixture("/index.html"));
}

// The page argument does not narrow the result here: an existing page, a missing page and the
// empty string all give the same list. It is the table's script list, in the order that table was
// built with.
TEST(AssetTable, ScriptHashesInTheOrderOfTheScriptsGiven) {
    struct Case {
        const char* name;
        AssetTable table;
        std::vector<std::string> hashes;
    };
    const Case cases[] = {
        {"bridge, links, dialog", fixture_asset_table(), {BRIDGE_HASH, LINKS_HASH, DIALOG_HASH}},
        {"dialog, bridge", reordered_asset_table(), {DIALOG_HASH, BRIDGE_HASH}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* page : {"/index.html", "/no/such/page.html", ""}) {
            SCOPED_TRACE(page);
            std::vector<std::string> values;
            for (const auto& h : c.table.script_hashes_for(page)) {
                EXPECT_EQ(h.kind, CspHashKind::Script);
                // 53 is one quote, the seven characters "sha256-", 44 base64 characters for a
                // 32-byte digest, and a closing quote.
                EXPECT_EQ(h.value.size(), 53u);
                values.emplace_back(h.value);
            }
            EXPECT_EQ(values, c.hashes);
        }
    }
}

// Hand-made tables: the lookup over a plain array stands in for the perfect hash.
const AssetEntry* find_in(std::span<const AssetEntry> rows, std::string_view key) {
    // Linear scan returning a pointer into the span, or null when no row's key is equal.
    for (const auto& r : rows) {
        if (r.key == key) return &r;
    }
    return nullptr;
}

// The rows point into the good table's stored blocks, so the span of each corrupt case is a prefix
// of, or a change to, a valid stream.
TEST(AssetTable, DataThatDoesNotDecompressGivesNothing) {
    const AssetTable good = fixture_asset_table();
    std::span<const std::uint8_t> valid;
    std::span<const std::uint8_t> large;
    for (const auto& r : good.list_assets()) {
        if (r.key == "/index.html") valid = r.data;
        if (r.key == "/assets/data/large.txt") large = r.data;
    }
    // More than three 4096-byte input buffers, so dropping the last byte ends the input only after
    // several full rounds.
    ASSERT_GT(large.size(), 3 * 4096u) << "the fixture must span several input buffers";
    // Static so that the spans in `rows` and the capture-free lookup lambda refer to storage that
    // outlives this test body.
    static Bytes with_trailing;
    with_trailing.assign(valid.begin(), valid.end());
    with_trailing.push_back(0);
    static const std::uint8_t garbage[] = {0xff, 0xff, 0xff, 0xff, 0x00, 0x12};

    static AssetEntry rows[6];
    rows[0] = {"/ok", valid};
    // Half of a valid stream, a valid stream missing its last byte, bytes that are no stream, no
    // bytes, and a complete stream followed by one extra zero byte. Each must give no value.
    rows[1] = {"/truncated", valid.first(valid.size() / 2)};
    rows[2] = {"/truncated-large", large.first(large.size() - 1)};
    rows[3] = {"/garbage", garbage};
    rows[4] = {"/empty", {}};
    rows[5] = {"/trailing", with_trailing};
    static const AssetTableData data{rows, [](std::string_view key) { return find_in(rows, key); }, {}, {}};
    const AssetTable table(data);

    EXPECT_EQ(table.lookup_asset("/ok"), read_fixture("/index.html"));
    for (const char* key : {"/truncated", "/truncated-large", "/garbage", "/empty", "/trailing"}) {
        SCOPED_TRACE(key);
        EXPECT_FALSE(table.lookup_asset(key).has_value());
    }
    // A table built with empty hash lists gives an empty hash list.
    EXPECT_TRUE(table.script_hashes_for("/ok").empty());
}

// The result is the shared list first, then the page's own list, with each entry's kind kept as
// given. A page with an empty own list, or a key not in `pages`, such as "/other", gets only the
// one shared hash.
TEST(AssetTable, PageHashesFollowTheSharedOnes) {
    static const CspHash shared[] = {{CspHashKind::Script, "'sha256-shared'"}};
    static const CspHash own[] = {{CspHashKind::Style, "'sha256-own'"}};
    static const PageScriptHashes pages[] = {{"/index.html", {}}, {"/other.html", own}};
    static const AssetTableData data{{}, [](std::string_view) -> const AssetEntry* { return nullptr; }, shared, pages};
    const AssetTable table(data);
    EXPECT_EQ(table.script_hashes_for("/index.html").size(), 1u);
    const auto other = table.script_hashes_for("/other.html");
    ASSERT_EQ(other.size(), 2u);
    EXPECT_EQ(other[0].value, "'sha256-shared'");
    EXPECT_EQ(other[1].value, "'sha256-own'");
    EXPECT_EQ(other[1].kind, CspHashKind::Style);
    EXPECT_EQ(table.script_hashes_for("/other").size(), 1u);
}

}  // namespace
}  // namespace tarnelle
