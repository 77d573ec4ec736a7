#pragma once
// Everything the shell is started with, built once at start-up from constants
// and the page's asset table. Immutable once built; any thread may read it.
//
// build_app_definition runs on the definition thread and allocates a few
// thousand small blocks (mostly the permission catalogue); it reads no file.
// It throws only if one of its constant inputs fails to parse, which is a
// fault of the build.

#include <memory>

#include "tarnelle/config/asset_table.hpp"
#include "tarnelle/config/authority.hpp"
#include "tarnelle/config/permissions.hpp"
#include "tarnelle/config/schemes.hpp"
#include "tarnelle/config/settings.hpp"

namespace tarnelle {

struct AppDefinition {
    AppSettings settings;
    std::unique_ptr<const AssetTable> assets;  // the table received, moved to the heap unchanged
    PackageDescriptor package;
    CommandAuthority authority;    // owns the catalogue and the grant's tables
    WindowIcon defaultWindowIcon;  // refers to constant pixels in place
};

[[nodiscard]] AppDefinition build_app_definition(AssetTable assets);

}  // namespace tarnelle
