/*
 * The argument readers behind read_arg. find_member locates a key in object-shaped JSON arguments,
 * and the as_* helpers check the member's JSON type and convert it. Each failure is a detail
 * string that read_arg wraps with refusal. json_kind names the type found in mismatch texts.
 */
#include "command_args.hpp"

namespace tarnelle::shell {

std::string_view json_kind(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number with a fraction or exponent";
    case Json::value_t::string: return "a string";
    case Json::value_t::array: return "an array";
    case Json::value_t::object: return "an object";
    case Json::value_t::binary: return "bytes";
    // The library's discarded marker, and any type not listed, is named "nothing".
    case Json::value_t::discarded: break;
    }
    return "nothing";
}

namespace detail {

std::string refusal(std::string_view command, std::string_view key, std::string_view detail) {
    // Example: command "play", key "path", detail "invalid type: found an integer, expected a
    // string" gives "invalid args `path` for command `play`: invalid type: found an integer,
    // expected a string".
    return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(detail);
}

std::string mismatch(const Json& found, std::string_view expected) {
    return "invalid type: found " + std::string(json_kind(found)) + ", expected " + std::string(expected);
}

std::expected<const Json*, std::string> find_member(const CommandArgs& args, std::string_view command,
                                                    std::string_view key, bool optional) {
    const std::string name(command);
    // An empty key is refused even for an optional read.
    if (key.empty())
        return std::unexpected("command " + name + " has an argument with no name with a non-optional value");
    // A byte payload has no keys, so every named read of it fails, optional ones included.
    if (std::holds_alternative<BytesPayload>(args))
        return std::unexpected("command " + name + " expected a value for key " + std::string(key) +
                               " but the IPC call used a bytes payload");
    const auto& json = std::get<Json>(args);
    // Arguments that are not an object, such as an array or null, are treated as having no
    // members.
    if (json.is_object()) {
        const auto it = json.find(key);
        if (it != json.end()) return &*it;
    }
    // nullptr marks an absent optional member; read_optional_arg treats it the same as a JSON
    // null.
    if (optional) return static_cast<const Json*>(nullptr);
    return std::unexpected("command " + name + " missing required key " + std::string(key));
}

std::expected<std::string, std::string> as_string(const Json& value) {
    // No coercion: a number or boolean is refused, never converted to text.
    if (!value.is_string()) return std::unexpected(mismatch(value, "a string"));
    return value.get<std::string>();
}

std::expected<std::uint64_t, std::string> as_count(const Json& value) {
    constexpr std::string_view expected = "a non-negative integer";
    // Unsigned values pass as they are. A signed value passes only when it is at least 0, so -3
    // gives "invalid value: found -3, expected a non-negative integer". A float such as 2.0 is
    // refused as a type mismatch.
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= 0) return static_cast<std::uint64_t>(number);
        return std::unexpected("invalid value: found " + std::to_string(number) + ", expected " +
                               std::string(expected));
    }
    return std::unexpected(mismatch(value, expected));
}

std::expected<bool, std::string> as_bool(const Json& value) {
    if (!value.is_boolean()) return std::unexpected(mismatch(value, "a boolean"));
    return value.get<bool>();
}

}  // namespace detail
}  // namespace tarnelle::shell
