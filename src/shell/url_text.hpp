// Percent-encoding of URL text, byte for byte.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarnelle::shell {

// Decodes every well-formed %XX; a malformed escape is kept as it stands.
[[nodiscard]] std::string percent_decode(std::string_view text);

// Encodes every byte but A-Z, a-z, 0-9, '-', '.', '_' and '~' ("/" included).
[[nodiscard]] std::string percent_encode_component(std::string_view text);

struct UrlParts {
    std::string scheme;
    std::string host;
    std::string path;  // still percent-encoded, without query or fragment
};

// Splits "scheme://host/path?query#fragment"; nothing when the text has no "://".
[[nodiscard]] std::optional<UrlParts> split_url(std::string_view url);

// The text without leading and trailing white space.
[[nodiscard]] std::string_view trim(std::string_view text);

// The lower-cased extension of the path's last segment; empty when it has none.
[[nodiscard]] std::string extension_of(std::string_view path);

}  // namespace tarnelle::shell
