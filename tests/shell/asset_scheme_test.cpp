/*
 * Tests serving local files through the asset scheme, the glob rules behind the path scope, and
 * percent encoding. A fixture builds a temporary tree with an in-scope music folder, a private
 * sibling folder and a symlink from one into the other. Each request then goes through
 * serve_local_file with a scope that admits only the music folder, and ORIGIN as the only origin
 * allowed to read across origins. Table-driven cases check statuses, byte ranges, CORS headers,
 * glob matches and encoding round trips.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

#include "asset_scheme.hpp"
#include "url_text.hpp"

namespace tarnelle::shell {
namespace {

namespace fs = std::filesystem;

// Used both as the request's Origin header and as the origin serve_local_file may grant, so a
// default request counts as coming from the page itself.
constexpr std::string_view ORIGIN = "tarnelle://localhost";

// Encodes the whole absolute path as one component, slashes included, so "/tmp/a b" becomes
// "%2Ftmp%2Fa%20b" after the host.
std::string url_for(const std::string& path) { return "asset://files.localhost/" + percent_encode_component(path); }

struct LocalFiles : ::testing::Test {
    fs::path root;
    fs::path inside;
    fs::path outside;

    // fs::canonical resolves any symlink in the temporary directory's own path, so the scope
    // pattern and every test path are written in resolved form.
    void SetUp() override {
        char pattern[] = "/tmp/tarnelle-asset-XXXXXX";
        root = fs::canonical(mkdtemp(pattern));
        inside = root / "music";
        outside = root / "private";
        fs::create_directories(inside / "folder");
        fs::create_directories(outside);
        // The file is exactly 100 bytes, and every offset, length and Content-Range in the range
        // table is computed from that size.
        std::ofstream(inside / "song one.mp3", std::ios::binary) << std::string(100, 'x');
        // Left at zero bytes, so no range start can fall inside it.
        std::ofstream(inside / "empty.wav", std::ios::binary);
        std::ofstream(outside / "secret.txt") << "secret";
        // The link sits inside the scope but points into the private folder, so it checks whether
        // the scope is applied to the path the link resolves to.
        fs::create_symlink(outside / "secret.txt", inside / "link.txt");
    }
    void TearDown() override { fs::remove_all(root); }

    PathScope scope() const { return PathScope({inside.string() + "/**"}); }

    // By default a request has no Range header, uses the page's own origin and uses GET, so each
    // test names only what it varies.
    SchemeResponse get(const std::string& url, std::optional<std::string> range = std::nullopt,
                       std::optional<std::string> origin = std::string(ORIGIN), std::string method = "GET") const {
        return serve_local_file(AssetRequest{url, std::move(method), std::move(range), std::move(origin)}, scope(),
                                ORIGIN);
    }
};

TEST_F(LocalFiles, StatusesForWhatThePathNames) {
    const std::string song = (inside / "song one.mp3").string();
    struct Case {
        const char* label;
        std::string url;
        int status;
    };
    const std::vector<Case> cases{
        {"a file in scope", url_for(song), 200},
        {"a file in scope, its slashes unencoded", "asset://files.localhost/" + song, 200},
        {"a missing file", url_for((inside / "nothing.mp3").string()), 404},
        {"below a file", url_for(song + "/more"), 404},
        {"a folder", url_for((inside / "folder").string()), 403},
        {"a file out of scope", url_for((outside / "secret.txt").string()), 403},
        {"dot-dot out of scope", url_for((inside / ".." / "private" / "secret.txt").string()), 403},
        {"a link that leads out of scope", url_for((inside / "link.txt").string()), 403},
        {"a relative path", url_for("music/song.mp3"), 400},
        {"no path", "asset://files.localhost/", 400},
        {"not a URL", "garbage", 400},
        {"a NUL byte", "asset://files.localhost/%2Ftmp%00x", 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // SCOPED_TRACE puts the case label in any failure message, so a failing row can be told
        // apart inside the loop.
        EXPECT_EQ(get(c.url).status, c.status);
    }
}

// Suffix ranges count back from the end: on 100 bytes "bytes=-20" gives offset 80 and length 20,
// reported as "bytes 80-99/100". Multiple ranges, an unknown unit and a reversed range all fall
// back to a plain 200 with the whole file.
TEST_F(LocalFiles, WholeFilesAndRanges) {
    const std::string url = url_for((inside / "song one.mp3").string());
    struct Case {
        const char* label;
        std::optional<std::string> range;
        int status;
        std::uint64_t offset, length;
        const char* content_range;
    };
    const std::vector<Case> cases{
        {"no range", std::nullopt, 200, 0, 100, nullptr},
        {"first ten", "bytes=0-9", 206, 0, 10, "bytes 0-9/100"},
        {"open end", "bytes=90-", 206, 90, 10, "bytes 90-99/100"},
        {"past the end is cut", "bytes=95-500", 206, 95, 5, "bytes 95-99/100"},
        {"suffix", "bytes=-20", 206, 80, 20, "bytes 80-99/100"},
        {"suffix longer than the file", "bytes=-500", 206, 0, 100, "bytes 0-99/100"},
        {"start past the end", "bytes=100-", 416, 0, 0, "bytes */100"},
        {"several ranges give the whole file", "bytes=0-1,5-6", 200, 0, 100, nullptr},
        {"unreadable range header", "items=0-1", 200, 0, 100, nullptr},
        {"reversed range", "bytes=9-2", 200, 0, 100, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto response = get(url, c.range);
        EXPECT_EQ(response.status, c.status);
        if (c.status == 416) {
            ASSERT_NE(response.header("Content-Range"), nullptr);
            EXPECT_EQ(*response.header("Content-Range"), c.content_range);
            continue;
        }
        const auto& slice = std::get<FileSlice>(response.body);
        EXPECT_EQ(slice.offset, c.offset);
        EXPECT_EQ(slice.length, c.length);
        EXPECT_EQ(*response.header("Content-Length"), std::to_string(c.length));
        EXPECT_EQ(response.content_type, "audio/mpeg");
        if (c.content_range) {
            ASSERT_NE(response.header("Content-Range"), nullptr);
            EXPECT_EQ(*response.header("Content-Range"), c.content_range);
        } else {
            EXPECT_EQ(response.header("Content-Range"), nullptr);
        }
    }
    // On a zero-byte file even "bytes=0-" starts past the end, so it is refused with 416.
    EXPECT_EQ(get(url_for((inside / "empty.wav").string()), "bytes=0-").status, 416);
    // A HEAD request still describes a file slice, but one of length zero, so no body bytes are
    // sent.
    EXPECT_EQ(std::get<FileSlice>(get(url, std::nullopt, std::string(ORIGIN), "HEAD").body).length, 0u);
}

