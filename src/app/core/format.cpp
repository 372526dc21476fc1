/*
 * Formats counts and time codes for display and derives colours. A hue hashed from a seed gives a
 * two-colour placeholder gradient, and WCAG relative luminance picks black or white text for a
 * background. Count texts defer to vorn_ui's compact_count and timecode, and initials walks UTF-8
 * code points with ICU.
 */
#include "sarn/app/format.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "vorn_ui/color_compat.h"
#include "vorn_ui/format.h"

namespace sarn {

std::string view_count_text(std::uint64_t count) {
    return fmt::format("{} views", vorn_ui::format::compact_count(count));
}

std::string watching_count_text(std::uint64_t count) {
    return fmt::format("{} watching", vorn_ui::format::compact_count(count));
}

std::optional<std::string> subscriber_count_text(std::uint64_t count) {
    if (count == 0) return std::nullopt;
    return fmt::format("{} subscribers", vorn_ui::format::compact_count(count));
}

std::optional<std::string> video_count_text(std::optional<std::uint64_t> count) {
    if (!count) return std::nullopt;
    return fmt::format("{} videos", vorn_ui::format::compact_count(*count));
}

std::string timecode_from_secs(double seconds) {
    // The negated comparison sends NaN, zero and negatives alike to 0.
    if (!(seconds > 0.0)) return vorn_ui::format::timecode(0);
    constexpr double kLimit = static_cast<double>(std::numeric_limits<std::uint64_t>::max());
    // kLimit rounds up to 2^64 as a double, and casting a value that large is undefined, so it
    // saturates instead; smaller values truncate, so 59.9 gives 59.
    const std::uint64_t whole =
        seconds >= kLimit ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(seconds);
    return vorn_ui::format::timecode(whole);
}

std::uint32_t fnv1a32(std::string_view bytes) {
    std::uint32_t hash = 0x811c9dc5u;
    for (unsigned char b : bytes) {
        hash ^= b;
        hash *= 0x01000193u;
    }
    return hash;
}

vorn_ui::Color hsl_to_rgb(float h, float s, float l) {
    const float c = s * (1.0f - std::fabs(2.0f * l - 1.0f));
    float hp = std::fmod(h, 360.0f);
    // Hue is wrapped into [0, 360), so -30 becomes 330 and lands in sector 5.
    if (hp < 0.0f) hp += 360.0f;
    const float hh = hp / 60.0f;
    float hm = std::fmod(hh, 2.0f);
    if (hm < 0.0f) hm += 2.0f;
    const float x = c * (1.0f - std::fabs(hm - 1.0f));
    const auto sector = static_cast<unsigned>(hh);
    float r = 0, g = 0, b = 0;
    switch (sector) {
        case 0: r = c, g = x, b = 0; break;
        case 1: r = x, g = c, b = 0; break;
        case 2: r = 0, g = c, b = x; break;
        case 3: r = 0, g = x, b = c; break;
        case 4: r = x, g = 0, b = c; break;
        // The default also takes sector 6, reached when a tiny negative hue rounds to 360 after
        // wrapping; x is 0 there, giving the same colour as hue 0.
        default: r = c, g = 0, b = x; break;
    }
    const float m = l - c / 2.0f;
    auto channel = [m](float v) {
        const float scaled = std::round((m + v) * 255.0f);  // half away from zero
        // Rounding to a byte and dividing back makes each channel an exact n/255 value; the clamp
        // covers saturation or lightness outside [0, 1].
        return static_cast<float>(static_cast<std::uint8_t>(std::clamp(scaled, 0.0f, 255.0f))) / 255.0f;
    };
    return {channel(r), channel(g), channel(b), 1.0f};
}

std::pair<vorn_ui::Color, vorn_ui::Color> seed_gradient(std::string_view seed) {
    // Worked through: hue 0 with saturation 0.55 and lightness 0.42 gives chroma 0.462 and m
    // 0.189, so red is 166 and green and blue are 48. The second colour sits 36 degrees further
    // round and is less saturated and darker.
    const std::uint32_t hue = fnv1a32(seed) % 360u;
    return {hsl_to_rgb(static_cast<float>(hue), 0.55f, 0.42f),
            hsl_to_rgb(static_cast<float>((hue + 36u) % 360u), 0.50f, 0.28f)};
}

std::string initials(std::string_view name) {
    std::string out;
    int words = 0;
    bool in_word = false;
    std::int32_t i = 0;
    const auto length = static_cast<std::int32_t>(name.size());
    while (i < length && words < 2) {
        const std::int32_t start = i;
        UChar32 cp = 0;
        U8_NEXT(reinterpret_cast<const std::uint8_t*>(name.data()), i, length, cp);
        // A broken sequence gives a negative code point, which is not a space and so starts a
        // word.
        const bool space = cp >= 0 && u_isUWhiteSpace(cp);
        if (space) {
            in_word = false;
            continue;
        }
        if (in_word) continue;
        in_word = true;
        ++words;
        if (cp >= 'a' && cp <= 'z') {
            out.push_back(static_cast<char>(cp - 'a' + 'A'));
        } else if (cp < 0) {
            out += "\xEF\xBF\xBD";  // a broken byte sequence shows as the replacement character
        } else {
            // Other code points keep their original bytes, so a multibyte first letter is copied
            // whole; "ada lovelace" gives "AL" and all-space text gives "?".
            out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
        }
    }
    return out.empty() ? std::string("?") : out;
}

double linearize_channel(std::uint8_t channel) {
    const double v = channel / 255.0;
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

double relative_luminance(const vorn_ui::Color& color) {
    const vorn_ui::color_compat::ColorCompat c(color);
    return 0.2126 * linearize_channel(c.r()) + 0.7152 * linearize_channel(c.g()) +
           0.0722 * linearize_channel(c.b());
}

double contrast_ratio(const vorn_ui::Color& a, const vorn_ui::Color& b) {
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    // The lighter luminance plus 0.05 is divided by the darker plus 0.05, so the ratio is at least
    // 1 and the argument order does not matter.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

vorn_ui::Color contrast_text_color(const vorn_ui::Color& background) {
    const vorn_ui::Color white = vorn_ui::Color::white();
    const vorn_ui::Color black = vorn_ui::Color::black();
    return contrast_ratio(white, background) >= contrast_ratio(black, background) ? white : black;
}

ColorPair with_contrast_text(const vorn_ui::Color& background) {
    return {background, contrast_text_color(background)};
}

}  // namespace sarn
