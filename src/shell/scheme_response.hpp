// What a custom-scheme handler answers, before the platform turns it into a
// web-view response. A body is either bytes in memory or a slice of a file
// that the platform streams.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace tarnelle::shell {

struct FileSlice {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct SchemeResponse {
    int status = 200;
    std::string reason = "OK";
    std::string content_type = "text/plain";
    std::vector<std::pair<std::string, std::string>> headers;
    std::variant<std::vector<std::uint8_t>, FileSlice> body;

    [[nodiscard]] std::uint64_t body_length() const;
    [[nodiscard]] const std::string* header(std::string_view name) const;  // case-insensitive
};

[[nodiscard]] SchemeResponse error_response(int status, std::string reason);

}  // namespace tarnelle::shell
