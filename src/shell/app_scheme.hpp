// The page scheme: answers the page's requests from the embedded asset table.
//
// A URL path becomes a table key (percent-decoded, one leading "/", no
// trailing "/", "/index.html" for an empty path); a missing key is tried
// again with ".html", then "/index.html" appended, and finally as
// "/index.html". Every HTML answer carries the page's security policy with
// the shell's script hashes added. Pure functions: safe on any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scheme_response.hpp"

namespace tarnelle::shell {

// The shell's view of the embedded page files.
class AssetProvider {
public:
    virtual ~AssetProvider() = default;
    virtual void setup() {}
    // The file's bytes, decompressed, or nothing.
    [[nodiscard]] virtual std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view key) const = 0;
    // Policy sources ("'sha256-...'") of the scripts allowed on that page.
    [[nodiscard]] virtual std::vector<std::string> script_hashes_for(std::string_view key) const = 0;
};

[[nodiscard]] std::string asset_key_from_url_path(std::string_view url_path);

// The keys tried for one request, in order.
[[nodiscard]] std::vector<std::string> asset_key_candidates(std::string_view key);

[[nodiscard]] std::string content_type_for(std::string_view key);

// The policy with a script-src directive holding 'self' and the hashes.
[[nodiscard]] std::string compose_csp(std::string_view policy, const std::vector<std::string>& script_hashes);

[[nodiscard]] SchemeResponse serve_app_request(const AssetProvider& assets, std::string_view csp, std::string_view url);

}  // namespace tarnelle::shell
