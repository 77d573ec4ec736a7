// The local-file scheme: serves a file named by its percent-encoded absolute
// path ("asset://<host>/%2Fhome%2Fme%2Fsong.mp3"), within the allowed path
// patterns, with byte ranges, and readable across origins by the page's own
// origin only. Errors are statuses: 400 a malformed address, 403 a path the
// scope refuses or a folder or an unreadable file, 404 a missing file, 416 a
// range past the end. Pure apart from reading file metadata; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "scheme_response.hpp"

namespace tarnelle::shell {

// Glob patterns over absolute paths: "**" any run of characters, "*" any run
// without "/", "?" one character but "/". A path is checked after it has been
// made canonical, so ".." and links cannot leave what a pattern admits.
class PathScope {
public:
    explicit PathScope(std::vector<std::string> allow = {}, std::vector<std::string> deny = {});
    [[nodiscard]] bool admits(std::string_view canonical_path) const;

private:
    std::vector<std::string> allow_;
    std::vector<std::string> deny_;
};

[[nodiscard]] bool glob_match(std::string_view pattern, std::string_view text);

struct ByteRange {
    std::uint64_t first = 0;
    std::uint64_t last = 0;  // inclusive
};

enum class RangeOutcome { whole, partial, unsatisfiable };

struct ParsedRange {
    RangeOutcome outcome = RangeOutcome::whole;
    ByteRange range;
};

// A "Range" header against a file of file_size bytes; a header that cannot be
// read, or asks for several ranges, means the whole file.
[[nodiscard]] ParsedRange parse_range(std::string_view header, std::uint64_t file_size);

struct AssetRequest {
    std::string url;
    std::string method = "GET";
    std::optional<std::string> range;
    std::optional<std::string> origin;
};

[[nodiscard]] std::string media_type_for_path(std::string_view path);

[[nodiscard]] SchemeResponse serve_local_file(const AssetRequest& request, const PathScope& scope,
                                              std::string_view page_origin);

}  // namespace tarnelle::shell
