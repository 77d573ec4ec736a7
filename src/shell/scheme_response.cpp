/*
 * Answers the size and header queries on a response and builds the plain-text error response,
 * whose body is the reason text itself.
 */
#include "scheme_response.hpp"

#include <algorithm>
#include <cctype>

namespace tarnelle::shell {

std::uint64_t SchemeResponse::body_length() const {
    if (const auto* bytes = std::get_if<std::vector<std::uint8_t>>(&body)) return bytes->size();
    return std::get<FileSlice>(body).length;
}

const std::string* SchemeResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Both sides are lower-cased byte by byte, so "Content-Type" matches "content-type"; when
        // a name repeats, the first pair wins.
        if (key.size() == name.size() && std::equal(key.begin(), key.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            }))
            return &value;
    }
    return nullptr;
}

SchemeResponse error_response(int status, std::string reason) {
    SchemeResponse response;
    response.status = status;
    // The copy is taken before the move so the body still gets the same text.
    const std::string text = reason;
    response.reason = std::move(reason);
    response.content_type = "text/plain; charset=utf-8";
    response.body = std::vector<std::uint8_t>(text.begin(), text.end());
    return response;
}

}  // namespace tarnelle::shell
