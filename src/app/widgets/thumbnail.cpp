/*
 * Builds and paints the thumbnail leaf. The rvalue-qualified with_ setters configure a temporary
 * and move it out, so a chain like Thumbnail(seed, d).with_live(true).with_progress(0.5f) ends
 * with one finished value. sync hands the store, the URL and the held image to fetch_image, while
 * wants_sync stays true as long as awaits_image says the picture is still due. build_layout sizes
 * the box. draw paints in a fixed order, each step over the last: the picture or the seeded
 * placeholder, then the badge, then the progress strip, then the outline.
 */
#include "sarn/app/widgets/thumbnail.h"

#include <algorithm>

#include "layout_access.h"
#include "sarn/app/format.h"
#include "vorn_ui/format.h"
#include "vorn_ui/painters.h"

namespace sarn::widgets {

namespace layout = vorn_ui::layout;
using vorn_ui::Color;
using vorn_ui::FillRule;

namespace {

// Background of the "LIVE" badge. kProgressRed fills the watched part of the progress strip.
constexpr Color kLiveRed = Color::rgba8(204, 0, 0);
constexpr Color kProgressRed = Color::rgba8(255, 0, 51);

}  // namespace

Thumbnail::Thumbnail(std::string seed, std::optional<std::uint32_t> duration_secs)
    : m_seed(std::move(seed)), m_duration(duration_secs) {}

// Moves *this into the result, so the object the chain was called on is left moved-from and only
// the returned value should be kept.
Thumbnail Thumbnail::with_image(ImageStoreHandle store, std::string image_url) && {
    m_store = std::move(store);
    m_image_url = std::move(image_url);
    return std::move(*this);
}

Thumbnail Thumbnail::with_height(float height) && {
    m_height = height;
    return std::move(*this);
}

Thumbnail Thumbnail::with_aspect_ratio(float ratio) && {
    m_aspect_ratio = ratio;
    return std::move(*this);
}

Thumbnail Thumbnail::with_live(bool live) && {
    m_live = live;
    return std::move(*this);
}

Thumbnail Thumbnail::with_progress(std::optional<float> progress) && {
    m_progress = progress;
    return std::move(*this);
}

// Live wins over a known duration: a live thumbnail with duration 90 still reads "LIVE". Otherwise
// the duration's text comes from vorn_ui::format::timecode.
std::optional<std::string> Thumbnail::badge_text() const {
    if (m_live) return std::string("LIVE");
    if (!m_duration) return std::nullopt;
    return vorn_ui::format::timecode(*m_duration);
}

void Thumbnail::sync(vorn_ui::widget::RuntimeState& state) {
    (void)state;
    // The runtime state is not needed. Once the picture arrives in m_image, draw switches from the
    // placeholder to it.
    fetch_image(m_store, m_image_url, m_image);
}

vorn_ui::widget::NodeId Thumbnail::build_layout(vorn_ui::widget::LayoutContext& cx) {
    // Without a ratio the box is full width and m_height tall, 169 by default. With a ratio the
    // height is left auto, so the layout derives it from the width: ratio 16/9 on a 320 wide box
    // gives 180.
    if (!m_aspect_ratio) return build_leaf(cx, layout::Dimension::percent(1.0f), layout::Dimension::length(m_height));
    layout::Style style = detail::leaf_style(layout::Dimension::percent(1.0f), layout::Dimension::auto_());
    style.aspect_ratio = m_aspect_ratio;
    return detail::new_leaf(cx, style, *this);
}

void Thumbnail::draw(vorn_ui::Scene& scene, const vorn_ui::Affine& transform, vorn_ui::widget::DrawContext& cx) {
    const vorn_ui::Rect& b = m_bounds;
    const double width = b.width();
    // Written as a negated comparison so that a NaN width also draws nothing, like a zero or
    // negative one.
    if (!(width > 0.0)) return;
    // Half the shorter side, capped at 12: a 300 by 169 box gets 12, and a 20 by 10 box gets 5, so
    // small boxes become pills rather than overlapping arcs.
    const double radius = std::min(std::min(width, b.height()) / 2.0, 12.0);
    const vorn_ui::RoundedRect shape{b, radius};

    if (m_image) {
        vorn_ui::paint_image_cover(scene, transform, b, 12.0, *m_image);
    } else {
        // The same seed always yields the same pair of colours, spread diagonally from the top
        // left corner to the bottom right.
        const auto [start, end] = seed_gradient(m_seed);
        scene.fill(FillRule::NonZero, transform,
                   vorn_ui::LinearGradient{{b.x0, b.y0}, {b.x1, b.y1}, {{0.0f, start}, {1.0f, end}}}, shape);
        // The clip layer takes the rounded shape, so the decorative circles that reach past the
        // edges are cut at the corners. The pop_layer below must match this push.
        scene.push_layer(vorn_ui::BlendMode::Normal, 1.0f, transform, shape);
        scene.fill(FillRule::NonZero, transform, Color::rgba8(255, 255, 255, 18), vorn_ui::Circle{{b.x1 - 30, b.y0 + 26}, 40});
        scene.fill(FillRule::NonZero, transform, Color::rgba8(0, 0, 0, 24), vorn_ui::Circle{{b.x0 + 24, b.y1 - 18}, 52});
        const vorn_ui::Point c = b.center();
        // Disc radius for the play button. The triangle spans from c.x - 5.5 to c.x + 11 and from
        // c.y - 11 to c.y + 11, which keeps it inside the 22 radius disc.
        constexpr double R = 22.0;
        scene.fill(FillRule::NonZero, transform, Color::rgba8(0, 0, 0, 110), vorn_ui::Circle{c, R});
        vorn_ui::Path play;
        play.move_to({c.x - R / 4, c.y - R / 2}).line_to({c.x - R / 4, c.y + R / 2}).line_to({c.x + R / 2, c.y}).close();
        scene.fill(FillRule::NonZero, transform, Color::white(), play);
        scene.pop_layer();
    }

    if (auto badge = badge_text()) {
        // Anchored 8 in from the right edge and 26 up from the bottom, right-aligned. At font size
        // 11 the badge is 17 high, so it ends 9 above the bottom and clears the 4 high strip.
        const Color background = m_live ? kLiveRed : Color::rgba8(0, 0, 0, 200);
        draw_badge_text(scene, transform, cx.text, *badge, background, Color::white(), {b.x1 - 8, b.y1 - 26}, 11.0f,
                        true);
    }

    if (m_progress) {
        // A 4 high pale track along the whole bottom, then the watched part over it from the left:
        // progress 0.25 on a 320 wide box ends at x0 + 80.
        scene.fill(FillRule::NonZero, transform, Color::rgba8(255, 255, 255, 60), vorn_ui::Rect{b.x0, b.y1 - 4, b.x1, b.y1});
        const double watched = b.x0 + static_cast<double>(*m_progress) * width;
        scene.fill(FillRule::NonZero, transform, kProgressRed, vorn_ui::Rect{b.x0, b.y1 - 4, watched, b.y1});
    }

    // Drawn last so the faint white edge sits over the picture, the badge and the strip alike.
    vorn_ui::Stroke outline = vorn_ui::Stroke::with_width(1.0);
    outline.join = vorn_ui::LineJoin::Round;
    outline.cap = vorn_ui::LineCap::Round;
    outline.miter_limit = 4.0;
    scene.stroke(outline, transform, Color::rgba8(255, 255, 255, 20), shape);
}

void draw_badge_text(vorn_ui::Scene& scene, const vorn_ui::Affine& transform, vorn_ui::TextRenderer& text,
                     std::string_view content, Color background, Color text_color, vorn_ui::Point anchor,
                     float font_size, bool right_aligned) {
    // The width comes from the measured text: text 30 wide gives a badge 42 wide. Right-aligned at
    // anchor x 312, it spans 270 to 312 and the text starts at 276.
    const double w = text.measure(content, font_size).width;
    const double badge_width = w + 12.0;
    const double left = right_aligned ? anchor.x - badge_width : anchor.x;
    const vorn_ui::Rect badge{left, anchor.y, left + badge_width, anchor.y + font_size + 6.0};
    scene.fill(FillRule::NonZero, transform, background, vorn_ui::RoundedRect{badge, 4.0});
    text.draw_text(scene, transform, content, font_size, text_color, {left + 6.0, anchor.y + 3.0});
}

}  // namespace sarn::widgets
