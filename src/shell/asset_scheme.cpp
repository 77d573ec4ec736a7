/*
 * Serves local files named by a percent-encoded absolute path. The path is decoded and made
 * canonical with realpath, then judged by PathScope's deny and allow globs, then checked with stat
 * and access. Only after that is an answer built. The answer carries a FileSlice of path, offset
 * and length rather than the bytes, with Content-Length, and a 206 with Content-Range when
 * parse_range accepts the Range header. Every answer, refusals included, starts from the CORS
 * headers built for the request's origin.
 */
#include "asset_scheme.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "url_text.hpp"

namespace tarnelle::shell {

PathScope::PathScope(std::vector<std::string> allow, std::vector<std::string> deny)
    : allow_(std::move(allow)), deny_(std::move(deny)) {}

// Deny patterns are checked first and win over any allow pattern; an empty allow list admits
// nothing.
bool PathScope::admits(std::string_view canonical_path) const {
    for (const auto& pattern : deny_)
        if (glob_match(pattern, canonical_path)) return false;
    return std::ranges::any_of(allow_, [&](const std::string& pattern) { return glob_match(pattern, canonical_path); });
}

bool glob_match(std::string_view pattern, std::string_view text) {
    // Table over (pattern position, text position), filled from the ends: no back-tracking blow-up.
    const std::size_t m = pattern.size(), n = text.size();
    // matches[p][t] is 1 when the pattern from p matches the text from t; the table holds
    // (m+1)×(n+1) bytes, so memory grows with pattern length times path length.
    std::vector<std::vector<char>> matches(m + 1, std::vector<char>(n + 1, 0));
    matches[m][n] = 1;
    for (std::size_t p = m; p-- > 0;) {
        // A "**" pair is decided at its first star: it matches nothing (continue at p+2) or eats
        // one character of any kind, '/' included, and stays at p.
        const bool any_star = pattern[p] == '*' && p + 1 < m && pattern[p + 1] == '*';
        for (std::size_t t = n + 1; t-- > 0;) {
            bool ok = false;
            if (any_star) {
                ok = matches[p + 2][t] || (t < n && matches[p][t + 1]);
            } else if (pattern[p] == '*') {
                ok = matches[p + 1][t] || (t < n && text[t] != '/' && matches[p][t + 1]);
            } else if (t < n) {
                // '?' takes any one character except '/'; every other pattern character must equal
                // the text character.
                ok = (pattern[p] == text[t] || (pattern[p] == '?' && text[t] != '/')) && matches[p + 1][t + 1];
            }
            matches[p][t] = ok ? 1 : 0;
        }
    }
    return matches[0][0] != 0;
}

namespace {
// from_chars into an unsigned type accepts no sign, so "-5" fails, as do overflow and any trailing
// characters.
std::optional<std::uint64_t> read_number(std::string_view text) {
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}
}  // namespace

// Examples for a 1000-byte file: "bytes=-200" gives 800–999, "bytes=500-" gives 500–999,
// "bytes=900-5000" is clamped to 900–999, and "bytes=1000-" is unsatisfiable. Any form not
// understood returns the default, the whole file.
ParsedRange parse_range(std::string_view header, std::uint64_t file_size) {
    header = trim(header);
    if (!header.starts_with("bytes=")) return {};
    const auto spec = trim(header.substr(6));
    if (spec.find(',') != std::string_view::npos) return {};
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos) return {};
    const auto first_text = trim(spec.substr(0, dash));
    const auto last_text = trim(spec.substr(dash + 1));
    if (first_text.empty()) {  // suffix: the last n bytes
        const auto suffix = read_number(last_text);
        if (!suffix) return {};
        // A zero suffix or an empty file leaves no byte to send.
        if (*suffix == 0 || file_size == 0) return {RangeOutcome::unsatisfiable, {}};
        const auto length = std::min(*suffix, file_size);
        return {RangeOutcome::partial, {file_size - length, file_size - 1}};
    }
    const auto first = read_number(first_text);
    if (!first) return {};
    // For an empty file last stays 0, and the check below finds first >= 0, so every explicit
    // range on it is unsatisfiable.
    std::uint64_t last = file_size == 0 ? 0 : file_size - 1;
    if (!last_text.empty()) {
        const auto parsed = read_number(last_text);
        // A last before first is treated as unreadable, giving the whole file rather than 416.
        if (!parsed || *parsed < *first) return {};
        last = std::min(*parsed, last);
    }
    if (*first >= file_size) return {RangeOutcome::unsatisfiable, {}};
    return {RangeOutcome::partial, {*first, last}};
}

