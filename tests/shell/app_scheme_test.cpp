/*
 * Tests the app-scheme server: how URL paths become asset-table keys, the fallback keys tried when
 * one is missing, content types by extension, and how the page's content security policy gains a
 * script-src directive with 'self' and the page's script hashes. MapAssets is an in-memory
 * AssetProvider that records each key it is asked for and gives the same hash list for every key.
 * serve_app_request combines these steps into one SchemeResponse.
 */
#include <gtest/gtest.h>

#include <map>

#include "app_scheme.hpp"

namespace tarnelle::shell {
namespace {

class MapAssets final : public AssetProvider {
public:
    std::map<std::string, std::string> files;
    std::vector<std::string> hashes{"'sha256-A'", "'sha256-B'", "'sha256-C'"};
    // Mutable so the const lookup can record each key it is asked for.
    mutable std::vector<std::string> asked;

    // Exact-key lookup. A miss returns nullopt, and the server then tries its next candidate key.
    std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view key) const override {
        asked.emplace_back(key);
        const auto it = files.find(std::string(key));
        if (it == files.end()) return std::nullopt;
        return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
    }
    std::vector<std::string> script_hashes_for(std::string_view) const override { return hashes; }
};

// The body is a variant; std::get throws std::bad_variant_access if the response does not hold
// bytes.
std::string body_text(const SchemeResponse& r) {
    const auto& bytes = std::get<std::vector<std::uint8_t>>(r.body);
    return {bytes.begin(), bytes.end()};
}

TEST(AppSchemeTest, UrlPathsBecomeTableKeys) {
    // "", "/" and "//" all become /index.html, and a missing leading slash is added. A trailing
    // slash is dropped, only the leading run of slashes collapses, and percent escapes are decoded
    // (%5F to _, %20 to space). The malformed %zz is kept as is, and so is letter case.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "/index.html"},
        {"/", "/index.html"},
        {"//", "/index.html"},
        {"/index.html", "/index.html"},
        {"index.html", "/index.html"},
        {"/assets/index-BqH9gViV.js", "/assets/index-BqH9gViV.js"},
        {"/assets/", "/assets"},
        {"//assets//x.css", "/assets//x.css"},
        {"/assets/img/logo%5FTN.png", "/assets/img/logo_TN.png"},
        {"/a%20b.txt", "/a b.txt"},
        {"/bad%zz", "/bad%zz"},
        {"/UPPER.HTML", "/UPPER.HTML"},
    };
    for (const auto& [path, key] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(asset_key_from_url_path(path), key);
    }
}

TEST(AppSchemeTest, MissingKeysFallBackInOrder) {
    // The candidates are the key, the key plus ".html", the key plus "/index.html", and then
    // /index.html. /index.html is left off the end when the key already is /index.html, so it is
    // not tried twice.
    EXPECT_EQ(asset_key_candidates("/guide"),
              (std::vector<std::string>{"/guide", "/guide.html", "/guide/index.html", "/index.html"}));
    EXPECT_EQ(asset_key_candidates("/index.html"),
              (std::vector<std::string>{"/index.html", "/index.html.html", "/index.html/index.html"}));

    MapAssets assets;
    assets.files = {
        {"/index.html", "<p>home</p>"}, {"/guide.html", "<p>guide</p>"}, {"/docs/index.html", "<p>docs</p>"}};
    // "/docs/" loses its slash and finds /docs/index.html. An unknown path falls back to the home
    // page, and a query or fragment is ignored when mapping.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"tarnelle://localhost/guide", "<p>guide</p>"},       {"tarnelle://localhost/docs", "<p>docs</p>"},
        {"tarnelle://localhost/docs/", "<p>docs</p>"},        {"tarnelle://localhost/nowhere/at/all", "<p>home</p>"},
        {"tarnelle://localhost/?query=1#top", "<p>home</p>"},
    };
    for (const auto& [url, text] : cases) {
        SCOPED_TRACE(url);
        const auto response = serve_app_request(assets, "default-src 'self';", url);
        EXPECT_EQ(response.status, 200);
        EXPECT_EQ(body_text(response), text);
    }
    assets.files.clear();
    // With an empty table even the final /index.html misses, so the answer is 404.
    EXPECT_EQ(serve_app_request(assets, "", "tarnelle://localhost/x.js").status, 404);
}

