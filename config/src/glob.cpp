// Glob patterns over labels and URLs, compiled once with GLib.

#include <glib.h>

#include "tarnelle/config/authority.hpp"

namespace tarnelle {

struct GlobMatcher::Compiled {
    GPatternSpec* spec;
};

void GlobMatcher::CompiledFree::operator()(Compiled* c) const noexcept {
    if (c == nullptr) return;
    g_pattern_spec_free(c->spec);
    delete c;
}

std::expected<GlobMatcher, std::string> GlobMatcher::compile(std::string_view pattern) {
    // GLib reads patterns and texts as NUL-terminated UTF-8.
    if (pattern.find('\0') != std::string_view::npos) return std::unexpected("glob pattern holds a NUL byte");
    if (!g_utf8_validate_len(pattern.data(), pattern.size(), nullptr))
        return std::unexpected("glob pattern is not valid UTF-8");
    std::string owned(pattern);
    GPatternSpec* spec = g_pattern_spec_new(owned.c_str());
    if (spec == nullptr) return std::unexpected("glob pattern \"" + owned + "\" does not compile");
    return GlobMatcher(std::move(owned), new Compiled{spec});
}

bool GlobMatcher::matches(std::string_view text) const {
    if (!compiled_) return false;  // moved from
    // A text GLib could misread (an embedded NUL cuts it short, bad UTF-8 trips
    // its '?' stepping) never matches.
    if (text.find('\0') != std::string_view::npos) return false;
    if (!g_utf8_validate_len(text.data(), text.size(), nullptr)) return false;
    const std::string owned(text);
    return g_pattern_spec_match(compiled_->spec, owned.size(), owned.c_str(), nullptr) != FALSE;
}

GlobMatcher::GlobMatcher(const GlobMatcher& other)
    : pattern_(other.pattern_),
      compiled_(other.compiled_ ? new Compiled{g_pattern_spec_copy(other.compiled_->spec)} : nullptr) {}

GlobMatcher& GlobMatcher::operator=(const GlobMatcher& other) {
    if (this != &other) *this = GlobMatcher(other);
    return *this;
}

GlobMatcher::~GlobMatcher() = default;

}  // namespace tarnelle
