#pragma once
// The URL schemes under which the shell serves the page and local files.
// This header is the one place where their names and hosts are written down:
// the settings, the program (which hands them to the shell in its definition)
// and, through config/CMakeLists.txt, which reads the values below, the
// shell's page scripts all take them from here.
// Keep each value on one line of the form NAME = "value"; the build reads them.

#include <string_view>

namespace tarnelle {

// The page's own files (the AssetTable): origin tarnelle://localhost.
inline constexpr std::string_view APP_SCHEME = "tarnelle";
inline constexpr std::string_view APP_HOST = "localhost";
inline constexpr std::string_view APP_ORIGIN = "tarnelle://localhost";

// Local files that the page fetches: asset://files.localhost/<percent-encoded path>.
inline constexpr std::string_view ASSET_SCHEME = "asset";
inline constexpr std::string_view ASSET_HOST = "files.localhost";
inline constexpr std::string_view ASSET_ORIGIN = "asset://files.localhost";
inline constexpr std::string_view ASSET_URL_PREFIX = "asset://files.localhost/";

}  // namespace tarnelle