TEST(AppSchemeTest, ContentTypesFollowTheExtension) {
    // Extensions are matched without regard to case, as ".SVG" shows. A dot only in a directory
    // name does not count, so "/dir.d/file" gets application/octet-stream.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"/index.html", "text/html; charset=utf-8"},
        {"/assets/index-BqH9gViV.js", "text/javascript; charset=utf-8"},
        {"/assets/index-CrRXVrfx.css", "text/css; charset=utf-8"},
        {"/assets/img/favicon.ico", "image/vnd.microsoft.icon"},
        {"/assets/logo_TN-JUpN_B9J.png", "image/png"},
        {"/assets/bootstrap-icons-mSm7cUeB.woff2", "font/woff2"},
        {"/assets/bootstrap-icons-BeopsB42.woff", "font/woff"},
        {"/assets/JetBrainsMono-Bold-C7GOhJXh.ttf", "font/ttf"},
        {"/logo.SVG", "image/svg+xml"},
        {"/no-extension", "application/octet-stream"},
        {"/dir.d/file", "application/octet-stream"},
    };
    for (const auto& [key, type] : cases) {
        SCOPED_TRACE(key);
        EXPECT_EQ(content_type_for(key), type);
    }
}

TEST(AppSchemeTest, ThePolicyGainsAScriptDirectiveWithSelfAndTheHashes) {
    const std::vector<std::string> hashes{"'sha256-A'", "'sha256-B'"};
    struct Case {
        const char* label;
        std::string policy;
        std::vector<std::string> hashes;
        std::string composed;
    };
    // Hashes go after the sources of an existing script-src, and 'self' is added only when absent.
    // Otherwise a new directive follows the policy after a space, or stands alone for an empty
    // policy. A later directive such as img-src stays in place, and an empty hash list leaves the
    // policy as it was.
    const std::vector<Case> cases{
        {"the program's policy", "default-src 'self' 'unsafe-inline' asset: blob: data:;", hashes,
         "default-src 'self' 'unsafe-inline' asset: blob: data:; script-src 'self' 'sha256-A' 'sha256-B'"},
        {"no hashes leaves the policy alone", "default-src 'self';", {}, "default-src 'self';"},
        {"an existing script-src without self", "default-src 'none'; script-src https://x", hashes,
         "default-src 'none'; script-src https://x 'self' 'sha256-A' 'sha256-B'"},
        {"an existing script-src with self", "script-src 'self' https://x; img-src data:", hashes,
         "script-src 'self' https://x 'sha256-A' 'sha256-B'; img-src data:"},
        {"an empty policy", "", hashes, "script-src 'self' 'sha256-A' 'sha256-B'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(compose_csp(c.policy, c.hashes), c.composed);
    }
}

TEST(AppSchemeTest, OnlyHtmlAnswersCarryThePolicy) {
    MapAssets assets;
    assets.files = {{"/index.html", "<html></html>"}, {"/assets/a.js", "1"}};
    const std::string csp =
        "default-src 'self' 'unsafe-inline' 'unsafe-eval' asset: http://files.localhost "
        "https://files.localhost blob: data:;";
    const auto page = serve_app_request(assets, csp, "tarnelle://localhost/index.html");
    // Header names are matched without regard to case: the lower-case lookup finds the same header
    // that the mixed-case one reads.
    ASSERT_NE(page.header("content-security-policy"), nullptr);
    EXPECT_EQ(*page.header("Content-Security-Policy"),
              "default-src 'self' 'unsafe-inline' 'unsafe-eval' asset: http://files.localhost https://files.localhost "
              "blob: data:; script-src 'self' 'sha256-A' 'sha256-B' 'sha256-C'");
    const auto script = serve_app_request(assets, csp, "tarnelle://localhost/assets/a.js");
    // The script is served with its body but without a policy header, since only HTML answers get
    // the policy.
    EXPECT_EQ(script.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(body_text(script), "1");
}

}  // namespace
}  // namespace tarnelle::shell
