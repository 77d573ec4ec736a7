// The grant, its tables and the check of a call against them.

#include "tarnelle/config/authority.hpp"

#include <stdexcept>

namespace tarnelle {
namespace {

// Removed from catalogue keys to get the plugin part of a command key: "core:window" gives
// "window".
constexpr std::string_view CORE_PREFIX = "core:";

// The single refusal text of `resolve`, whether a deny rule matched, no allow entry exists or no
// allow rule matched.
std::string refusal(std::string_view key) { return "Command " + std::string(key) + " not allowed by ACL"; }

// An empty pattern list matches nothing.
bool any_matches(const std::vector<GlobMatcher>& patterns, std::string_view label) {
    for (const auto& p : patterns) {
        if (p.matches(label)) return true;
    }
    return false;
}

// A local rule admits only local calls; any other rule admits only remote calls whose URL its
// pattern matches, and a rule without a pattern admits none. Past the origin, a match of either
// the webview label or the window label is enough, so a rule with no patterns at all never
// matches.
bool rule_matches(const AllowedCommandRule& rule, std::string_view window_label, std::string_view webview_label,
                  const CallOrigin& origin) {
    if (rule.origin.kind == RuleOrigin::Kind::Local) {
        if (origin.kind != CallOrigin::Kind::Local) return false;
    } else {
        if (origin.kind != CallOrigin::Kind::Remote) return false;
        if (!rule.origin.urlPattern || !rule.origin.urlPattern->matches(origin.url)) return false;
    }
    return any_matches(rule.webviewPatterns, webview_label) || any_matches(rule.windowPatterns, window_label);
}

// Only a leading "core:" is stripped: "core:app" gives "app", while "fs" and "core" come back
// unchanged.
std::string_view plugin_of(std::string_view catalogue_key) {
    if (catalogue_key.starts_with(CORE_PREFIX)) catalogue_key.remove_prefix(CORE_PREFIX.size());
    return catalogue_key;
}

// Gives a pointer into `entry` itself, valid only as long as the entry lives. A non-object, a
// missing "url" member or a non-string value all give null.
const std::string* url_pattern_of(const nlohmann::json& entry) {
    if (!entry.is_object()) return nullptr;
    const auto it = entry.find("url");
    if (it == entry.end() || !it->is_string()) return nullptr;
    return it->get_ptr<const std::string*>();
}

// The glob is compiled on every call; a pattern that fails to compile, and an entry without a
// "url" string (a {"path": ...} entry, say), counts as no match.
bool entry_matches_url(const nlohmann::json& entry, std::string_view url) {
    const std::string* pattern = url_pattern_of(entry);
    if (pattern == nullptr) return false;
    auto glob = GlobMatcher::compile(*pattern);
    return glob && glob->matches(url);
}

}  // namespace

// Resolved by `derive_grant_tables` in this order; since the first rule for a command key is kept,
// an earlier set wins when two sets allow the same command.
const std::array<std::string_view, 4> GRANTED_PERMISSION_SETS = {"core:default", "dialog:default", "fs:default",
                                                                 "opener:default"};

// Example: catalogue key "core:window" and command "set_title" give `PLUGIN_PREFIX` followed by
// "window|set_title"; "opener" and "open_url" give `PLUGIN_PREFIX` followed by "opener|open_url".
std::string command_key(std::string_view catalogue_key, std::string_view command) {
    std::string key(PLUGIN_PREFIX);
    key += plugin_of(catalogue_key);
    key += '|';
    key += command;
    return key;
}

CommandAuthority::CommandAuthority(PermissionCatalog catalog, AllowedCommandTable allowed, DeniedCommandTable denied,
                                   CommandScopeTable commandScopes, GlobalScopeTable globalScopes,
                                   bool appCommandsChecked)
    : catalog_(std::move(catalog)),
      allowed_(std::move(allowed)),
      denied_(std::move(denied)),
      commandScopes_(std::move(commandScopes)),
      globalScopes_(std::move(globalScopes)),
      appCommandsChecked_(appCommandsChecked) {}

// Deny rules are checked before allow rules, so one matching deny refuses even when an allow rule
// matches too. On success the vector holds the command scope of every matching allow rule that
// names one found in the table; an empty vector still means allowed. The pointers point into this
// authority's own table.
std::expected<std::vector<const ScopeLists*>, std::string> CommandAuthority::resolve(std::string_view command_name,
                                                                                     std::string_view window_label,
                                                                                     std::string_view webview_label,
                                                                                     const CallOrigin& origin) const {
    const CommandName name = parse_command_name(command_name);
    // A command that is not a plugin command passes with no scopes when app commands are not
    // checked, which is the case for every authority made by `build_command_authority`.
    if (!name.isPlugin && !appCommandsChecked_) return std::vector<const ScopeLists*>{};

    if (const auto denied = denied_.find(name.key); denied != denied_.end()) {
        for (const auto& rule : denied->second) {
            if (rule_matches(rule, window_label, webview_label, origin)) return std::unexpected(refusal(name.key));
        }
    }
    const auto allowed = allowed_.find(name.key);
    if (allowed == allowed_.end()) return std::unexpected(refusal(name.key));

    std::vector<const ScopeLists*> scopes;
    bool matched = false;
    for (const auto& rule : allowed->second) {
        if (!rule_matches(rule, window_label, webview_label, origin)) continue;
        matched = true;
        if (rule.commandScope) {
            // A rule whose scope identifier is missing from the table still counts as a match; it
            // only adds no scope.
            if (const auto s = commandScopes_.find(*rule.commandScope); s != commandScopes_.end())
                scopes.push_back(&s->second);
        }
    }
    if (!matched) return std::unexpected(refusal(name.key));
    return scopes;
}

// `plugin` is the catalogue key with "core:" stripped ("opener", "fs"); a plugin that no
// command-less granted definition reached gives null.
const ScopeLists* CommandAuthority::global_scope(std::string_view plugin) const {
    const auto it = globalScopes_.find(std::string(plugin));
    return it == globalScopes_.end() ? nullptr : &it->second;
}

// Only allow lists are turned into rules; each rule carries one window pattern compiled from
// `GRANTED_WINDOW_LABEL` and nothing else. The first resolution failure ends the whole derivation
// with its text.
std::expected<GrantTables, std::string> derive_grant_tables(const PermissionCatalog& catalog) {
    GrantTables tables;
    for (auto set : GRANTED_PERMISSION_SETS) {
        auto reached = resolve_permission_set(catalog, set);
        if (!reached) return std::unexpected(reached.error());
        for (const auto& [manifest_key, definition] : *reached) {
            for (const auto& command : definition->commands.allow) {
                auto key = command_key(manifest_key, command);
                // Resolution can reach the same definition twice, or two definitions can allow the
                // same command: one rule per command key is kept.
                if (tables.allowed.contains(key)) continue;
                auto window = GlobMatcher::compile(GRANTED_WINDOW_LABEL);
                if (!window) return std::unexpected(window.error());
                AllowedCommandRule rule;
                rule.windowPatterns.push_back(std::move(*window));
                std::vector<AllowedCommandRule> rules;
                rules.push_back(std::move(rule));
                tables.allowed.emplace(std::move(key), std::move(rules));
            }
            // A definition without commands carries scope for its whole plugin.
            if (definition->commands.allow.empty() && definition->commands.deny.empty()) {
                // `operator[]` creates the plugin's entry even when the definition has no scope
                // lists, so `global_scope` then gives empty lists instead of null. Repeated
                // definitions append their entries again.
                auto& scope = tables.globalScopes[std::string(plugin_of(manifest_key))];
                if (definition->scope.allow)
                    scope.allow.insert(scope.allow.end(), definition->scope.allow->begin(),
                                       definition->scope.allow->end());
                if (definition->scope.deny)
                    scope.deny.insert(scope.deny.end(), definition->scope.deny->begin(), definition->scope.deny->end());
            }
        }
    }
    return tables;
}

// The grant tables are derived from the catalogue by reference before it is moved into the
// authority; reversing these steps would derive them from a moved-from map. A failed derivation
// throws, so no authority exists without its grant.
CommandAuthority build_command_authority(PermissionCatalog catalog) {
    auto tables = derive_grant_tables(catalog);
    if (!tables) throw std::runtime_error("permission grant: " + tables.error());
    return CommandAuthority(std::move(catalog), std::move(tables->allowed), {}, {}, std::move(tables->globalScopes),
                            false);
}

// An empty `allow` list refuses every URL. Deny entries are checked first, so a URL matched by
// both lists is refused.
std::expected<void, std::string> check_opener_url(const ScopeLists& scope, std::string_view url,
                                                  std::optional<std::string_view> with) {
    auto refused = [&] {
        std::string text = "Not allowed to open url " + std::string(url);
        if (with) text += " with " + std::string(*with);
        return std::unexpected(std::move(text));
    };
    // No entry names a program, so a call that asks for one is never admitted.
    if (with) return refused();
    for (const auto& entry : scope.deny) {
        if (entry_matches_url(entry, url)) return refused();
    }
    for (const auto& entry : scope.allow) {
        if (entry_matches_url(entry, url)) return {};
    }
    return refused();
}

}  // namespace tarnelle
