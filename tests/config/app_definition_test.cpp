/*
 * Builds the app definition from the fixture asset table and checks that every part is filled in
 * consistently. It checks the product name shared by settings, window and package, and the version
 * both as text and parsed. It also checks the asset table passed through with its rows, the
 * authority's catalog and command counts, and the default window icon.
 */
#include <gtest/gtest.h>

#include "tarnelle/config/app_definition.hpp"

namespace tarnelle {
AssetTable fixture_asset_table();

namespace {

TEST(AppDefinition, AssemblesEveryPart) {
    const AppDefinition def = build_app_definition(fixture_asset_table());

    EXPECT_EQ(def.settings.productName, "Tarnelle");
    ASSERT_EQ(def.settings.windows.size(), 1u);
    EXPECT_EQ(def.settings.windows[0].title, def.settings.productName);
    EXPECT_EQ(def.package.name, def.settings.productName);
    EXPECT_EQ(def.settings.version, "0.1.0");
    EXPECT_EQ(def.package.version, (SemanticVersion{0, 1, 0, {}, {}}));

    // The table comes back unchanged: the same rows, still looked up by key.
    ASSERT_NE(def.assets, nullptr);
    // Equal data pointers show that the rows are the same storage, not a copy.
    EXPECT_EQ(def.assets->list_assets().data(), fixture_asset_table().list_assets().data());
    EXPECT_TRUE(def.assets->lookup_asset("/index.html").has_value());

    EXPECT_EQ(def.authority.catalog().size(), 13u);
    EXPECT_EQ(def.authority.allowed_commands().size(), 104u);
    EXPECT_TRUE(def.authority.resolve("plugin:dialog|open", def.settings.windows[0].label,
                                      def.settings.windows[0].label, CallOrigin::local()));

    EXPECT_EQ(def.defaultWindowIcon.width, 32u);
    EXPECT_EQ(def.defaultWindowIcon.height, 32u);
    // 32 x 32 pixels at 4 bytes each gives 4096 bytes.
    EXPECT_EQ(def.defaultWindowIcon.rgba.size(), 4096u);
    // Pointer equality again: the icon uses the storage of DEFAULT_WINDOW_ICON_RGBA itself.
    EXPECT_EQ(def.defaultWindowIcon.rgba.data(), DEFAULT_WINDOW_ICON_RGBA.data());
}

}  // namespace
}  // namespace tarnelle
