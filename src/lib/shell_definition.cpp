/*
 * Converts an AppDefinition into the ShellDefinition the shell is built from. The definition is
 * moved into one shared_ptr, and the asset provider and the authorize and scope_of callbacks each
 * hold a copy of it, so it lives as long as any of them. Only windows marked create become
 * WindowSpecs, copied field by field. opener_url_check adapts the definition's URL check to the
 * shell's scope type.
 */
#include "shell_definition.hpp"

#include <memory>
#include <utility>

namespace tarnelle {

namespace {

class TableAssets final : public shell::AssetProvider {
public:
    // Every call is forwarded to the definition's asset table, which stays alive through the
    // shared pointer this class holds.
    explicit TableAssets(std::shared_ptr<const AppDefinition> definition) : definition_(std::move(definition)) {}
    void setup() override { definition_->assets->setup(); }
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> lookup_asset(std::string_view key) const override {
        return definition_->assets->lookup_asset(key);
    }
    [[nodiscard]] std::vector<std::string> script_hashes_for(std::string_view key) const override {
        std::vector<std::string> sources;
        // Only hashes of kind Script are passed on, as bare values; hashes of any other kind are
        // dropped.
        for (const auto& hash : definition_->assets->script_hashes_for(key))
            if (hash.kind == CspHashKind::Script) sources.emplace_back(hash.value);
        return sources;
    }

private:
    std::shared_ptr<const AppDefinition> definition_;
};

shell::WindowSpec window_spec(const WindowSettings& window) {
    shell::WindowSpec spec;
    spec.label = window.label;
    spec.url = window.url.value;
    spec.title = window.title;
    spec.width = window.width;
    spec.height = window.height;
    spec.resizable = window.resizable;
    spec.decorations = window.decorations;
    spec.center = window.center;
    spec.visible = window.visible;
    spec.focus = window.focus;
    spec.maximized = window.maximized;
    spec.fullscreen = window.fullscreen;
    spec.always_on_top = window.alwaysOnTop;
    spec.skip_taskbar = window.skipTaskbar;
    spec.drag_drop_enabled = window.dragDropEnabled;
    spec.incognito = window.incognito;
    spec.javascript_disabled = window.javascriptDisabled;
    // A devtools setting that was never given means off.
    spec.devtools = window.devtools.value_or(false);
    return spec;
}

}  // namespace

shell::ShellDefinition to_shell_definition(AppDefinition definition) {
    // Made shared before any field is read, so the copied fields and every callback refer to one
    // stored definition.
    auto kept = std::make_shared<const AppDefinition>(std::move(definition));
    shell::ShellDefinition out;
    out.identifier = kept->settings.identifier;
    out.schemes = shell::PageSchemes{std::string(APP_SCHEME), std::string(APP_ORIGIN), std::string(ASSET_SCHEME)};
    for (const auto& window : kept->settings.windows)
        if (window.create) out.windows.push_back(window_spec(window));
    out.csp = kept->settings.security.csp;
    out.asset_allowed_paths = kept->settings.security.assetAccess.allowedPaths;
    const auto& icon = kept->defaultWindowIcon;
    // The icon's dimensions are narrowed to int for the shell's icon type.
    out.icon = shell::WindowIcon{static_cast<int>(icon.width), static_cast<int>(icon.height), icon.rgba};
    out.assets = std::make_shared<TableAssets>(kept);
    out.authorize = [kept](const std::string& key, const shell::CallContext& context,
                           bool local) -> std::optional<std::vector<shell::Json>> {
        // A local call carries no page URL; a remote one is resolved against the URL of the page
        // that made it.
        const CallOrigin origin = local ? CallOrigin::local() : CallOrigin::remote(context.page_url);
        // A call without a webview label is resolved with an empty label.
        auto scopes = kept->authority.resolve(key, context.window_label, context.webview_label.value_or(""), origin);
        // An empty optional passes resolve's refusal on unchanged. A key that resolves with no
        // non-null scopes gives an empty list instead.
        if (!scopes) return std::nullopt;
        std::vector<shell::Json> entries;
        for (const ScopeLists* scope : *scopes)
            if (scope) entries.push_back(shell::Json{{"allow", scope->allow}, {"deny", scope->deny}});
        return entries;
    };
    out.scope_of = [kept](std::string_view plugin) {
        const ScopeLists* scope = kept->authority.global_scope(plugin);
        // A plugin without a global scope gets empty allow and deny lists.
        return scope ? shell::ScopeLists{scope->allow, scope->deny} : shell::ScopeLists{};
    };
    return out;
}

shell::UrlScopeCheck opener_url_check() {
    return [](const shell::ScopeLists& scope, std::string_view url, std::optional<std::string_view> with) {
        // Converts the shell's lists back into the definition's ScopeLists, because
        // check_opener_url works on that type.
        return check_opener_url(ScopeLists{scope.allow, scope.deny}, url, with);
    };
}

}  // namespace tarnelle
