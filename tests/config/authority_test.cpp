/*
 * Tests the command authority built from the permission catalog, plus the helpers it relies on.
 * The grant comes to 104 plugin command keys, each with one rule that allows only the "main"
 * window on a local origin. resolve returns either the command-scope lists or a refusal message of
 * the form "Command X not allowed by ACL". A hand-made authority covers deny rules, remote rules
 * and command scopes. Separate tests pin how command names are split into keys, how glob patterns
 * match, and how opener URLs are checked against allow and deny scope lists.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tarnelle/config/authority.hpp"

namespace tarnelle {
namespace {

using Strings = std::vector<std::string>;

// The 104 keys the grant comes to, by plugin, as the grant is documented.
Strings expected_allowed_keys() {
    // Plugin names here are bare ("window", not "core:window"), because keys drop the "core:"
    // prefix. The counts are 7+5+4+9+5+22+2+8+1+11+4+26 = 104. The two fs "scope-" names appear
    // because definitions list them as commands.
    const std::pair<const char*, Strings> by_plugin[] = {
        {"app",
         {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "shell_version", "version"}},
        {"dialog", {"ask", "confirm", "message", "open", "save"}},
        {"event", {"emit", "emit_to", "listen", "unlisten"}},
        {"fs",
         {"exists", "mkdir", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
          "read_text_file_lines_next", "scope-app-index", "scope-app-recursive"}},
        {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
        {"menu",
         {"append",
          "create_default",
          "get",
          "insert",
          "is_checked",
          "is_enabled",
          "items",
          "new",
          "popup",
          "prepend",
          "remove",
          "remove_at",
          "set_accelerator",
          "set_as_app_menu",
          "set_as_help_menu_for_nsapp",
          "set_as_window_menu",
          "set_as_windows_menu_for_nsapp",
          "set_checked",
          "set_enabled",
          "set_icon",
          "set_text",
          "text"}},
        {"opener", {"open_url", "reveal_item_in_dir"}},
        {"path",
         {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
        {"resources", {"close"}},
        {"tray",
         {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
          "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
        {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
        {"window",
         {"available_monitors",
          "current_monitor",
          "cursor_position",
          "get_all_windows",
          "inner_position",
          "inner_size",
          "internal_toggle_maximize",
          "is_always_on_top",
          "is_closable",
          "is_decorated",
          "is_enabled",
          "is_focused",
          "is_fullscreen",
          "is_maximizable",
          "is_maximized",
          "is_minimizable",
          "is_minimized",
          "is_resizable",
          "is_visible",
          "monitor_from_point",
          "outer_position",
          "outer_size",
          "primary_monitor",
          "scale_factor",
          "theme",
          "title"}},
    };
    Strings keys;
    for (const auto& [plugin, names] : by_plugin) {
        // Each key is "plugin:" + plugin + "|" + command, for example "plugin:fs|read_dir".
        for (const auto& n : names) keys.push_back("plugin:" + std::string(plugin) + "|" + n);
    }
    // Sorted because allowed_commands iterates in byte order of its keys, as KeysAreInByteOrder
    // checks.
    std::sort(keys.begin(), keys.end());
    return keys;
}

// Builds the catalog and the authority once for the whole suite and shares them read-only. The
// pointer is created before the first test and deleted after the last.
class Authority : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        authority_ = new CommandAuthority(build_command_authority(build_permission_catalog()));
    }
    static void TearDownTestSuite() {
        delete authority_;
        authority_ = nullptr;
    }
    static const CommandAuthority& authority() { return *authority_; }

private:
    static inline CommandAuthority* authority_ = nullptr;
};

TEST_F(Authority, AllowedTableIsTheGrantsUnionOfCommands) {
    Strings keys;
    // Every granted key must carry exactly one rule: no command scope, the single window pattern
    // "main", no webview patterns, and a local origin.
    for (const auto& [key, rules] : authority().allowed_commands()) {
        keys.push_back(key);
        SCOPED_TRACE(key);
        ASSERT_EQ(rules.size(), 1u);
        const auto& rule = rules[0];
        EXPECT_FALSE(rule.commandScope.has_value());
        ASSERT_EQ(rule.windowPatterns.size(), 1u);
        EXPECT_EQ(rule.windowPatterns[0].pattern(), "main");
        EXPECT_TRUE(rule.webviewPatterns.empty());
        EXPECT_EQ(rule.origin.kind, RuleOrigin::Kind::Local);
    }
    EXPECT_EQ(keys.size(), 104u);
    EXPECT_EQ(keys, expected_allowed_keys());
    // The grant adds no denials and no command scopes, leaves app commands unchecked, and keeps
    // all 13 manifests of the catalog.
    EXPECT_TRUE(authority().denied_commands().empty());
    EXPECT_TRUE(authority().command_scopes().empty());
    EXPECT_FALSE(authority().app_commands_checked());
    EXPECT_EQ(authority().catalog().size(), 13u);
}

TEST_F(Authority, KeysAreInByteOrder) {
    const auto& table = authority().allowed_commands();
    // Byte order puts a string before its own extensions, and '_' before nothing here matters
    // since "read..." < "scope..." by 'r' < 's'. So "read_text_file" is followed by its two longer
    // forms, then "scope-app-index".
    auto it = table.find("plugin:fs|read_text_file");
    ASSERT_NE(it, table.end());
    EXPECT_EQ((++it)->first, "plugin:fs|read_text_file_lines");
    EXPECT_EQ((++it)->first, "plugin:fs|read_text_file_lines_next");
    EXPECT_EQ((++it)->first, "plugin:fs|scope-app-index");
}

TEST_F(Authority, GlobalScopesOfFsAndOpener) {
    // Only fs and opener carry a global scope. The fs lists exist but are empty, and a plugin with
    // no global scope gives a null pointer rather than empty lists.
    const auto& scopes = authority().global_scopes();
    ASSERT_EQ(scopes.size(), 2u);
    EXPECT_EQ(scopes.begin()->first, "fs");
    EXPECT_EQ(scopes.rbegin()->first, "opener");
    const ScopeLists* fs = authority().global_scope("fs");
    ASSERT_NE(fs, nullptr);
    EXPECT_TRUE(fs->allow.empty());
    EXPECT_TRUE(fs->deny.empty());
    const ScopeLists* opener = authority().global_scope("opener");
    ASSERT_NE(opener, nullptr);
    EXPECT_EQ(nlohmann::json(opener->allow),
              nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
    EXPECT_TRUE(opener->deny.empty());
    EXPECT_EQ(authority().global_scope("dialog"), nullptr);
}

// An allowed call succeeds with an empty list because no granted rule has a command scope.
// Refusals all use the one message format. The key is built from the plugin and the first command
// part only, so "|extra" is dropped, but a "core:" prefix in the call is kept and so matches no
// key. A window other than exactly "main" is refused even when the webview label is "main", as is
// any remote origin. Names without the "plugin:" prefix are app commands and pass unchecked here.
TEST_F(Authority, ResolveAllowsOnlyGrantedCallsFromTheMainWindowOnTheLocalPage) {
    struct Case {
        const char* name;
        const char* command;
        const char* window;
        const char* webview;
        CallOrigin origin;
        const char* refusal;  // null: allowed
    };
    const CallOrigin local = CallOrigin::local();
    const CallOrigin remote = CallOrigin::remote("https://example.org/");
    const Case cases[] = {
        {"dialog open", "plugin:dialog|open", "main", "main", local, nullptr},
        {"event listen", "plugin:event|listen", "main", "main", local, nullptr},
        {"opener open_url", "plugin:opener|open_url", "main", "main", local, nullptr},
        {"scope id as command", "plugin:fs|scope-app-index", "main", "main", local, nullptr},
        {"trailing part ignored", "plugin:dialog|open|extra", "main", "main", local, nullptr},
        {"write_file", "plugin:fs|write_file", "main", "main", local,
         "Command plugin:fs|write_file not allowed by ACL"},
        {"window create", "plugin:window|create", "main", "main", local,
         "Command plugin:window|create not allowed by ACL"},
        {"open_path", "plugin:opener|open_path", "main", "main", local,
         "Command plugin:opener|open_path not allowed by ACL"},
        {"window set_title", "plugin:window|set_title", "main", "main", local,
         "Command plugin:window|set_title not allowed by ACL"},
        {"core prefix is not part of the key", "plugin:core:window|title", "main", "main", local,
         "Command plugin:core:window|title not allowed by ACL"},
        {"hyphenated command", "plugin:event|emit-to", "main", "main", local,
         "Command plugin:event|emit-to not allowed by ACL"},
        {"other window", "plugin:dialog|open", "second", "second", local,
         "Command plugin:dialog|open not allowed by ACL"},
        {"window label is exact", "plugin:dialog|open", "main2", "main2", local,
         "Command plugin:dialog|open not allowed by ACL"},
        {"window label case", "plugin:dialog|open", "Main", "Main", local,
         "Command plugin:dialog|open not allowed by ACL"},
        {"webview label alone is not enough", "plugin:dialog|open", "other", "main", local,
         "Command plugin:dialog|open not allowed by ACL"},
        {"remote origin", "plugin:dialog|open", "main", "main", remote,
         "Command plugin:dialog|open not allowed by ACL"},
        {"no command part", "plugin:dialog", "main", "main", local, "Command plugin:dialog not allowed by ACL"},
        {"empty command", "plugin:dialog|", "main", "main", local, "Command plugin:dialog| not allowed by ACL"},
        {"app command", "get_waveform", "main", "main", local, nullptr},
        {"app command from elsewhere", "greet", "other", "other", remote, nullptr},
        {"prefix without colon is an app command", "plugin", "other", "other", remote, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto r = authority().resolve(c.command, c.window, c.webview, c.origin);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(r.has_value()) << r.error();
            EXPECT_TRUE(r->empty());
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.refusal);
        }
    }
}

// For every granted key, the same call is allowed locally and refused once the origin is remote,
// whatever the URL is.
TEST_F(Authority, EveryPluginCommandIsRefusedToARemotePage) {
    for (const auto& [key, rules] : authority().allowed_commands()) {
        SCOPED_TRACE(key);
        EXPECT_TRUE(authority().resolve(key, "main", "main", CallOrigin::local()).has_value());
        const auto r = authority().resolve(key, "main", "main", CallOrigin::remote("tarnelle://localhost"));
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), "Command " + key + " not allowed by ACL");
    }
}

TEST(CommandAuthority, DeniedRulesAndCommandScopesApply) {
    // A hand-made authority with a deny rule, a remote rule and a command scope.
    auto glob = [](const char* p) { return GlobMatcher::compile(p).value(); };
    // local_rule applies to the "main" window and carries command scope 7. remote_rule applies to
    // any webview label, but only for remote URLs matching the trusted glob.
    AllowedCommandRule local_rule;
    local_rule.windowPatterns.push_back(glob("main"));
    local_rule.commandScope = 7;
    AllowedCommandRule remote_rule;
    remote_rule.webviewPatterns.push_back(glob("*"));
    remote_rule.origin = RuleOrigin{RuleOrigin::Kind::Remote, glob("https://trusted.example/*")};
    AllowedCommandTable allowed;
    // Key a has both rules and key b only the local one. Key b also has a deny rule for the "main"
    // window.
    allowed["plugin:x|a"].push_back(local_rule);
    allowed["plugin:x|a"].push_back(remote_rule);
    allowed["plugin:x|b"].push_back(local_rule);
    DeniedCommandTable denied;
    AllowedCommandRule deny_main;
    deny_main.windowPatterns.push_back(glob("main"));
    denied["plugin:x|b"].push_back(deny_main);
    CommandScopeTable scopes;
    scopes[7].allow.push_back({{"path", "$HOME"}});
    // The final true turns on checking of app commands.
    const CommandAuthority authority({}, allowed, denied, scopes, {}, true);

    // Locally only local_rule applies, so exactly one scope comes back: the lists stored under 7,
    // whose first allow entry has path "$HOME".
    const auto a = authority.resolve("plugin:x|a", "main", "w", CallOrigin::local());
    ASSERT_TRUE(a.has_value());
    ASSERT_EQ(a->size(), 1u);
    EXPECT_EQ((*a)[0]->allow[0].at("path"), "$HOME");
    // A remote call is matched by remote_rule through its "*" webview pattern and origin glob. The
    // evil host fails the glob, so nothing is allowed.
    EXPECT_TRUE(authority.resolve("plugin:x|a", "any", "w", CallOrigin::remote("https://trusted.example/p")));
    EXPECT_FALSE(authority.resolve("plugin:x|a", "any", "w", CallOrigin::remote("https://evil.example/p")));
    // The deny rule for "main" outweighs the matching allow rule on b.
    EXPECT_EQ(authority.resolve("plugin:x|b", "main", "w", CallOrigin::local()).error(),
              "Command plugin:x|b not allowed by ACL");
    // With app commands checked, an app command without a rule is refused.
    EXPECT_EQ(authority.resolve("greet", "main", "w", CallOrigin::local()).error(), "Command greet not allowed by ACL");
}

// The "plugin:" prefix is matched case-sensitively and in full. The plugin is the text up to the
// first '|', the command runs up to the next '|', and anything after is dropped. With no '|' at
// all, plugin and command are both empty, and the key is just "plugin:", not "plugin:|".
TEST(CommandName, SplitsPluginCommands) {
    struct Case {
        const char* name;
        bool plugin;
        const char* pluginName;
        const char* command;
        const char* key;
    };
    const Case cases[] = {
        {"plugin:dialog|open", true, "dialog", "open", "plugin:dialog|open"},
        {"plugin:fs|read|more|parts", true, "fs", "read", "plugin:fs|read"},
        {"plugin:|x", true, "", "x", "plugin:|x"},
        {"plugin:", true, "", "", "plugin:"},
        {"plugin", false, "", "", "plugin"},
        {"plugins:x|y", false, "", "", "plugins:x|y"},
        {"Plugin:x|y", false, "", "", "Plugin:x|y"},
        {"get_waveform", false, "", "", "get_waveform"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto n = parse_command_name(c.name);
        EXPECT_EQ(n.isPlugin, c.plugin);
        EXPECT_EQ(n.plugin, c.pluginName);
        EXPECT_EQ(n.command, c.command);
        EXPECT_EQ(n.key, c.key);
    }
    // command_key strips a leading "core:" from the plugin name.
    EXPECT_EQ(command_key("core:window", "title"), "plugin:window|title");
    EXPECT_EQ(command_key("fs", "read_dir"), "plugin:fs|read_dir");
}

TEST(GlobMatcher, MatchesWholeTextCaseSensitively) {
    struct Case {
        const char* pattern;
        std::string text;
        bool matches;
    };
    const Case cases[] = {
        {"main", "main", true},
        {"main", "main2", false},
        {"main", "mai", false},
        {"main", "Main", false},
        {"main", "", false},
        {"main", std::string("main\0x", 6), false},
        {"https://*", "https://example.org/a/b?c#d", true},
        {"https://*", "https://", true},
        {"https://*", "HTTPS://example.org", false},
        {"https://*", " https://example.org", false},
        {"mailto:*", "mailto:someone@example.org", true},
        {"m?in", "main", true},
        {"m?in", "m\xc3\xa4in", true},  // '?' is one character, not one byte
        {"m?in",
         "m\xff"
         "in",
         false},  // not UTF-8: never matches
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.text);
        const auto g = GlobMatcher::compile(c.pattern);
        ASSERT_TRUE(g.has_value());
        EXPECT_EQ(g->matches(c.text), c.matches);
        // The copy is checked on its own so that copying a matcher cannot leave it tied to the
        // source's compiled state.
        const GlobMatcher copy = *g;  // copies keep their own compiled pattern
        EXPECT_EQ(copy.matches(c.text), c.matches);
    }
    // Compiling refuses a pattern with an embedded NUL and a pattern that is not valid UTF-8.
    EXPECT_FALSE(GlobMatcher::compile(std::string("a\0b", 3)).has_value());
    EXPECT_FALSE(GlobMatcher::compile("\xff").has_value());
}

TEST_F(Authority, OpenerUrlScopeAdmitsItsFourSchemesOnly) {
    const ScopeLists& scope = *authority().global_scope("opener");
    struct Case {
        const char* url;
        std::optional<std::string_view> with;
        const char* refusal;  // null: admitted
    };
    const Case cases[] = {
        {"https://example.org", std::nullopt, nullptr},
        {"https://example.org/path/to?q=1#f", std::nullopt, nullptr},
        {"http://example.org/", std::nullopt, nullptr},
        {"mailto:someone@example.org", std::nullopt, nullptr},
        {"tel:+15551234", std::nullopt, nullptr},
        {"file:///etc/passwd", std::nullopt, "Not allowed to open url file:///etc/passwd"},
        {"ftp://example.org/x", std::nullopt, "Not allowed to open url ftp://example.org/x"},
        {"HTTPS://example.org", std::nullopt, "Not allowed to open url HTTPS://example.org"},
        {"Mailto:x@example.org", std::nullopt, "Not allowed to open url Mailto:x@example.org"},
        {"javascript:alert(1)", std::nullopt, "Not allowed to open url javascript:alert(1)"},
        {" https://example.org", std::nullopt, "Not allowed to open url  https://example.org"},
        {"", std::nullopt, "Not allowed to open url "},
        {"https://example.org", "firefox", "Not allowed to open url https://example.org with firefox"},
        {"ftp://example.org", "files", "Not allowed to open url ftp://example.org with files"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto r = check_opener_url(scope, c.url, c.with);
        if (c.refusal == nullptr) {
            EXPECT_TRUE(r.has_value()) << r.error();
        } else {
            ASSERT_FALSE(r.has_value());
            EXPECT_EQ(r.error(), c.refusal);
        }
    }
}

// A deny entry refuses a URL even when an allow entry admits it. Allow entries count only when
// they are objects with a string "url". A "path" key, a bare string or a numeric url admits
// nothing, so a scope made only of those refuses everything.
TEST(OpenerUrl, DenyEntriesWinAndMalformedEntriesAdmitNothing) {
    ScopeLists scope;
    scope.allow = {{{"url", "https://*"}}, {{"path", "https://*"}}, nlohmann::json("https://*"), {{"url", 5}}};
    scope.deny = {{{"url", "https://blocked.example/*"}}};
    EXPECT_TRUE(check_opener_url(scope, "https://fine.example/", std::nullopt).has_value());
    EXPECT_FALSE(check_opener_url(scope, "https://blocked.example/x", std::nullopt).has_value());
    ScopeLists malformed;
    malformed.allow = {{{"path", "https://*"}}, nlohmann::json("https://*"), {{"url", 5}}};
    EXPECT_FALSE(check_opener_url(malformed, "https://fine.example/", std::nullopt).has_value());
}

}  // namespace
}  // namespace tarnelle
