// The application definition in the form the shell is built from. The shell
// keeps the definition (through what this makes) for the life of the process.
#pragma once

#include "desktop_shell.hpp"
#include "plugins.hpp"
#include "tarnelle/config/app_definition.hpp"

namespace tarnelle {

[[nodiscard]] shell::ShellDefinition to_shell_definition(AppDefinition definition);

// The opener's URL scope check of the definition, for LinkOpener.
[[nodiscard]] shell::UrlScopeCheck opener_url_check();

}  // namespace tarnelle