std::string media_type_for_path(std::string_view path) {
    const std::string ext = extension_of(path);
    static const std::pair<std::string_view, std::string_view> types[] = {
        {"mp3", "audio/mpeg"},     {"wav", "audio/wav"},         {"flac", "audio/flac"}, {"ogg", "audio/ogg"},
        {"oga", "audio/ogg"},      {"opus", "audio/ogg"},        {"aac", "audio/aac"},   {"m4a", "audio/mp4"},
        {"mp4", "audio/mp4"},      {"alac", "audio/mp4"},        {"aif", "audio/aiff"},  {"aiff", "audio/aiff"},
        {"wma", "audio/x-ms-wma"}, {"webm", "audio/webm"},       {"caf", "audio/x-caf"}, {"mka", "audio/x-matroska"},
        {"png", "image/png"},      {"jpg", "image/jpeg"},        {"jpeg", "image/jpeg"}, {"svg", "image/svg+xml"},
        {"txt", "text/plain"},     {"json", "application/json"},
    };
    for (const auto& [extension, type] : types)
        if (extension == ext) return std::string(type);
    return "application/octet-stream";
}

namespace {
// Cross-origin reads are admitted for the page's own origin only, errors included,
// so that the page can tell a missing file from a refused one.
std::vector<std::pair<std::string, std::string>> cors_headers(const AssetRequest& request,
                                                              std::string_view page_origin) {
    std::vector<std::pair<std::string, std::string>> headers;
    if (request.origin && *request.origin == page_origin) {
        headers.emplace_back("Access-Control-Allow-Origin", std::string(page_origin));
        headers.emplace_back("Access-Control-Expose-Headers", "Content-Range, Content-Length, Accept-Ranges");
    }
    // Added on every answer, because whether the allow headers appear depends on the request's
    // Origin.
    headers.emplace_back("Vary", "Origin");
    return headers;
}

SchemeResponse refused(int status, std::string reason, std::vector<std::pair<std::string, std::string>> headers) {
    auto response = error_response(status, std::move(reason));
    response.headers = std::move(headers);
    return response;
}

SchemeResponse serve_checked(const AssetRequest& request, const PathScope& scope,
                             std::vector<std::pair<std::string, std::string>> headers) {
    const auto parts = split_url(request.url);
    // The URL path must hold more than its leading '/'. Dropping that slash leaves the encoded
    // file path, so "/%2Fhome%2Fa" decodes to "/home/a". The path must be absolute, and a NUL
    // would cut the C string that realpath sees.
    if (!parts || parts->path.size() < 2) return refused(400, "Bad Request", headers);
    const std::string path = percent_decode(std::string_view(parts->path).substr(1));
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        return refused(400, "Bad Request", headers);

    // Canonical form first: the scope judges where the file really is.
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path.c_str(), nullptr), &std::free);
    if (!resolved) {
        // errno is read right after realpath fails. A missing component gives 404; any other
        // failure, such as a denied search permission or a link loop, gives 403.
        if (errno == ENOENT || errno == ENOTDIR) return refused(404, "Not Found", headers);
        return refused(403, "Forbidden", headers);
    }
    const std::string canonical(resolved.get());
    if (!scope.admits(canonical)) return refused(403, "Forbidden", headers);

    struct stat info{};
    // The file can vanish between realpath and stat; that case is answered as missing.
    if (::stat(canonical.c_str(), &info) != 0) return refused(404, "Not Found", headers);
    if (!S_ISREG(info.st_mode)) return refused(403, "Forbidden", headers);
    if (::access(canonical.c_str(), R_OK) != 0) return refused(403, "Forbidden", headers);
    const auto size = static_cast<std::uint64_t>(info.st_size);

    ParsedRange range;
    if (request.range) range = parse_range(*request.range, size);
    headers.emplace_back("Accept-Ranges", "bytes");
    if (range.outcome == RangeOutcome::unsatisfiable) {
        headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        return refused(416, "Range Not Satisfiable", std::move(headers));
    }
    SchemeResponse response;
    response.content_type = media_type_for_path(canonical);
    FileSlice slice{canonical, 0, size};
    if (range.outcome == RangeOutcome::partial) {
        response.status = 206;
        response.reason = "Partial Content";
        slice.offset = range.range.first;
        // last is inclusive: a range of 500–999 gives length 500.
        slice.length = range.range.last - range.range.first + 1;
        headers.emplace_back("Content-Range", "bytes " + std::to_string(range.range.first) + "-" +
                                                  std::to_string(range.range.last) + "/" + std::to_string(size));
    }
    // Set before HEAD zeroes the slice, so a HEAD answer reports the length a GET would send while
    // carrying no body.
    headers.emplace_back("Content-Length", std::to_string(slice.length));
    if (request.method == "HEAD") slice.length = 0;
    response.headers = std::move(headers);
    response.body = std::move(slice);
    return response;
}
}  // namespace

SchemeResponse serve_local_file(const AssetRequest& request, const PathScope& scope, std::string_view page_origin) {
    return serve_checked(request, scope, cors_headers(request, page_origin));
}

}  // namespace tarnelle::shell