// The Allow-Origin header is expected only when the request origin matches ORIGIN exactly. A
// suffixed look-alike, the literal "null" and a missing origin all get none.
TEST_F(LocalFiles, OnlyThePagesOriginMayReadAcrossOrigins) {
    const std::string url = url_for((inside / "song one.mp3").string());
    const auto own = get(url);
    ASSERT_NE(own.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(*own.header("Access-Control-Allow-Origin"), ORIGIN);
    for (const std::optional<std::string>& origin :
         {std::optional<std::string>("https://example.com"), std::optional<std::string>("null"),
          std::optional<std::string>("tarnelle://localhost.evil"), std::optional<std::string>()}) {
        SCOPED_TRACE(origin.value_or("(none)"));
        EXPECT_EQ(get(url, std::nullopt, origin).header("Access-Control-Allow-Origin"), nullptr);
    }
    // The page must be able to read an error's status too.
    const auto missing = get(url_for((inside / "nothing.mp3").string()));
    EXPECT_EQ(missing.status, 404);
    ASSERT_NE(missing.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(get(url_for((inside / "nothing.mp3").string()), std::nullopt, std::string("https://example.com"))
                  .header("Access-Control-Allow-Origin"),
              nullptr);
}

// In these cases "*" and "?" never match across "/", while "**" does. An empty pattern matches
// nothing.
TEST(PathScopeTest, GlobPatterns) {
    struct Case {
        std::string pattern, path;
        bool match;
    };
    const std::vector<Case> cases{
        {"**", "/any/path/at/all.mp3", true},
        {"**", "/", true},
        {"/home/me/**", "/home/me/a/b.mp3", true},
        {"/home/me/**", "/home/meow/b.mp3", false},
        {"/home/me/*", "/home/me/a.mp3", true},
        {"/home/me/*", "/home/me/a/b.mp3", false},
        {"/home/*/x.mp3", "/home/me/x.mp3", true},
        {"/home/*/x.mp3", "/home/a/b/x.mp3", false},
        {"/home/**/x.mp3", "/home/a/b/x.mp3", true},
        {"/a?c", "/abc", true},
        {"/a?c", "/a/c", false},
        {"/exact", "/exact", true},
        {"/exact", "/exactly", false},
        {"", "/x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern + " ~ " + c.path);
        EXPECT_EQ(glob_match(c.pattern, c.path), c.match);
    }
    EXPECT_FALSE(PathScope(std::vector<std::string>{}).admits("/x")) << "an empty scope admits nothing";
    EXPECT_FALSE(PathScope({"**"}, {"/secret/**"}).admits("/secret/a")) << "deny wins";
    EXPECT_TRUE(PathScope({"**"}, {"/secret/**"}).admits("/public/a"));
}

// Only letters, digits and "-._~" pass through unencoded. Decoding accepts lowercase hex such as
// "%2f" and leaves a bad escape like "%zz" or a trailing "%" as literal text.
TEST(UrlTextTest, EncodingKeepsOnlyUnreservedBytes) {
    EXPECT_EQ(percent_encode_component("/home/a b/x.wav"), "%2Fhome%2Fa%20b%2Fx.wav");
    EXPECT_EQ(percent_encode_component("Az09-._~!*'()\\:"), "Az09-._~%21%2A%27%28%29%5C%3A");
    EXPECT_EQ(percent_encode_component("é"), "%C3%A9");
    EXPECT_EQ(percent_decode("%2Fhome%2fa%20b%zz%"), "/home/a b%zz%");
    EXPECT_EQ(percent_decode(percent_encode_component("/ü/ß x")), "/ü/ß x");
}

}  // namespace
}  // namespace tarnelle::shell
