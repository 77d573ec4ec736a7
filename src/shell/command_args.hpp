// Reading one named argument of a call, with the refusal texts the page gets.
//
// A refusal reads "invalid args `<key>` for command `<command>`: <detail>",
// the detail telling a byte payload, a missing key or a type mismatch
// ("invalid type: found <kind>, expected <what>", or "invalid value: ..." for
// a negative count). Text arguments take JSON strings only; counts take
// non-negative integers written without fraction or exponent.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "command.hpp"

namespace tarnelle::shell {

// "null", "a boolean", "an integer", "a number with a fraction or exponent", ...
[[nodiscard]] std::string_view json_kind(const Json& value);

template <class T>
struct ArgReader;  // specialised below for the types commands read

template <class T>
[[nodiscard]] std::expected<T, std::string> read_arg(const CommandArgs& args, std::string_view command,
                                                     std::string_view key);

namespace detail {
[[nodiscard]] std::string refusal(std::string_view command, std::string_view key, std::string_view detail);
[[nodiscard]] std::string mismatch(const Json& found, std::string_view expected);
// The member, or the detail text of why there is none.
[[nodiscard]] std::expected<const Json*, std::string> find_member(const CommandArgs& args, std::string_view command,
                                                                  std::string_view key, bool optional);
[[nodiscard]] std::expected<std::string, std::string> as_string(const Json& value);
[[nodiscard]] std::expected<std::uint64_t, std::string> as_count(const Json& value);
[[nodiscard]] std::expected<bool, std::string> as_bool(const Json& value);
}  // namespace detail

template <>
struct ArgReader<std::string> {
    static std::expected<std::string, std::string> read(const Json& v) { return detail::as_string(v); }
};
template <>
struct ArgReader<std::uint64_t> {
    static std::expected<std::uint64_t, std::string> read(const Json& v) { return detail::as_count(v); }
};
template <>
struct ArgReader<bool> {
    static std::expected<bool, std::string> read(const Json& v) { return detail::as_bool(v); }
};
template <>
struct ArgReader<Json> {
    static std::expected<Json, std::string> read(const Json& v) { return v; }
};

template <class T>
std::expected<T, std::string> read_arg(const CommandArgs& args, std::string_view command, std::string_view key) {
    auto member = detail::find_member(args, command, key, false);
    if (!member) return std::unexpected(detail::refusal(command, key, member.error()));
    auto value = ArgReader<T>::read(**member);
    if (!value) return std::unexpected(detail::refusal(command, key, value.error()));
    return std::move(*value);
}

// An argument that may be left out (or sent as null).
template <class T>
[[nodiscard]] std::expected<std::optional<T>, std::string> read_optional_arg(const CommandArgs& args,
                                                                             std::string_view command,
                                                                             std::string_view key) {
    auto member = detail::find_member(args, command, key, true);
    if (!member) return std::unexpected(detail::refusal(command, key, member.error()));
    if (*member == nullptr || (*member)->is_null()) return std::optional<T>();
    auto value = ArgReader<T>::read(**member);
    if (!value) return std::unexpected(detail::refusal(command, key, value.error()));
    return std::optional<T>(std::move(*value));
}

}  // namespace tarnelle::shell
