// The scripts the shell adds to every page, as built from scripts/.
#pragma once

#include <string_view>

namespace tarnelle::shell::page_scripts {

extern const std::string_view bridge;
extern const std::string_view link_click_interceptor;
extern const std::string_view dialog_override;

}  // namespace tarnelle::shell::page_scripts
