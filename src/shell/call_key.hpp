// The per-run key every page call must carry: 128 bits from the system's
// random source, as 32 lower-case hex digits. Made once, when the shell's
// builder is created; compared in constant time.
#pragma once

#include <string>
#include <string_view>

namespace tarnelle::shell {

class CallKey {
public:
    // Throws std::system_error when the system has no randomness to give.
    [[nodiscard]] static CallKey generate();
    [[nodiscard]] const std::string& text() const { return text_; }
    [[nodiscard]] bool matches(std::string_view candidate) const;

private:
    explicit CallKey(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

}  // namespace tarnelle::shell
