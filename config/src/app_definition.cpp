// One straight pass over constants, in the order the parts are filled.

#include "tarnelle/config/app_definition.hpp"

namespace tarnelle {

AppDefinition build_app_definition(AssetTable assets) {
    AppSettings settings = make_app_settings();
    auto table = std::make_unique<const AssetTable>(std::move(assets));
    PackageDescriptor package = make_package_descriptor();
    CommandAuthority authority = build_command_authority(build_permission_catalog());
    return AppDefinition{std::move(settings), std::move(table), std::move(package), std::move(authority),
                         default_window_icon()};
}

}  // namespace tarnelle
