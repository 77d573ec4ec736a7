// URL and semantic-version parsing for the settings.

#include <charconv>

#include "glib_handles.hpp"
#include "tarnelle/config/settings.hpp"

namespace tarnelle {
namespace {

// GLib getters can hand back a null pointer for an absent component, such as a URL with no host,
// and this maps that to an empty string instead of building a std::string from null.
std::string text_or_empty(const char* text) { return text == nullptr ? std::string() : std::string(text); }

// Accepts only ASCII letters, digits and '-', so identifiers such as "rc_1" or "beta+2" are
// rejected.
bool is_identifier_char(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// An empty view yields false, so an empty version part such as the middle of "1..3" fails as an
// invalid number rather than reading as zero.
bool all_digits(std::string_view s) {
    for (char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return !s.empty();
}

// The checks run in order: digits only, then no leading zero ("0" passes, "01" fails), then
// std::from_chars, which reports "99999999999999999999" as out of range because it exceeds uint64.
std::expected<std::uint64_t, std::string> parse_number(std::string_view part, std::string_view what) {
    if (!all_digits(part))
        return std::unexpected("invalid " + std::string(what) + " number \"" + std::string(part) + "\"");
    if (part.size() > 1 && part.front() == '0')
        return std::unexpected(std::string(what) + " number has a leading zero: \"" + std::string(part) + "\"");
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (ec != std::errc{} || end != part.data() + part.size())
        return std::unexpected(std::string(what) + " number out of range: \"" + std::string(part) + "\"");
    return value;
}

// Dot-separated identifiers; numeric ones of the pre-release may not have leading zeros.
std::expected<std::vector<std::string>, std::string> parse_identifiers(std::string_view text, bool numeric_rule,
                                                                       std::string_view what) {
    // Splits on every dot, so "rc.1" gives {"rc", "1"}, while "rc..1", ".rc" or "rc." each produce
    // an empty identifier and fail.
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = text.find('.', start);
        const std::string_view id =
            text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        if (id.empty()) return std::unexpected("empty " + std::string(what) + " identifier");
        for (char c : id) {
            if (!is_identifier_char(c))
                return std::unexpected("invalid character in " + std::string(what) + " identifier \"" +
                                       std::string(id) + "\"");
        }
        // Only all-digit identifiers under numeric_rule are checked, so pre-release "01" fails,
        // "0a" passes, and build metadata "001" passes.
        if (numeric_rule && all_digits(id) && id.size() > 1 && id.front() == '0')
            return std::unexpected(std::string(what) + " identifier has a leading zero: \"" + std::string(id) + "\"");
        out.emplace_back(id);
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    return out;
}

}  // namespace

std::expected<Url, std::string> parse_url(std::string_view text) {
    const std::string owned(text);
    glib::ErrorBox error;
    // The input is copied first because GLib needs a NUL-terminated string and a string_view need
    // not end in one.
    const glib::Uri uri(g_uri_parse(owned.c_str(), G_URI_FLAGS_NONE, error.out()));
    if (!uri) return std::unexpected(error ? error.text() : "invalid URL \"" + owned + "\"");

    Url url;
    // The text field holds the string GLib writes back from the parsed URI, not the caller's input
    // verbatim.
    const glib::GText written(g_uri_to_string(uri.get()));
    url.text = text_or_empty(written.get());
    url.scheme = text_or_empty(g_uri_get_scheme(uri.get()));
    url.host = text_or_empty(g_uri_get_host(uri.get()));
    url.port = g_uri_get_port(uri.get());
    url.path = text_or_empty(g_uri_get_path(uri.get()));
    return url;
}

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
    SemanticVersion version;
    std::string_view core = text;
    std::string_view pre;
    std::string_view build;
    bool has_pre = false;
    bool has_build = false;
    // The '+' split runs before the '-' split, so in "1.2.3-rc.1+build-5" the hyphen inside the
    // build metadata is not taken as the pre-release marker.
    if (const auto plus = core.find('+'); plus != std::string_view::npos) {
        build = core.substr(plus + 1);
        core = core.substr(0, plus);
        has_build = true;
    }
    if (const auto dash = core.find('-'); dash != std::string_view::npos) {
        pre = core.substr(dash + 1);
        core = core.substr(0, dash);
        has_pre = true;
    }

    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    constexpr std::string_view names[] = {"major", "minor", "patch"};
    std::size_t start = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const std::size_t dot = core.find('.', start);
        const bool last = i == 2;
        if (last != (dot == std::string_view::npos))
            return std::unexpected("expected major.minor.patch in \"" + std::string(text) + "\"");
        const auto part = core.substr(start, last ? std::string_view::npos : dot - start);
        auto number = parse_number(part, names[i]);
        if (!number) return std::unexpected(number.error());
        *fields[i] = *number;
        // On the last pass dot is npos and dot + 1 wraps to zero, but the loop ends there and
        // start is not read again.
        start = dot + 1;
    }

    // A trailing "-" as in "1.2.3-" still sets has_pre, and the empty text fails as an empty
    // identifier.
    if (has_pre) {
        auto ids = parse_identifiers(pre, true, "pre-release");
        if (!ids) return std::unexpected(ids.error());
        version.preRelease = std::move(*ids);
    }
    if (has_build) {
        auto ids = parse_identifiers(build, false, "build metadata");
        if (!ids) return std::unexpected(ids.error());
        version.buildMetadata = std::move(*ids);
    }
    return version;
}

}  // namespace tarnelle
