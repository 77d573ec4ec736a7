#pragma once
// The permission catalogue: for every built-in command group of the shell and
// for each of its plugins, which commands each permission allows or denies,
// which scope entries it carries, and which permissions form named groups.
//
// Built from compiled-in constants by build_permission_catalog (about 470
// definitions; a few thousand small allocations). Read-only afterwards and safe
// to read from any thread. Maps are ordered by the bytes of their keys, a key
// that is a prefix of another first ("core" before "core:app").

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace tarnelle {

struct PermissionDefinition {
    std::string identifier;
    struct Commands {
        std::vector<std::string> allow;
        std::vector<std::string> deny;
    } commands;
    std::optional<std::string> description;
    struct Scope {
        // Absent and empty are different values: an absent list was never given.
        std::optional<std::vector<nlohmann::json>> allow;
        std::optional<std::vector<nlohmann::json>> deny;
    } scope;
    std::optional<std::vector<std::uint8_t>> platforms;
};

struct PermissionGroup {
    std::string identifier;
    std::string description;
    // Stored order, as built. A member is a local identifier or a qualified one
    // ("core:path:default": catalogue key, colon, identifier there).
    std::vector<std::string> members;
};

struct PermissionManifest {
    std::optional<PermissionGroup> defaultGroup;
    std::optional<nlohmann::json> globalScopeSchema;
    std::map<std::string, PermissionDefinition> permissions;
    std::map<std::string, PermissionGroup> groups;  // the default group is not in here
};

using PermissionCatalog = std::map<std::string, PermissionManifest>;

// The 25 file-system directory families and the base-directory variables each
// stands for ("app" stands for five, every other family for one).
struct FsDirectoryFamily {
    std::string_view word;
    std::span<const std::string_view> variables;
};
extern const std::array<FsDirectoryFamily, 25> FS_DIRECTORY_FAMILIES;

// The six access kinds of the file-system access sets ("allow-<family>-<suffix>").
enum class FsScopeVariant { Plain, Index, Recursive };
struct FsAccessKind {
    std::string_view suffix;
    std::string_view combinedPermission;
    FsScopeVariant scopeVariant;
};
extern const std::array<FsAccessKind, 6> FS_ACCESS_KINDS;

// The 25 file-system commands, in the byte order of their allow identifiers.
extern const std::array<std::string_view, 25> FS_COMMANDS;

// The command of the shell that reports its own version.
inline constexpr std::string_view SHELL_VERSION_COMMAND = "shell_version";

// One file-system scope entry: a JSON object with the one member "path", a
// pattern that begins with a base-directory variable ("$HOME/**").
using FsPathScopeEntry = nlohmann::json;
[[nodiscard]] FsPathScopeEntry make_fs_path_scope_entry(std::string_view pattern);

// The URLs that the opener may hand to the system: the scope of the opener's
// "allow-default-urls", four JSON objects {"url": glob pattern}, in this order.
using OpenerUrlScope = std::vector<nlohmann::json>;
extern const std::array<std::string_view, 4> OPENER_URL_PATTERNS;
[[nodiscard]] OpenerUrlScope make_opener_url_scope();

// "allow-" / "deny-" + the command with '-' for '_'.
[[nodiscard]] std::string allow_identifier(std::string_view command);
[[nodiscard]] std::string deny_identifier(std::string_view command);

// Builds the whole catalogue, manifest by manifest in key order.
[[nodiscard]] PermissionCatalog build_permission_catalog();

// A definition reached by resolving a permission set, with the catalogue key
// of the manifest it belongs to.
struct ResolvedPermission {
    std::string_view manifestKey;
    const PermissionDefinition* definition;
};

// Resolves a qualified identifier ("core:default", "fs:allow-home-read") through
// the catalogue: groups stand for their members, in stored order, recursively.
// Fails with a text naming the identifier that names nothing (or a cycle).
[[nodiscard]] std::expected<std::vector<ResolvedPermission>, std::string> resolve_permission_set(
    const PermissionCatalog& catalog, std::string_view qualified_identifier);

}  // namespace tarnelle
