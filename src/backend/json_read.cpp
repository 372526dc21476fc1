/*
 * Each keyed reader first calls member, which answers null for a value that is not an object or
 * lacks the key, then checks the found value's JSON type and falls back to the empty value of its
 * kind. count and number are the _if_present forms with 0 in place of none. parse checks the raw
 * text's bracket depth before nlohmann's parser sees it, and turns that parser's exceptions into
 * an error text.
 */
#include "sarn/backend/json_read.h"

#include <limits>

namespace sarn::json_read {

const Json* member(const Json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    const auto found = value.find(key);
    return found == value.end() ? nullptr : &*found;
}

const Json* array(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    return found != nullptr && found->is_array() ? found : nullptr;
}

std::string text(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    if (found == nullptr || !found->is_string()) return {};
    return found->get_ref<const std::string&>();
}

std::string first_text(const Json& value, std::initializer_list<std::string_view> keys) {
    for (std::string_view key : keys) {
        const Json* found = member(value, key);
        // An empty string is passed over like a missing member: keys {"title", "fulltitle"} over
        // {"title": "", "fulltitle": "X"} give "X".
        if (found != nullptr && found->is_string() && !found->get_ref<const std::string&>().empty()) {
            return found->get_ref<const std::string&>();
        }
    }
    return {};
}

std::optional<std::uint64_t> count_if_present(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    if (found == nullptr) return std::nullopt;
    // nlohmann stores a non-negative integer literal as unsigned, so it is taken here; a negative
    // one such as -3 falls through to none, and so does a float such as 2.5.
    if (found->is_number_unsigned()) return found->get<std::uint64_t>();
    if (found->is_number_integer()) {
        const auto n = found->get<std::int64_t>();
        if (n >= 0) return static_cast<std::uint64_t>(n);
    }
    return std::nullopt;
}

std::uint64_t count(const Json& value, std::string_view key) { return count_if_present(value, key).value_or(0); }

std::int64_t signed_count(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    if (found == nullptr) return 0;
    if (found->is_number_unsigned()) {
        const auto n = found->get<std::uint64_t>();
        // A value above the signed maximum, such as 2^63, reads as 0 instead of wrapping negative.
        return n <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(n)
                                                                                         : 0;
    }
    if (found->is_number_integer()) return found->get<std::int64_t>();
    return 0;
}

bool flag(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    // Only a JSON boolean counts: 1 or "true" read as false.
    return found != nullptr && found->is_boolean() && found->get<bool>();
}

std::optional<double> as_number(const Json& value) {
    if (value.is_number_float()) return value.get<double>();
    // Unsigned is tested before signed because is_number_integer also holds for unsigned values,
    // and a large one read through int64 would wrap.
    if (value.is_number_unsigned()) return static_cast<double>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return static_cast<double>(value.get<std::int64_t>());
    return std::nullopt;
}

std::optional<double> number_if_present(const Json& value, std::string_view key) {
    const Json* found = member(value, key);
    return found == nullptr ? std::nullopt : as_number(*found);
}

double number(const Json& value, std::string_view key) { return number_if_present(value, key).value_or(0.0); }

namespace {

constexpr int kMaxDepth = 256;

// True when brackets outside strings nest deeper than the limit.
bool too_deep(std::string_view text) {
    // Counts only brackets outside string literals, so "[[[" inside a string adds no depth; the
    // 257th open bracket returns true.
    int depth = 0;
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\') {
                // Skips the character after a backslash, so an escaped quote does not end the
                // string.
                ++i;
            } else if (c == '"') {
                in_string = false;
            }
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxDepth) return true;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

}  // namespace

std::expected<Json, std::string> parse(std::string_view text) {
    // The depth is checked on the raw text first, so an over-nested document is refused with its
    // own message before the parser builds anything.
    if (too_deep(text)) return std::unexpected(std::string("JSON nested too deeply"));
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        return std::unexpected(std::string(error.what()));
    }
}

}  // namespace sarn::json_read
