// The two URL schemes of the shell and the host of the local-file scheme.
#pragma once

#include <string_view>

namespace tarnelle::shell {

inline constexpr std::string_view APP_SCHEME = "tarnelle";
inline constexpr std::string_view ASSET_SCHEME = "asset";
inline constexpr char ASSET_HOST[] = "files.localhost";

}  // namespace tarnelle::shell
