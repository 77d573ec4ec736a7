#pragma once
// What the page is granted, and the check of every command call against it.
//
// The grant (core:default, dialog:default, fs:default, opener:default, for the
// window "main" on the program's own page) is expanded through the catalogue
// once, by build_command_authority, into the table of allowed command keys and
// the per-plugin scope lists. A check is one ordered-map lookup and a glob
// match of the window label; CommandAuthority is immutable once built and its
// const members may be called from any thread. resolve allocates only for the
// key it looks up and the list it returns.

#include <array>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "command_name.hpp"
#include "tarnelle/config/permissions.hpp"

namespace tarnelle {

// A compiled glob pattern ('*' any run of characters, '/' included; '?' one
// character); matching is case-sensitive and covers the whole text.
class GlobMatcher {
public:
    [[nodiscard]] static std::expected<GlobMatcher, std::string> compile(std::string_view pattern);

    [[nodiscard]] bool matches(std::string_view text) const;
    [[nodiscard]] const std::string& pattern() const noexcept { return pattern_; }

    GlobMatcher(const GlobMatcher& other);
    GlobMatcher& operator=(const GlobMatcher& other);
    GlobMatcher(GlobMatcher&&) noexcept = default;
    GlobMatcher& operator=(GlobMatcher&&) noexcept = default;
    ~GlobMatcher();

private:
    struct Compiled;
    struct CompiledFree {
        void operator()(Compiled* c) const noexcept;
    };
    explicit GlobMatcher(std::string pattern, Compiled* compiled) : pattern_(std::move(pattern)), compiled_(compiled) {}

    std::string pattern_;
    std::unique_ptr<Compiled, CompiledFree> compiled_;
};

// Where a call comes from: the program's own page (served under the app
// scheme), or an outside page at the given address.
struct CallOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::string url;  // Remote only

    [[nodiscard]] static CallOrigin local() { return {}; }
    [[nodiscard]] static CallOrigin remote(std::string url) { return {Kind::Remote, std::move(url)}; }
};

// The origin a rule admits: local, or remote pages whose address matches.
struct RuleOrigin {
    enum class Kind { Local, Remote };
    Kind kind = Kind::Local;
    std::optional<GlobMatcher> urlPattern;  // Remote only
};

// The scope of one plugin (or of one command scope): JSON entries the plugin
// reads when it checks an argument (a path, an address).
struct ScopeLists {
    std::vector<nlohmann::json> allow;
    std::vector<nlohmann::json> deny;
};

using ScopeReference = std::size_t;

struct AllowedCommandRule {
    std::optional<ScopeReference> commandScope;
    std::vector<GlobMatcher> windowPatterns;
    std::vector<GlobMatcher> webviewPatterns;
    RuleOrigin origin;
};

// Command key ("plugin:dialog|open") -> rules, ordered by the keys' bytes.
using AllowedCommandTable = std::map<std::string, std::vector<AllowedCommandRule>>;
using DeniedCommandTable = std::map<std::string, std::vector<AllowedCommandRule>>;
using CommandScopeTable = std::map<ScopeReference, ScopeLists>;
// Plugin name ("fs", "opener") -> scope applying to all of its commands.
using GlobalScopeTable = std::map<std::string, ScopeLists>;

// The permission sets the program grants its page, and to whom.
inline constexpr std::string_view GRANTED_WINDOW_LABEL = "main";
extern const std::array<std::string_view, 4> GRANTED_PERMISSION_SETS;

// The command key of a catalogue command: "plugin:" + key without "core:" + "|" + command.
[[nodiscard]] std::string command_key(std::string_view catalogue_key, std::string_view command);

class CommandAuthority {
public:
    CommandAuthority(PermissionCatalog catalog, AllowedCommandTable allowed, DeniedCommandTable denied,
                     CommandScopeTable commandScopes, GlobalScopeTable globalScopes, bool appCommandsChecked);

    // Checks one call. Allowed: the command scopes of the matching rules (none in
    // this program; an app command passes unchecked with none). Refused: the text
    // "Command <key> not allowed by ACL".
    [[nodiscard]] std::expected<std::vector<const ScopeLists*>, std::string> resolve(std::string_view command_name,
                                                                                     std::string_view window_label,
                                                                                     std::string_view webview_label,
                                                                                     const CallOrigin& origin) const;

    // The scope that applies to every command of a plugin, or null.
    [[nodiscard]] const ScopeLists* global_scope(std::string_view plugin) const;

    [[nodiscard]] const PermissionCatalog& catalog() const noexcept { return catalog_; }
    [[nodiscard]] const AllowedCommandTable& allowed_commands() const noexcept { return allowed_; }
    [[nodiscard]] const DeniedCommandTable& denied_commands() const noexcept { return denied_; }
    [[nodiscard]] const CommandScopeTable& command_scopes() const noexcept { return commandScopes_; }
    [[nodiscard]] const GlobalScopeTable& global_scopes() const noexcept { return globalScopes_; }
    [[nodiscard]] bool app_commands_checked() const noexcept { return appCommandsChecked_; }

private:
    PermissionCatalog catalog_;
    AllowedCommandTable allowed_;
    DeniedCommandTable denied_;
    CommandScopeTable commandScopes_;
    GlobalScopeTable globalScopes_;
    bool appCommandsChecked_;
};

// The granted tables, derived by expanding GRANTED_PERMISSION_SETS through the
// catalogue. Fails with a text when a granted set names nothing.
struct GrantTables {
    AllowedCommandTable allowed;
    GlobalScopeTable globalScopes;
};
[[nodiscard]] std::expected<GrantTables, std::string> derive_grant_tables(const PermissionCatalog& catalog);

// Derives the grant and builds the authority from it; throws std::runtime_error
// if the grant does not resolve or a window pattern does not compile.
[[nodiscard]] CommandAuthority build_command_authority(PermissionCatalog catalog);

// The opener's check of one open_url call against its scope: admitted when an
// allow entry's "url" pattern matches the whole URL, no deny entry matches, and
// the call names no program (no entry names one). Otherwise the text
// "Not allowed to open url <url>" (+ " with <program>").
[[nodiscard]] std::expected<void, std::string> check_opener_url(const ScopeLists& scope, std::string_view url,
                                                                std::optional<std::string_view> with);

}  // namespace tarnelle
