/*
 * Answers page requests from the asset provider. The URL path is decoded and normalised into a
 * table key, and each key from asset_key_candidates is looked up in order; the first hit becomes
 * the body. The content type comes from the found key's extension. HTML answers also get the page
 * policy merged with the provider's script hashes for that key, and every hit is marked no-cache.
 * A URL that split_url rejects gives 400, and a path for which no candidate is found gives 404.
 */
#include "app_scheme.hpp"

#include <algorithm>
#include <cctype>

#include "url_text.hpp"

namespace tarnelle::shell {

// Decoding comes first, so "%2F" counts as a slash below. Trailing slashes are stripped before
// leading ones are skipped: "/docs//" becomes "/docs", "//a" becomes "/a", and "", "/" or "///"
// give "/index.html".
std::string asset_key_from_url_path(std::string_view url_path) {
    std::string path = percent_decode(url_path);
    while (!path.empty() && path.back() == '/') path.pop_back();
    const auto first = path.find_first_not_of('/');
    if (first == std::string::npos) return "/index.html";
    // Not "/" + path.substr(first): GCC 12 at -O3 takes that insert at the
    // front for an overlapping copy (-Wrestrict, a false positive).
    std::string key(1, '/');
    key.append(path, first);
    return key;
}

std::vector<std::string> asset_key_candidates(std::string_view key) {
    // For "/docs" the order is "/docs", "/docs.html", "/docs/index.html", then "/index.html" as
    // the last resort. That last entry is left out when the key already is "/index.html", so no
    // key is tried twice.
    std::vector<std::string> keys{std::string(key), std::string(key) + ".html", std::string(key) + "/index.html"};
    if (key != "/index.html") keys.emplace_back("/index.html");
    return keys;
}

std::string content_type_for(std::string_view key) {
    const std::string ext = extension_of(key);
    static const std::pair<std::string_view, std::string_view> types[] = {
        {"html", "text/html; charset=utf-8"},
        {"htm", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"json", "application/json"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},
        {"webp", "image/webp"},
        {"ico", "image/vnd.microsoft.icon"},
        {"woff2", "font/woff2"},
        {"woff", "font/woff"},
        {"ttf", "font/ttf"},
        {"otf", "font/otf"},
        {"wasm", "application/wasm"},
        {"txt", "text/plain; charset=utf-8"},
    };
    // Linear search with exact comparison against the extension; an extension not in the table, or
    // no extension at all, falls through to application/octet-stream.
    for (const auto& [extension, type] : types)
        if (extension == ext) return std::string(type);
    return "application/octet-stream";
}

namespace {
// Splits on runs of whitespace and never yields empty words, so blank text gives an empty list.
// The cast to unsigned char keeps isspace defined for bytes above 127.
std::vector<std::string_view> split_words(std::string_view text) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
        if (i > start) words.push_back(text.substr(start, i - start));
    }
    return words;
}
}  // namespace

// With no hashes the policy is returned untouched. Otherwise the policy is cut at each ';', pieces
// are trimmed, empty ones dropped, and the rest rejoined with "; ". Example: "default-src 'self';
// script-src https:" with hash 'sha256-x' becomes "default-src 'self'; script-src https: 'self'
// 'sha256-x'".
std::string compose_csp(std::string_view policy, const std::vector<std::string>& script_hashes) {
    if (script_hashes.empty()) return std::string(policy);
    std::vector<std::string> directives;
    bool has_script_src = false;
    std::size_t pos = 0;
    // "<=" lets the piece after the last ';' be read, or the whole policy when there is no ';';
    // that piece sets pos past the size and ends the loop.
    while (pos <= policy.size()) {
        const auto end = std::min(policy.find(';', pos), policy.size());
        const auto directive = trim(policy.substr(pos, end - pos));
        pos = end + 1;
        if (directive.empty()) continue;
        auto words = split_words(directive);
        // The directive name is compared case-sensitively. Every script-src directive present gets
        // the hashes, and 'self' is added only when that directive lacks it.
        if (words.front() == "script-src") {
            has_script_src = true;
            std::string text(directive);
            if (std::ranges::find(words, std::string_view("'self'")) == words.end()) text += " 'self'";
            for (const auto& hash : script_hashes) text += " " + hash;
            directives.push_back(std::move(text));
        } else {
            directives.emplace_back(directive);
        }
    }
    // No script-src existed, so one holding 'self' and the hashes is appended after the other
    // directives.
    if (!has_script_src) {
        std::string text = "script-src 'self'";
        for (const auto& hash : script_hashes) text += " " + hash;
        directives.push_back(std::move(text));
    }
    std::string out;
    for (const auto& directive : directives) {
        if (!out.empty()) out += "; ";
        out += directive;
    }
    return out;
}

SchemeResponse serve_app_request(const AssetProvider& assets, std::string_view csp, std::string_view url) {
    const auto parts = split_url(url);
    if (!parts) return error_response(400, "Bad Request");
    const auto requested = asset_key_from_url_path(parts->path);
    for (const auto& key : asset_key_candidates(requested)) {
        auto bytes = assets.lookup_asset(key);
        if (!bytes) continue;
        SchemeResponse response;
        response.content_type = content_type_for(key);
        // The hashes are looked up for the key actually found, so a request for "/docs" answered
        // from "/docs.html" uses that file's hashes.
        if (response.content_type.starts_with("text/html"))
            response.headers.emplace_back("Content-Security-Policy", compose_csp(csp, assets.script_hashes_for(key)));
        response.headers.emplace_back("Cache-Control", "no-cache");
        response.body = std::move(*bytes);
        return response;
    }
    return error_response(404, "Not Found");
}

}  // namespace tarnelle::shell
