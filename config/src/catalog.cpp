// The permission catalogue's data. Most definitions follow the identifier rule
// (an allow/deny pair per command) and are generated from the command lists;
// everything that departs from the rule is written out below.

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "tarnelle/config/permissions.hpp"

namespace tarnelle {
namespace {

using Names = std::initializer_list<std::string_view>;

// Owned copies in the given order; an empty list gives an empty vector.
std::vector<std::string> to_strings(Names names) {
    std::vector<std::string> out;
    out.reserve(names.size());
    for (auto n : names) out.emplace_back(n);
    return out;
}

// Every underscore becomes a hyphen: "read_text_file_lines" gives "read-text-file-lines". This is
// how identifiers are derived from command names.
std::string hyphenated(std::string_view command) {
    std::string k(command);
    std::replace(k.begin(), k.end(), '_', '-');
    return k;
}

// The group's description stays empty. Members are kept as written; a member containing ':' is
// resolved through the whole catalogue, any other within the same manifest.
PermissionGroup make_group(std::string identifier, Names members) {
    return PermissionGroup{std::move(identifier), std::string(), to_strings(members)};
}

// Description, scope lists and platforms stay absent, not empty; only the two command lists are
// filled, and `deny` defaults to an empty list.
PermissionDefinition make_definition(std::string identifier, Names allow, Names deny = {}) {
    PermissionDefinition d;
    d.identifier = std::move(identifier);
    d.commands.allow = to_strings(allow);
    d.commands.deny = to_strings(deny);
    return d;
}

void insert_definition(PermissionManifest& manifest, PermissionDefinition definition) {
    // The key is copied before the definition is moved, so the stored definition keeps its own
    // identifier. A later definition with the same identifier replaces the earlier one.
    auto key = definition.identifier;
    manifest.permissions.insert_or_assign(std::move(key), std::move(definition));
}

// Allow/deny pairs of the given commands (the map keeps them in identifier order).
void insert_command_pairs(PermissionManifest& manifest, Names commands) {
    // Each command gives two definitions: "emit_to" gives "allow-emit-to", allowing it, and
    // "deny-emit-to", denying it.
    for (auto c : commands) {
        insert_definition(manifest, make_definition(allow_identifier(c), {c}));
        insert_definition(manifest, make_definition(deny_identifier(c), {}, {c}));
    }
}

// A manifest that holds exactly the allow/deny pairs of its commands.
PermissionManifest pair_manifest(Names default_members, Names commands) {
    PermissionManifest m;
    // The default members are local identifiers and are not checked here; a member that names no
    // generated pair makes resolution fail with a "not found" text.
    m.defaultGroup = make_group("default", default_members);
    insert_command_pairs(m, commands);
    return m;
}

PermissionManifest core_manifest() {
    // The "core" manifest holds no definitions or groups of its own: its default group only
    // forwards to the default groups of the other core manifests.
    PermissionManifest m;
    // Each member is split at its last colon during resolution: "core:path:default" resolves
    // "default" in the manifest keyed "core:path".
    m.defaultGroup = make_group("default", {"core:path:default", "core:event:default", "core:window:default",
                                            "core:webview:default", "core:app:default", "core:image:default",
                                            "core:resources:default", "core:menu:default", "core:tray:default"});
    return m;
}

PermissionManifest app_manifest() {
    // `SHELL_VERSION_COMMAND` is "shell_version", whose allow identifier is the default member
    // "allow-shell-version". The other default members all name read-style commands or listener
    // registration; setters such as "set_app_theme" get their pairs but are left out of the
    // default group.
    return pair_manifest({"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
                          "allow-register-listener", "allow-remove-listener"},
                         {"app_hide", "app_show", "bundle_type", "default_window_icon", "fetch_data_store_identifiers",
                          "identifier", "name", "register_listener", "remove_data_store", "remove_listener",
                          "set_app_theme", "set_dock_visibility", SHELL_VERSION_COMMAND, "version"});
}

// The default group allows all four event commands.
PermissionManifest event_manifest() {
    return pair_manifest({"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"},
                         {"emit", "emit_to", "listen", "unlisten"});
}

// The default group allows every image command, one allow identifier per command.
PermissionManifest image_manifest() {
    return pair_manifest({"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"},
                         {"from_bytes", "from_path", "new", "rgba", "size"});
}

// The default group lists allow identifiers only; none of the deny pairs is part of the default.
PermissionManifest menu_manifest() {
    return pair_manifest({"allow-new",
                          "allow-append",
                          "allow-prepend",
                          "allow-insert",
                          "allow-remove",
                          "allow-remove-at",
                          "allow-items",
                          "allow-get",
                          "allow-popup",
                          "allow-create-default",
                          "allow-set-as-app-menu",
                          "allow-set-as-window-menu",
                          "allow-text",
                          "allow-set-text",
                          "allow-is-enabled",
                          "allow-set-enabled",
                          "allow-set-accelerator",
                          "allow-set-as-windows-menu-for-nsapp",
                          "allow-set-as-help-menu-for-nsapp",
                          "allow-is-checked",
                          "allow-set-checked",
                          "allow-set-icon"},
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
                          "text"});
}

// The default group allows all eight path commands.
PermissionManifest path_manifest() {
    return pair_manifest(
        {"allow-resolve-directory", "allow-resolve", "allow-normalize", "allow-join", "allow-dirname", "allow-extname",
         "allow-basename", "allow-is-absolute"},
        {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"});
}

// The resources manifest has one command, "close", and its default allows it.
PermissionManifest resources_manifest() { return pair_manifest({"allow-close"}, {"close"}); }

// All eleven tray commands have their allow identifier in the default group.
PermissionManifest tray_manifest() {
    return pair_manifest(
        {"allow-new", "allow-get-by-id", "allow-remove-by-id", "allow-set-icon", "allow-set-menu", "allow-set-tooltip",
         "allow-set-title", "allow-set-visible", "allow-set-temp-dir-path", "allow-set-icon-as-template",
         "allow-set-show-menu-on-left-click"},
        {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
         "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"});
}

// Of the webview commands, the default allows only the four queries and the devtools toggle;
// creating, closing or changing webviews needs their own allow identifiers.
PermissionManifest webview_manifest() {
    return pair_manifest(
        {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"},
        {"clear_all_browsing_data", "create_webview", "create_webview_window", "get_all_webviews",
         "internal_toggle_devtools", "print", "reparent", "set_webview_auto_resize", "set_webview_background_color",
         "set_webview_focus", "set_webview_position", "set_webview_size", "set_webview_zoom", "webview_close",
         "webview_hide", "webview_position", "webview_show", "webview_size"});
}

// The default group holds queries such as sizes, positions, states and monitors, plus the internal
// maximize toggle; commands that change the window (the "set_" commands, "close", "create",
// "show") are left to their own allow identifiers.
PermissionManifest window_manifest() {
    return pair_manifest({"allow-get-all-windows",    "allow-scale-factor",
                          "allow-inner-position",     "allow-outer-position",
                          "allow-inner-size",         "allow-outer-size",
                          "allow-is-fullscreen",      "allow-is-minimized",
                          "allow-is-maximized",       "allow-is-focused",
                          "allow-is-decorated",       "allow-is-resizable",
                          "allow-is-maximizable",     "allow-is-minimizable",
                          "allow-is-closable",        "allow-is-visible",
                          "allow-is-enabled",         "allow-title",
                          "allow-current-monitor",    "allow-primary-monitor",
                          "allow-monitor-from-point", "allow-available-monitors",
                          "allow-cursor-position",    "allow-theme",
                          "allow-is-always-on-top",   "allow-internal-toggle-maximize"},
                         {"available_monitors",
                          "center",
                          "close",
                          "create",
                          "current_monitor",
                          "cursor_position",
                          "destroy",
                          "get_all_windows",
                          "hide",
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
                          "maximize",
                          "minimize",
                          "monitor_from_point",
                          "outer_position",
                          "outer_size",
                          "primary_monitor",
                          "request_user_attention",
                          "scale_factor",
                          "set_always_on_bottom",
                          "set_always_on_top",
                          "set_background_color",
                          "set_badge_count",
                          "set_badge_label",
                          "set_closable",
                          "set_content_protected",
                          "set_cursor_grab",
                          "set_cursor_icon",
                          "set_cursor_position",
                          "set_cursor_visible",
                          "set_decorations",
                          "set_effects",
                          "set_enabled",
                          "set_focus",
                          "set_focusable",
                          "set_fullscreen",
                          "set_icon",
                          "set_ignore_cursor_events",
                          "set_max_size",
                          "set_maximizable",
                          "set_min_size",
                          "set_minimizable",
                          "set_overlay_icon",
                          "set_position",
                          "set_progress_bar",
                          "set_resizable",
                          "set_shadow",
                          "set_simple_fullscreen",
                          "set_size",
                          "set_size_constraints",
                          "set_skip_taskbar",
                          "set_theme",
                          "set_title",
                          "set_title_bar_style",
                          "set_visible_on_all_workspaces",
                          "show",
                          "start_dragging",
                          "start_resize_dragging",
                          "theme",
                          "title",
                          "toggle_maximize",
                          "unmaximize",
                          "unminimize"});
}

// All five dialog commands are in the default group.
PermissionManifest dialog_manifest() {
    return pair_manifest({"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"},
                         {"ask", "confirm", "message", "open", "save"});
}

// --- file system -----------------------------------------------------------

std::vector<nlohmann::json> fs_scope_entries(const FsDirectoryFamily& family, FsScopeVariant variant) {
    std::vector<nlohmann::json> entries;
    entries.reserve(family.variables.size() * 2);
    for (auto var : family.variables) {
        const std::string v(var);
        entries.push_back(make_fs_path_scope_entry(v));
        if (variant == FsScopeVariant::Plain) entries.push_back(make_fs_path_scope_entry(v + "/*"));
        if (variant == FsScopeVariant::Recursive) entries.push_back(make_fs_path_scope_entry(v + "/**"));
    }
    return entries;
}

// Example: "home" gives "scope-home", "scope-home-index" or "scope-home-recursive" for Plain,
// Index or Recursive.
std::string fs_scope_identifier(std::string_view family, FsScopeVariant variant) {
    std::string id = "scope-";
    id += family;
    if (variant == FsScopeVariant::Index) id += "-index";
    if (variant == FsScopeVariant::Recursive) id += "-recursive";
    return id;
}

PermissionManifest fs_manifest() {
    PermissionManifest m;
    // Two members are definitions and "deny-default" is a group, added at the end of this
    // function.
    m.defaultGroup =
        make_group("default", {"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"});

    // Single-command pairs; two allow definitions also allow the commands they lean on.
    for (auto c : FS_COMMANDS) {
        // Every command of `FS_COMMANDS` gets an allow definition; the two exceptions below
        // replace its list, so "allow-write-file" allows write_file, open and write.
        auto allow = make_definition(allow_identifier(c), {c});
        if (c == "read_text_file_lines")
            allow.commands.allow = to_strings({"read_text_file_lines", "read_text_file_lines_next"});
        if (c == "write_file") allow.commands.allow = to_strings({"write_file", "open", "write"});
        insert_definition(m, std::move(allow));
    }
    // The last name in each list is a scope identifier, stored as a command name.
    insert_definition(m, make_definition("create-app-specific-dirs", {"mkdir", "scope-app-index"}));
    // The deny half of each pair, added after the allow half because both share the same map.
    for (auto c : FS_COMMANDS) insert_definition(m, make_definition(deny_identifier(c), {}, {c}));
    // Both webview-data definitions have neither commands nor scope lists; the "deny-default"
    // group refers to them.
    insert_definition(m, make_definition("deny-webview-data-linux", {}));
    insert_definition(m, make_definition("deny-webview-data-windows", {}));
    // The combined permissions of `FS_ACCESS_KINDS` are "read-meta", "read-all" and "write-all";
    // each access group pairs one of them with a scope definition.
    insert_definition(m, make_definition("read-all", {"read_dir", "read_file", "read", "open", "read_text_file",
                                                      "read_text_file_lines", "read_text_file_lines_next", "seek",
                                                      "stat", "lstat", "fstat", "exists", "watch", "unwatch"}));
    // Its last name is the scope identifier "scope-app-recursive", not a command.
    insert_definition(m, make_definition("read-app-specific-dirs-recursive",
                                         {"read_dir", "read_file", "read_text_file", "read_text_file_lines",
                                          "read_text_file_lines_next", "exists", "scope-app-recursive"}));
    insert_definition(m, make_definition("read-dirs", {"read_dir", "stat", "lstat", "fstat", "exists"}));
    insert_definition(
        m, make_definition("read-files", {"read_file", "read", "open", "read_text_file", "read_text_file_lines",
                                          "read_text_file_lines_next", "seek", "stat", "lstat", "fstat", "exists"}));
    insert_definition(m, make_definition("read-meta", {"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
    // "scope" is a definition with no commands and no scope lists.
    insert_definition(m, make_definition("scope", {}));
    // 25 families times 3 variants give 75 scope definitions, each with an allow list and no
    // commands, no deny list.
    for (const auto& family : FS_DIRECTORY_FAMILIES) {
        for (auto variant : {FsScopeVariant::Plain, FsScopeVariant::Index, FsScopeVariant::Recursive}) {
            auto d = make_definition(fs_scope_identifier(family.word, variant), {});
            // Example: family "temp", Index gives "scope-temp-index" with the single entry
            // {"path":"$TEMP"}.
            d.scope.allow = fs_scope_entries(family, variant);
            insert_definition(m, std::move(d));
        }
    }
    // "write-all" is "write-files" plus "mkdir".
    insert_definition(m, make_definition("write-all", {"mkdir", "create", "copy_file", "remove", "rename", "truncate",
                                                       "ftruncate", "write", "write_file", "write_text_file"}));
    insert_definition(m, make_definition("write-files", {"create", "copy_file", "remove", "rename", "truncate",
                                                         "ftruncate", "write", "write_file", "write_text_file"}));

    // Access sets: a combined permission with the family's scope of the kind's variant.
    for (const auto& family : FS_DIRECTORY_FAMILIES) {
        // 25 families times 6 kinds give 150 groups of two members each. Example: "home" with
        // "read-recursive" gives "allow-home-read-recursive" = {"read-all",
        // "scope-home-recursive"}; "app" with "meta" gives "allow-app-meta" = {"read-meta",
        // "scope-app-index"}.
        for (const auto& kind : FS_ACCESS_KINDS) {
            std::string id = "allow-";
            id += family.word;
            id += '-';
            id += kind.suffix;
            // Both members are local identifiers, so they resolve within "fs" itself.
            PermissionGroup g{
                id,
                std::string(),
                {std::string(kind.combinedPermission), fs_scope_identifier(family.word, kind.scopeVariant)}};
            m.groups.insert_or_assign(std::move(id), std::move(g));
        }
    }
    // A group, not a definition: resolving it reaches the two webview-data definitions.
    m.groups.insert_or_assign("deny-default",
                              make_group("deny-default", {"deny-webview-data-linux", "deny-webview-data-windows"}));
    return m;
}

// --- opener ----------------------------------------------------------------

PermissionManifest opener_manifest() {
    PermissionManifest m;
    // "allow-open-url" and "allow-reveal-item-in-dir" come from the pairs below;
    // "allow-default-urls" is a definition without commands that carries the URL scope.
    m.defaultGroup = make_group("default", {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"});
    // With no commands, this definition's scope becomes the opener's plugin-wide scope when
    // granted.
    auto default_urls = make_definition("allow-default-urls", {});
    default_urls.scope.allow = make_opener_url_scope();
    insert_definition(m, std::move(default_urls));
    // Gives six definitions; the resulting map holds these and "allow-default-urls" in byte order.
    insert_command_pairs(m, {"open_path", "open_url", "reveal_item_in_dir"});
    return m;
}

}  // namespace

namespace {
// Static arrays, so the spans in `FS_DIRECTORY_FAMILIES` refer to storage that lives for the whole
// program. "app" is the only family with more than one variable.
constexpr std::string_view APP_VARIABLES[] = {"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"};
constexpr std::string_view APPCACHE_VARIABLE[] = {"$APPCACHE"};
constexpr std::string_view APPCONFIG_VARIABLE[] = {"$APPCONFIG"};
constexpr std::string_view APPDATA_VARIABLE[] = {"$APPDATA"};
constexpr std::string_view APPLOCALDATA_VARIABLE[] = {"$APPLOCALDATA"};
constexpr std::string_view APPLOG_VARIABLE[] = {"$APPLOG"};
constexpr std::string_view AUDIO_VARIABLE[] = {"$AUDIO"};
constexpr std::string_view CACHE_VARIABLE[] = {"$CACHE"};
constexpr std::string_view CONFIG_VARIABLE[] = {"$CONFIG"};
constexpr std::string_view DATA_VARIABLE[] = {"$DATA"};
constexpr std::string_view DESKTOP_VARIABLE[] = {"$DESKTOP"};
constexpr std::string_view DOCUMENT_VARIABLE[] = {"$DOCUMENT"};
constexpr std::string_view DOWNLOAD_VARIABLE[] = {"$DOWNLOAD"};
constexpr std::string_view EXE_VARIABLE[] = {"$EXE"};
constexpr std::string_view FONT_VARIABLE[] = {"$FONT"};
constexpr std::string_view HOME_VARIABLE[] = {"$HOME"};
constexpr std::string_view LOCALDATA_VARIABLE[] = {"$LOCALDATA"};
constexpr std::string_view LOG_VARIABLE[] = {"$LOG"};
constexpr std::string_view PICTURE_VARIABLE[] = {"$PICTURE"};
constexpr std::string_view PUBLIC_VARIABLE[] = {"$PUBLIC"};
constexpr std::string_view RESOURCE_VARIABLE[] = {"$RESOURCE"};
constexpr std::string_view RUNTIME_VARIABLE[] = {"$RUNTIME"};
constexpr std::string_view TEMP_VARIABLE[] = {"$TEMP"};
constexpr std::string_view TEMPLATE_VARIABLE[] = {"$TEMPLATE"};
constexpr std::string_view VIDEO_VARIABLE[] = {"$VIDEO"};
}  // namespace

// Families in byte order of their words; each `word` forms identifiers such as "scope-<word>" and
// "allow-<word>-<suffix>".
const std::array<FsDirectoryFamily, 25> FS_DIRECTORY_FAMILIES = {{
    {"app", APP_VARIABLES},
    {"appcache", APPCACHE_VARIABLE},
    {"appconfig", APPCONFIG_VARIABLE},
    {"appdata", APPDATA_VARIABLE},
    {"applocaldata", APPLOCALDATA_VARIABLE},
    {"applog", APPLOG_VARIABLE},
    {"audio", AUDIO_VARIABLE},
    {"cache", CACHE_VARIABLE},
    {"config", CONFIG_VARIABLE},
    {"data", DATA_VARIABLE},
    {"desktop", DESKTOP_VARIABLE},
    {"document", DOCUMENT_VARIABLE},
    {"download", DOWNLOAD_VARIABLE},
    {"exe", EXE_VARIABLE},
    {"font", FONT_VARIABLE},
    {"home", HOME_VARIABLE},
    {"localdata", LOCALDATA_VARIABLE},
    {"log", LOG_VARIABLE},
    {"picture", PICTURE_VARIABLE},
    {"public", PUBLIC_VARIABLE},
    {"resource", RESOURCE_VARIABLE},
    {"runtime", RUNTIME_VARIABLE},
    {"temp", TEMP_VARIABLE},
    {"template", TEMPLATE_VARIABLE},
    {"video", VIDEO_VARIABLE},
}};

// Metadata access scopes the bare directory (Index) or everything below it (Recursive); read and
// write scope the directory and its direct children (Plain) or everything below (Recursive).
const std::array<FsAccessKind, 6> FS_ACCESS_KINDS = {{
    {"meta", "read-meta", FsScopeVariant::Index},
    {"meta-recursive", "read-meta", FsScopeVariant::Recursive},
    {"read", "read-all", FsScopeVariant::Plain},
    {"read-recursive", "read-all", FsScopeVariant::Recursive},
    {"write", "write-all", FsScopeVariant::Plain},
    {"write-recursive", "write-all", FsScopeVariant::Recursive},
}};

// The fs manifest gives each of these commands its allow and deny pair; read_text_file_lines and
// write_file also allow the extra commands set in `fs_manifest`.
const std::array<std::string_view, 25> FS_COMMANDS = {
    "copy_file",
    "create",
    "exists",
    "fstat",
    "ftruncate",
    "lstat",
    "mkdir",
    "open",
    "read",
    "read_dir",
    "read_file",
    "read_text_file",
    "read_text_file_lines",
    "read_text_file_lines_next",
    "remove",
    "rename",
    "seek",
    "size",
    "stat",
    "truncate",
    "unwatch",
    "watch",
    "write",
    "write_file",
    "write_text_file",
};

// The patterns become the "url" members of the entries in `make_opener_url_scope`, in this order.
const std::array<std::string_view, 4> OPENER_URL_PATTERNS = {"mailto:*", "tel:*", "http://*", "https://*"};

FsPathScopeEntry make_fs_path_scope_entry(std::string_view pattern) {
    nlohmann::json entry = nlohmann::json::object();
    entry["path"] = std::string(pattern);
    return entry;
}

// One {"url": pattern} object per entry of `OPENER_URL_PATTERNS`, in its order.
OpenerUrlScope make_opener_url_scope() {
    OpenerUrlScope scope;
    scope.reserve(OPENER_URL_PATTERNS.size());
    for (auto pattern : OPENER_URL_PATTERNS) {
        nlohmann::json entry = nlohmann::json::object();
        entry["url"] = std::string(pattern);
        scope.push_back(std::move(entry));
    }
    return scope;
}

// Example: "read_dir" gives "allow-read-dir" and "deny-read-dir".
std::string allow_identifier(std::string_view command) { return "allow-" + hyphenated(command); }
std::string deny_identifier(std::string_view command) { return "deny-" + hyphenated(command); }

// Thirteen manifests. Keys with a colon are fine because resolution splits a qualified identifier
// at its last colon, so no identifier inside a manifest may contain ':'.
PermissionCatalog build_permission_catalog() {
    PermissionCatalog catalog;
    catalog.insert_or_assign("core", core_manifest());
    catalog.insert_or_assign("core:app", app_manifest());
    catalog.insert_or_assign("core:event", event_manifest());
    catalog.insert_or_assign("core:image", image_manifest());
    catalog.insert_or_assign("core:menu", menu_manifest());
    catalog.insert_or_assign("core:path", path_manifest());
    catalog.insert_or_assign("core:resources", resources_manifest());
    catalog.insert_or_assign("core:tray", tray_manifest());
    catalog.insert_or_assign("core:webview", webview_manifest());
    catalog.insert_or_assign("core:window", window_manifest());
    catalog.insert_or_assign("dialog", dialog_manifest());
    catalog.insert_or_assign("fs", fs_manifest());
    catalog.insert_or_assign("opener", opener_manifest());
    return catalog;
}

// --- resolution --------------------------------------------------------------

namespace {

// Group nesting depth at which resolution fails, which also ends a cycle of groups. Depth grows by
// one per member level: "core:default" is checked at 0 and its member "core:path:default" at 1, so
// a group 17 levels below the starting one fails.
constexpr int MAX_GROUP_DEPTH = 16;

// Built by appending: "\"" + std::string(text) here made GCC 12 at -O3 see
// an overlapping copy in the string's insert at the front (-Wrestrict, a false
// positive).
std::string quoted(std::string_view text) {
    // Example: core gives "\"core\"", used in the missing-default-group text.
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    out += text;
    out += '"';
    return out;
}

// Resolves depth-first and appends each definition it reaches to `out` in the order found. The
// catalogue must outlive the results: each holds a view of a catalogue key and a pointer to a
// definition stored in the catalogue.
struct Resolver {
    const PermissionCatalog& catalog;
    std::vector<ResolvedPermission> out;

    std::expected<void, std::string> qualified(std::string_view id, int depth) {
        // Splits at the last colon: "core:path:default" gives key "core:path" and identifier
        // "default"; "fs:allow-home-read" gives "fs" and "allow-home-read".
        const auto colon = id.rfind(':');
        if (colon == std::string_view::npos)
            return std::unexpected("permission \"" + std::string(id) + "\" is not qualified");
        // An unknown key fails here. A key that is a prefix of another is not matched loosely; the
        // map lookup is exact.
        const auto manifest = catalog.find(std::string(id.substr(0, colon)));
        if (manifest == catalog.end())
            return std::unexpected("permission \"" + std::string(id) + "\" names no catalogue key");
        // `manifest->first` is passed rather than the part of `id`, so the view stored in each
        // result points into the catalogue, not into the caller's string.
        return local(manifest->first, manifest->second, id.substr(colon + 1), depth);
    }

    std::expected<void, std::string> group(std::string_view key, const PermissionManifest& manifest,
                                           const PermissionGroup& g, int depth) {
        // The check is on the group's own depth; its members are resolved one level deeper.
        if (depth > MAX_GROUP_DEPTH) return std::unexpected("permission group \"" + g.identifier + "\" nests too deep");
        for (const auto& member : g.members) {
            // A member with ':' may reach into any manifest; one without stays in the current one.
            // The first failing member ends the resolution with its text.
            auto r = member.find(':') != std::string::npos ? qualified(member, depth + 1)
                                                           : local(key, manifest, member, depth + 1);
            if (!r) return r;
        }
        return {};
    }

    std::expected<void, std::string> local(std::string_view key, const PermissionManifest& manifest,
                                           std::string_view id, int depth) {
        // "default" always means the manifest's default group, which is kept outside `groups`.
        if (id == "default") {
            if (!manifest.defaultGroup) return std::unexpected(quoted(key) + " has no default permission group");
            return group(key, manifest, *manifest.defaultGroup, depth);
        }
        const std::string owned(id);
        // A definition is preferred over a group with the same identifier. The same definition can
        // be reached and appended more than once.
        if (const auto d = manifest.permissions.find(owned); d != manifest.permissions.end()) {
            out.push_back({key, &d->second});
            return {};
        }
        if (const auto g = manifest.groups.find(owned); g != manifest.groups.end())
            return group(key, manifest, g->second, depth);
        // Example: "dialog:allow-foo" fails with: permission "allow-foo" not found in "dialog".
        return std::unexpected("permission \"" + owned + "\" not found in \"" + std::string(key) + "\"");
    }
};

}  // namespace

std::expected<std::vector<ResolvedPermission>, std::string> resolve_permission_set(
    const PermissionCatalog& catalog, std::string_view qualified_identifier) {
    // The resolver starts with an empty list; on failure the partial list is discarded and only
    // the error text is returned.
    Resolver resolver{catalog, {}};
    auto r = resolver.qualified(qualified_identifier, 0);
    if (!r) return std::unexpected(r.error());
    return std::move(resolver.out);
}

}  // namespace tarnelle
