/*
 * Makes the per-run key from 16 bytes read with getrandom, written as 32 lower-case hex digits.
 * matches checks a candidate against it without stopping at the first differing character.
 */
#include "call_key.hpp"

#include <array>
#include <cerrno>
#include <cstdint>
#include <system_error>

#include <sys/random.h>

namespace tarnelle::shell {

CallKey CallKey::generate() {
    std::array<std::uint8_t, 16> bytes{};
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        // getrandom may return fewer bytes than asked, so the loop continues until the array is
        // full; EINTR is retried and any other error throws.
        const auto got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "no random bytes for the call key");
        }
        filled += static_cast<std::size_t>(got);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (const auto b : bytes) {
        // High nibble first: byte 0x3c becomes "3c".
        text.push_back(digits[b >> 4]);
        text.push_back(digits[b & 0xF]);
    }
    return CallKey(std::move(text));
}

bool CallKey::matches(std::string_view candidate) const {
    // Only the length check returns early; for equal lengths the time does not depend on where
    // characters differ.
    if (candidate.size() != text_.size()) return false;
    unsigned diff = 0;
    for (std::size_t i = 0; i < text_.size(); ++i)
        diff |= static_cast<unsigned>(static_cast<unsigned char>(text_[i]) ^ static_cast<unsigned char>(candidate[i]));
    return diff == 0;
}

}  // namespace tarnelle::shell
