/*
 * Tests the permission catalog: 13 manifests in key order, their definition and group counts, and
 * default groups that keep their stored member order. Most manifests follow a strict allow-/deny-
 * pairing rule. The fs manifest has its command exceptions, per-directory scope families and the
 * access groups that pair a combined permission with a scope. The opener manifest has its URL
 * scope. The resolver is tested through two helpers that turn a resolved set into names or into
 * commands and scope patterns. Those tests check that resolution keeps stored order, reports names
 * that match nothing, and stops on group cycles.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "tarnelle/config/permissions.hpp"

namespace tarnelle {
namespace {

using Strings = std::vector<std::string>;

// Builds the catalog once per suite. manifest and definition use at, so an unknown key or
// identifier throws and fails the test instead of reading a missing entry.
class Catalog : public ::testing::Test {
protected:
    static void SetUpTestSuite() { catalog_ = new PermissionCatalog(build_permission_catalog()); }
    static void TearDownTestSuite() {
        delete catalog_;
        catalog_ = nullptr;
    }
    static const PermissionCatalog& catalog() { return *catalog_; }
    static const PermissionManifest& manifest(const std::string& key) { return catalog_->at(key); }
    static const PermissionDefinition& definition(const std::string& key, const std::string& id) {
        return catalog_->at(key).permissions.at(id);
    }

    // Identifiers reached by resolving a qualified set, "key:identifier" each.
    static Strings reached(std::string_view set) {
        // Each resolved entry becomes "manifestKey:identifier" in resolution order. On failure the
        // error is reported and an empty list is returned.
        auto r = resolve_permission_set(*catalog_, set);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
        Strings out;
        if (r) {
            for (const auto& p : *r) out.push_back(std::string(p.manifestKey) + ":" + p.definition->identifier);
        }
        return out;
    }

    // All allowed command names and scope patterns that a set reaches, in order.
    static std::pair<Strings, Strings> reach(std::string_view set) {
        // Collects allowed commands only, not denied ones. For each scope allow entry it takes the
        // value of its first member, which assumes every entry is an object with one key.
        std::pair<Strings, Strings> out;
        auto r = resolve_permission_set(*catalog_, set);
        EXPECT_TRUE(r.has_value());
        if (!r) return out;
        for (const auto& p : *r) {
            for (const auto& c : p.definition->commands.allow) out.first.push_back(c);
            if (p.definition->scope.allow) {
                for (const auto& e : *p.definition->scope.allow)
                    out.second.push_back(e.begin().value().get<std::string>());
            }
        }
        return out;
    }

private:
    static inline PermissionCatalog* catalog_ = nullptr;
};

// Rows are in the map's key order. Definitions total 0+28+8+10+44+16+2+22+36+152+10+136+7 = 471,
// and all 151 groups belong to fs. Each manifest keeps its default group apart from `groups`, with
// identifier "default" and an empty description.
TEST_F(Catalog, ManifestsInKeyOrderWithTheirCounts) {
    struct Row {
        const char* key;
        std::size_t definitions;
        std::size_t groups;
        std::size_t defaultMembers;
    };
    const Row rows[] = {
        {"core", 0, 0, 9},          {"core:app", 28, 0, 7},      {"core:event", 8, 0, 4},     {"core:image", 10, 0, 5},
        {"core:menu", 44, 0, 22},   {"core:path", 16, 0, 8},     {"core:resources", 2, 0, 1}, {"core:tray", 22, 0, 11},
        {"core:webview", 36, 0, 4}, {"core:window", 152, 0, 26}, {"dialog", 10, 0, 5},        {"fs", 136, 151, 3},
        {"opener", 7, 0, 3},
    };
    // Checking the size first keeps rows[i++] below the end of the table.
    ASSERT_EQ(catalog().size(), std::size(rows));
    std::size_t i = 0;
    std::size_t definitions = 0;
    std::size_t groups = 0;
    std::size_t defaults = 0;
    for (const auto& [key, m] : catalog()) {
        const Row& row = rows[i++];
        SCOPED_TRACE(row.key);
        EXPECT_EQ(key, row.key);
        EXPECT_EQ(m.permissions.size(), row.definitions);
        EXPECT_EQ(m.groups.size(), row.groups);
        ASSERT_TRUE(m.defaultGroup.has_value());
        EXPECT_EQ(m.defaultGroup->identifier, "default");
        EXPECT_EQ(m.defaultGroup->description, "");
        EXPECT_EQ(m.defaultGroup->members.size(), row.defaultMembers);
        EXPECT_FALSE(m.globalScopeSchema.has_value());
        EXPECT_FALSE(m.groups.contains("default"));
        // Each map key must equal the identifier stored in its value.
        for (const auto& [id, d] : m.permissions) EXPECT_EQ(id, d.identifier);
        for (const auto& [id, g] : m.groups) EXPECT_EQ(id, g.identifier);
        definitions += m.permissions.size();
        groups += m.groups.size();
        defaults += m.defaultGroup ? 1 : 0;
    }
    EXPECT_EQ(definitions, 471u);
    EXPECT_EQ(groups, 151u);
    EXPECT_EQ(defaults, 13u);
}

// The core manifest defines nothing itself. Its default group lists the other manifests' defaults
// by qualified name, in stored order rather than sorted.
TEST_F(Catalog, CoreDefaultGroupKeepsItsStoredOrder) {
    EXPECT_TRUE(manifest("core").permissions.empty());
    EXPECT_EQ(manifest("core").defaultGroup->members,
              (Strings{"core:path:default", "core:event:default", "core:window:default", "core:webview:default",
                       "core:app:default", "core:image:default", "core:resources:default", "core:menu:default",
                       "core:tray:default"}));
}

// Default members are compared as whole lists in stored order. For fs, the third member names a
// group, not a definition.
TEST_F(Catalog, DefaultGroupsKeepStoredOrderNotKeyOrder) {
    struct Row {
        const char* key;
        Strings members;
    };
    const Row rows[] = {
        {"core:app",
         {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
          "allow-register-listener", "allow-remove-listener"}},
        {"core:event", {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"}},
        {"core:image", {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"}},
        {"core:path",
         {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
          "allow-basename", "allow-is-absolute"}},
        {"core:resources", {"allow-close"}},
        {"core:tray",
         {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
          "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
          "allow-set-show-menu-on-left-click"}},
        {"core:webview",
         {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"}},
        {"dialog", {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"}},
        {"fs", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}},
        {"opener", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.key);
        EXPECT_EQ(manifest(row.key).defaultGroup->members, row.members);
    }
    // Menu and window: check the ends and that every member names a definition of its manifest.
    const auto& menu = manifest("core:menu").defaultGroup->members;
    EXPECT_EQ(menu.front(), "allow-new");
    EXPECT_EQ(menu.back(), "allow-set-icon");
    const auto& window = manifest("core:window").defaultGroup->members;
    EXPECT_EQ(window.front(), "allow-get-all-windows");
    EXPECT_EQ(window.back(), "allow-internal-toggle-maximize");
    for (const auto& m : window) {
        SCOPED_TRACE(m);
        EXPECT_FALSE(m.starts_with("allow-set-"));
    }
}

// In these manifests each definition names exactly one command, allowed or denied, with no scope,
// description or platforms. The identifier is derived from the command, and each allow definition
// has a deny twin for the same command. Because "allow-" sorts before "deny-", once a deny is seen
// no allow may follow.
TEST_F(Catalog, PairManifestsFollowTheIdentifierRule) {
    for (const char* key : {"core:app", "core:event", "core:image", "core:menu", "core:path", "core:resources",
                            "core:tray", "core:webview", "core:window", "dialog"}) {
        SCOPED_TRACE(key);
        const auto& m = manifest(key);
        bool seen_deny = false;
        for (const auto& [id, d] : m.permissions) {
            SCOPED_TRACE(id);
            EXPECT_FALSE(d.description.has_value());
            EXPECT_FALSE(d.scope.allow.has_value());
            EXPECT_FALSE(d.scope.deny.has_value());
            EXPECT_FALSE(d.platforms.has_value());
            ASSERT_EQ(d.commands.allow.size() + d.commands.deny.size(), 1u);
            if (id.starts_with("allow-")) {
                EXPECT_FALSE(seen_deny) << "every allow definition sorts before every deny definition";
                ASSERT_EQ(d.commands.allow.size(), 1u);
                EXPECT_EQ(allow_identifier(d.commands.allow[0]), id);
                // at throws if the deny twin is missing, which fails the test.
                const auto& twin = m.permissions.at(deny_identifier(d.commands.allow[0]));
                EXPECT_EQ(twin.commands.deny, d.commands.allow);
            } else {
                seen_deny = true;
                ASSERT_TRUE(id.starts_with("deny-"));
                ASSERT_EQ(d.commands.deny.size(), 1u);
                EXPECT_EQ(deny_identifier(d.commands.deny[0]), id);
            }
            // Command names use underscores, identifiers hyphens.
            for (const auto& c : d.commands.allow) EXPECT_EQ(c.find('-'), std::string::npos);
            EXPECT_EQ(id.find('_'), std::string::npos);
        }
        // The default group holds allow definitions of the same manifest only.
        for (const auto& member : m.defaultGroup->members) {
            SCOPED_TRACE(member);
            EXPECT_TRUE(member.starts_with("allow-"));
            EXPECT_TRUE(m.permissions.contains(member));
        }
    }
}

TEST_F(Catalog, KeyOrderAndNamedEdgeCases) {
    // "core" sorts before "core:app" because a prefix comes first.
    EXPECT_EQ(catalog().begin()->first, "core");
    EXPECT_EQ(std::next(catalog().begin())->first, "core:app");
    EXPECT_EQ(catalog().rbegin()->first, "opener");

    const auto& app = manifest("core:app").permissions;
    // The core:app definitions run from "allow-app-hide" to "deny-version", more than its seven
    // default commands.
    EXPECT_EQ(app.begin()->first, "allow-app-hide");
    EXPECT_EQ(app.rbegin()->first, "deny-version");
    EXPECT_EQ(definition("core:app", "allow-shell-version").commands.allow, Strings{"shell_version"});

    EXPECT_EQ(definition("core:menu", "deny-set-as-windows-menu-for-nsapp").commands.deny,
              Strings{"set_as_windows_menu_for_nsapp"});
    EXPECT_TRUE(definition("core:menu", "deny-set-as-windows-menu-for-nsapp").commands.allow.empty());

    // The same identifier in two manifests names each manifest's own command.
    EXPECT_EQ(definition("core:resources", "allow-close").commands.allow, Strings{"close"});
    EXPECT_EQ(definition("core:window", "allow-close").commands.allow, Strings{"close"});
    EXPECT_NE(&definition("core:resources", "allow-close"), &definition("core:window", "allow-close"));

    // Dialog: permissions in key order ("allow-open" before "allow-save"), default in stored order.
    Strings dialog_allows;
    // Only the allow identifiers are taken, so the result shows map order, which differs from the
    // default group's stored order.
    for (const auto& [id, d] : manifest("dialog").permissions) {
        if (id.starts_with("allow-")) dialog_allows.push_back(id);
    }
    EXPECT_EQ(dialog_allows, (Strings{"allow-ask", "allow-confirm", "allow-message", "allow-open", "allow-save"}));

    // Misspelt identifiers name nothing.
    for (auto [key, id] : std::initializer_list<std::pair<const char*, const char*>>{
             {"core:window", "allow-set_title"},
             {"core:window", "set-title"},
             {"core:window", "set_title"},
             {"core:tray", "allow-set_icon"},
             {"fs", "read-dir"},
             {"fs", "allow-read-dirs"},
         }) {
        SCOPED_TRACE(std::string(key) + " " + id);
        // Wrong separators or missing prefixes match neither a definition nor a group.
        EXPECT_FALSE(manifest(key).permissions.contains(id));
        EXPECT_FALSE(manifest(key).groups.contains(id));
    }
}

// Resolving a set lists its definitions in the group's stored order, and "default" reaches the
// default group even though it is absent from `groups`.
TEST_F(Catalog, ResolvingReachesDefinitionsInStoredOrder) {
    // "default" names the default group although `groups` is empty.
    EXPECT_EQ(reached("core:app:default"),
              (Strings{"core:app:allow-version", "core:app:allow-name", "core:app:allow-shell-version",
                       "core:app:allow-identifier", "core:app:allow-bundle-type", "core:app:allow-register-listener",
                       "core:app:allow-remove-listener"}));
    EXPECT_EQ(reached("opener:default"),
              (Strings{"opener:allow-open-url", "opener:allow-reveal-item-in-dir", "opener:allow-default-urls"}));
    EXPECT_EQ(reached("core:resources:default"), Strings{"core:resources:allow-close"});
    EXPECT_EQ(reached("core:tray:default").size(), 11u);

    // core:default walks its nine default groups in their stored order.
    std::vector<std::string> manifests;
    // Each entry is "manifest:identifier", and identifiers contain no ':', so the last colon
    // splits off the manifest key, for example "core:app:allow-name" gives "core:app". Consecutive
    // duplicates are merged so that each manifest appears once, in walk order.
    for (const auto& id : reached("core:default")) {
        auto key = id.substr(0, id.rfind(':'));
        if (manifests.empty() || manifests.back() != key) manifests.push_back(key);
    }
    EXPECT_EQ(manifests, (Strings{"core:path", "core:event", "core:window", "core:webview", "core:app", "core:image",
                                  "core:resources", "core:menu", "core:tray"}));
    // The nine default sizes, in walk order, add up to 88 definitions.
    EXPECT_EQ(reached("core:default").size(), 8u + 4 + 26 + 4 + 7 + 5 + 1 + 22 + 11);
}

// The error text must name the part that matched nothing. That part can be a bare "default" with
// no manifest, an unknown manifest, or an unknown or misspelt identifier in a known one.
TEST_F(Catalog, ResolvingReportsWhatNamesNothing) {
    struct Case {
        const char* set;
        const char* mentions;
    };
    const Case cases[] = {
        {"default", "default"},
        {"nope:default", "nope:default"},
        {"fs:allow-everything", "allow-everything"},
        {"core:window:allow-set_title", "allow-set_title"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        const auto r = resolve_permission_set(catalog(), c.set);
        ASSERT_FALSE(r.has_value());
        EXPECT_NE(r.error().find(c.mentions), std::string::npos) << r.error();
    }
}

// a and b name each other, so resolving x:default must fail instead of recursing forever.
TEST_F(Catalog, GroupCyclesAreReportedNotFollowedForever) {
    PermissionCatalog looped;
    PermissionManifest m;
    m.defaultGroup = PermissionGroup{"default", "", {"a"}};
    m.groups["a"] = PermissionGroup{"a", "", {"b"}};
    m.groups["b"] = PermissionGroup{"b", "", {"a"}};
    looped["x"] = m;
    EXPECT_FALSE(resolve_permission_set(looped, "x:default").has_value());
}

// The fs exceptions: some allow definitions allow more commands than their deny twin denies. The
// combined read and write sets list several commands. The two webview-data denials have neither
// commands nor scope, and plain "scope" is empty too. Only "scope-home" here carries scope
// entries.
TEST_F(Catalog, FsDefinitionsAndTheirExceptions) {
    const auto& fs = manifest("fs");
    struct Row {
        const char* id;
        Strings allow;
        Strings deny;
        bool scope;
    };
    const Row rows[] = {
        {"allow-read-text-file-lines", {"read_text_file_lines", "read_text_file_lines_next"}, {}, false},
        {"deny-read-text-file-lines", {}, {"read_text_file_lines"}, false},
        {"allow-write-file", {"write_file", "open", "write"}, {}, false},
        {"deny-write-file", {}, {"write_file"}, false},
        {"allow-read-text-file-lines-next", {"read_text_file_lines_next"}, {}, false},
        {"create-app-specific-dirs", {"mkdir", "scope-app-index"}, {}, false},
        {"read-app-specific-dirs-recursive",
         {"read_dir", "read_file", "read_text_file", "read_text_file_lines", "read_text_file_lines_next", "exists",
          "scope-app-recursive"},
         {},
         false},
        {"read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}, {}, false},
        {"read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}, {}, false},
        {"write-files",
         {"create", "copy_file", "remove", "rename", "truncate", "ftruncate", "write", "write_file", "write_text_file"},
         {},
         false},
        {"deny-webview-data-linux", {}, {}, false},
        {"deny-webview-data-windows", {}, {}, false},
        {"scope", {}, {}, false},
        {"scope-home", {}, {}, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        const auto& d = fs.permissions.at(row.id);
        EXPECT_EQ(d.commands.allow, row.allow);
        EXPECT_EQ(d.commands.deny, row.deny);
        EXPECT_EQ(d.scope.allow.has_value(), row.scope);
        EXPECT_FALSE(d.scope.deny.has_value());
        EXPECT_FALSE(d.description.has_value());
    }
    // Sizes of the combined sets used by the access groups below.
    EXPECT_EQ(fs.permissions.at("read-all").commands.allow.size(), 14u);
    EXPECT_EQ(fs.permissions.at("read-files").commands.allow.size(), 11u);
    EXPECT_EQ(fs.permissions.at("write-all").commands.allow.size(), 10u);

    // Every single-command pair exists; no definition mixes allow and deny, or commands and scope.
    for (auto c : FS_COMMANDS) {
        // Only front is compared on the allow side, because some allow definitions add extra
        // commands after their own.
        SCOPED_TRACE(std::string(c));
        EXPECT_EQ(fs.permissions.at(allow_identifier(c)).commands.allow.front(), c);
        EXPECT_EQ(fs.permissions.at(deny_identifier(c)).commands.deny, Strings{std::string(c)});
    }
    // No fs definition both allows and denies, and none mixes commands with scope entries.
    for (const auto& [id, d] : fs.permissions) {
        SCOPED_TRACE(id);
        EXPECT_FALSE(!d.commands.allow.empty() && !d.commands.deny.empty());
        EXPECT_FALSE((!d.commands.allow.empty() || !d.commands.deny.empty()) && d.scope.allow.has_value());
    }

    // The map's order: deny-watch, the two webview-data ones, deny-write.
    auto it = fs.permissions.find("deny-watch");
    // In byte order "deny-wa" < "deny-we" < "deny-wr", so the two webview-data entries sit between
    // deny-watch and deny-write.
    EXPECT_EQ((++it)->first, "deny-webview-data-linux");
    EXPECT_EQ((++it)->first, "deny-webview-data-windows");
    EXPECT_EQ((++it)->first, "deny-write");
    EXPECT_EQ(fs.permissions.begin()->first, "allow-copy-file");
    EXPECT_EQ(fs.permissions.rbegin()->first, "write-files");

    // deny-default is a group whose members are the two empty webview-data definitions.
    EXPECT_EQ(fs.groups.at("deny-default").members, (Strings{"deny-webview-data-linux", "deny-webview-data-windows"}));
}

// value throws when the definition has no allow scope. Each entry must be an object whose only
// member is a string "path".
Strings scope_patterns(const PermissionDefinition& d) {
    Strings out;
    for (const auto& e : d.scope.allow.value()) {
        EXPECT_TRUE(e.is_object());
        EXPECT_EQ(e.size(), 1u);
        out.push_back(e.at("path").get<std::string>());
    }
    return out;
}

TEST_F(Catalog, FsScopePatternsPerFamily) {
    const auto& fs = manifest("fs");
    struct Row {
        const char* id;
        Strings patterns;
    };
    const Row rows[] = {
        {"scope-desktop", {"$DESKTOP", "$DESKTOP/*"}},
        {"scope-desktop-index", {"$DESKTOP"}},
        {"scope-desktop-recursive", {"$DESKTOP", "$DESKTOP/**"}},
        {"scope-log", {"$LOG", "$LOG/*"}},
        {"scope-applocaldata-recursive", {"$APPLOCALDATA", "$APPLOCALDATA/**"}},
        {"scope-app-index", {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}},
        {"scope-app",
         {"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA", "$APPLOCALDATA/*", "$APPCACHE",
          "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}},
        {"scope-app-recursive",
         {"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**", "$APPCACHE",
          "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        EXPECT_EQ(scope_patterns(fs.permissions.at(row.id)), row.patterns);
    }

    // Every family: three scope permissions; single-directory families use "$" + the word in capitals.
    std::size_t entries = 0;
    std::size_t scoped = 0;
    for (const auto& family : FS_DIRECTORY_FAMILIES) {
        const std::string word(family.word);
        SCOPED_TRACE(word);
        // Uppercasing by c - 'a' + 'A' gives the variable for the other families, for example
        // "audio" gives "$AUDIO".
        if (word != "app") {
            std::string var = "$";
            for (char c : word) var += static_cast<char>(c - 'a' + 'A');
            ASSERT_EQ(family.variables.size(), 1u);
            EXPECT_EQ(family.variables[0], var);
            EXPECT_EQ(scope_patterns(fs.permissions.at("scope-" + word)), (Strings{var, var + "/*"}));
            EXPECT_EQ(scope_patterns(fs.permissions.at("scope-" + word + "-index")), Strings{var});
            EXPECT_EQ(scope_patterns(fs.permissions.at("scope-" + word + "-recursive")), (Strings{var, var + "/**"}));
        }
    }
    for (const auto& [id, d] : fs.permissions) {
        if (!d.scope.allow) continue;
        ++scoped;
        EXPECT_TRUE(id.starts_with("scope-")) << id;
        EXPECT_TRUE(d.commands.allow.empty() && d.commands.deny.empty()) << id;
        for (const auto& p : scope_patterns(d)) EXPECT_EQ(p.front(), '$') << id;
        entries += d.scope.allow->size();
    }
    // 75 scoped definitions are 25 families times 3. Entries are 24 single-variable families times
    // 5 patterns (2+1+2), which is 120, plus 25 for app (10+5+10), giving 145.
    EXPECT_EQ(scoped, 75u);
    EXPECT_EQ(entries, 145u);
    EXPECT_EQ(FS_DIRECTORY_FAMILIES.front().word, "app");
    EXPECT_EQ(FS_DIRECTORY_FAMILIES.back().word, "video");
}

// 151 groups are 25 families times 6 access kinds, plus deny-default, which sorts after every
// "allow-" group. Advancing 149 steps from the first lands on the 150th, the last access group.
TEST_F(Catalog, FsAccessSetsPairACombinedPermissionWithAScope) {
    const auto& groups = manifest("fs").groups;
    ASSERT_EQ(groups.size(), 151u);
    auto it = groups.begin();
    EXPECT_EQ(it->first, "allow-app-meta");
    std::advance(it, 149);
    EXPECT_EQ(it->first, "allow-video-write-recursive");
    EXPECT_EQ(groups.rbegin()->first, "deny-default");

    // Iteration order equals the family-by-kind order of the tables.
    const char* suffixes[] = {"meta", "meta-recursive", "read", "read-recursive", "write", "write-recursive"};
    // For each kind k, the group pairs combined[k] with the scope variant[k]. For example, "meta"
    // pairs read-meta with scope-X-index, and "read" pairs read-all with plain scope-X.
    const char* combined[] = {"read-meta", "read-meta", "read-all", "read-all", "write-all", "write-all"};
    const char* variant[] = {"-index", "-recursive", "", "-recursive", "", "-recursive"};
    // Walking the map alongside families times kinds requires both tables to list words and
    // suffixes in the same order the map sorts them.
    it = groups.begin();
    for (const auto& family : FS_DIRECTORY_FAMILIES) {
        for (std::size_t k = 0; k < 6; ++k, ++it) {
            const std::string word(family.word);
            const std::string id = "allow-" + word + "-" + suffixes[k];
            SCOPED_TRACE(id);
            EXPECT_EQ(FS_ACCESS_KINDS[k].suffix, suffixes[k]);
            ASSERT_EQ(it->first, id);
            EXPECT_EQ(it->second.description, "");
            EXPECT_EQ(it->second.members, (Strings{combined[k], "scope-" + word + variant[k]}));
            for (const auto& member : it->second.members) EXPECT_TRUE(manifest("fs").permissions.contains(member));
        }
    }
}

// Meta sets reach the six read-meta commands, including "size". Read sets reach the 14 read-all
// commands and write sets the 10 write-all commands. The patterns come from the paired scope
// variant.
TEST_F(Catalog, FsAccessSetsReachTheirCommandsAndScopes) {
    struct Row {
        const char* set;
        std::size_t commands;
        Strings patterns;
        bool size;  // reaches "size"
    };
    const Row rows[] = {
        {"fs:allow-audio-meta", 6, {"$AUDIO"}, true},
        {"fs:allow-audio-read", 14, {"$AUDIO", "$AUDIO/*"}, false},
        {"fs:allow-audio-write-recursive", 10, {"$AUDIO", "$AUDIO/**"}, false},
        {"fs:allow-home-meta-recursive", 6, {"$HOME", "$HOME/**"}, true},
        {"fs:allow-home-read-recursive", 14, {"$HOME", "$HOME/**"}, false},
        {"fs:allow-home-write-recursive", 10, {"$HOME", "$HOME/**"}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.set);
        const auto [commands, patterns] = reach(row.set);
        EXPECT_EQ(commands.size(), row.commands);
        EXPECT_EQ(patterns, row.patterns);
        EXPECT_EQ(std::find(commands.begin(), commands.end(), "size") != commands.end(), row.size);
    }
    // scope-app has two patterns for each of its five variables.
    EXPECT_EQ(reach("fs:allow-app-read").second.size(), 10u);

    // fs:default reaches no scope entry and no access set.
    const auto [commands, patterns] = reach("fs:default");
    // fs:default reaches no pattern: "scope-app-index" and "scope-app-recursive" occur in it only
    // as command names. The deny-default group expands to its two definitions.
    EXPECT_TRUE(patterns.empty());
    EXPECT_EQ(reached("fs:default"), (Strings{"fs:create-app-specific-dirs", "fs:read-app-specific-dirs-recursive",
                                              "fs:deny-webview-data-linux", "fs:deny-webview-data-windows"}));
}

TEST_F(Catalog, OpenerDefinitionsAndUrlScope) {
    const auto& opener = manifest("opener");
    Strings ids;
    for (const auto& [id, d] : opener.permissions) ids.push_back(id);
    // Identifiers in byte order, with all allow- before all deny-. allow-default-urls carries only
    // a URL scope, with no commands.
    EXPECT_EQ(ids, (Strings{"allow-default-urls", "allow-open-path", "allow-open-url", "allow-reveal-item-in-dir",
                            "deny-open-path", "deny-open-url", "deny-reveal-item-in-dir"}));
    const auto& urls = opener.permissions.at("allow-default-urls");
    EXPECT_TRUE(urls.commands.allow.empty());
    EXPECT_TRUE(urls.commands.deny.empty());
    EXPECT_FALSE(urls.scope.deny.has_value());
    ASSERT_TRUE(urls.scope.allow.has_value());
    const nlohmann::json expected =
        nlohmann::json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])");
    EXPECT_EQ(nlohmann::json(*urls.scope.allow), expected);
    // make_opener_url_scope must build the same four entries that the definition stores.
    EXPECT_EQ(nlohmann::json(make_opener_url_scope()), expected);

    // open_path is defined but no default group admits it.
    EXPECT_EQ(opener.permissions.at("allow-open-path").commands.allow, Strings{"open_path"});
    // allow-default-urls adds no command, so the default reaches only open_url and
    // reveal_item_in_dir.
    const auto [commands, patterns] = reach("opener:default");
    EXPECT_EQ(commands, (Strings{"open_url", "reveal_item_in_dir"}));
}

}  // namespace
}  // namespace tarnelle
