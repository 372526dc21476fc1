// What the pages show of a count the source did not give, beside a count of
// 0 that it did give: a video's length (the cards' and rows' time badge, the
// action search's rows), a playlist's video count (its card and its page)
// and a video's like count (the watch page's like button). An unknown is
// left out; a true 0 is shown as any other count; and both come back as
// they were after a restart of the live app, from the kept records.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "live_on_disk.h"
#include "page_test_support.h"
#include "root_harness.h"
#include "sarn/app/screens/blocks.h"
#include "sarn/app/screens/browse_pages.h"
#include "sarn/app/screens/shell.h"
#include "sarn/app/screens/watch_page.h"
#include "sarn/app/widgets/thumbnail.h"
#include "test_dir.h"
#include "vorn_ui/local_state.h"
#include "vorn_ui/widget/video_player.h"

namespace sarn::screens::test {
namespace {

using widgets::Thumbnail;
using Count = std::optional<std::uint64_t>;
using Texts = std::vector<std::string>;

// The video every case shows, in a library whose action search finds it.
Library library_with(const std::function<void(Video&)>& set) {
    Library library;
    Video video = video_record("v1", "c1");
    set(video);
    library.videos.push_back(std::move(video));
    library.route = Route::watch("v1");
    library.palette_open = true;
    library.palette_query = "Title v1";
    return library;
}

std::optional<std::uint32_t> seconds(Count count) {
    if (!count) return std::nullopt;
    return static_cast<std::uint32_t>(*count);
}

// The time badge of each thumbnail of a page, in tree order.
Texts badges_of(const Widget& page) {
    Texts out;
    for (const Thumbnail* thumbnail : all_of<Thumbnail>(page)) {
        if (auto badge = thumbnail->badge_text()) out.push_back(*badge);
    }
    return out;
}

// The texts of a page that hold the word.
Texts texts_with(const Widget& page, std::string_view word) {
    Texts out;
    for (const std::string& text : texts_of(page)) {
        if (text.find(word) != std::string::npos) out.push_back(text);
    }
    return out;
}

Texts video_card_badges(Count duration) {
    const Library library = library_with([&](Video& v) { v.duration = seconds(duration); });
    Built built(library, [](const PageContext& cx) {
        return scroll_page(Flex::column()
                               .child(video_card(cx.library, cx.theme(), cx.intents, cx.images, cx.library.videos[0]))
                               .child(video_row(cx.library, cx.theme(), cx.intents, cx.images, cx.library.videos[0])));
    });
    return badges_of(built.page());
}

Texts palette_line(Count duration) {
    const Library library = library_with([&](Video& v) { v.duration = seconds(duration); });
    const vorn_ui::local_state::TextState palette_text;
    Built built(library, [&](const PageContext& cx) { return scroll_page(*action_palette(cx, palette_text)); });
    return texts_with(built.page(), "Channel c1");
}

// A library of one playlist "PL1" by "Curator" with the count.
Library library_with_playlist(Count count) {
    Library library;
    library.playlists.push_back(playlist_record("PL1", {}, 0));
    library.playlists[0].video_count = count;
    return library;
}

Texts playlist_card_counts(Count count) {
    Built built(library_with_playlist(count), [](const PageContext& cx) {
        return scroll_page(playlist_card(cx.theme(), cx.intents, cx.images, cx.library.playlists[0]));
    });
    return texts_with(built.page(), "video");
}

Texts playlist_page_line(Count count) {
    Built built(library_with_playlist(count), [](const PageContext& cx) { return playlist_page(cx, "PL1"); });
    return texts_with(built.page(), "Curator");
}

Texts like_button(Count likes, bool liked) {
    Library library = library_with([&](Video& v) { v.likes = likes; });
    if (liked) library.likes = {"v1"};
    auto player = std::make_shared<vorn_ui::widget::video_player::VideoPlayer>();
    Built built(library, [&](const PageContext& cx) { return watch_page(cx, "v1", player, 1000, 800); });
    const Widget* button = find_id(built.page(), "like_btn");
    if (button == nullptr) return {"no like button"};
    return texts_of(*button);
}

TEST(SaidWhereActed, AnUnknownCountIsLeftOutAndATrueZeroIsShown) {
    struct Field {
        std::string name;
        std::function<Texts(Count)> shown;
        Texts unknown, zero, some;  // shown for no count, a count of 0 and one of 1234
    };
    const Field fields[] = {
        {"a video's length on its card and its row", video_card_badges, {}, {"0:00", "0:00"}, {"20:34", "20:34"}},
        {"a video's length in the action search", palette_line, {"Channel c1"}, {"Channel c1 · 0:00"},
         {"Channel c1 · 20:34"}},
        // The badge on the cover, then the line under the title.
        {"a playlist's count on its card", playlist_card_counts, {}, {"0 videos", "0 videos"},
         {"1.2K videos", "1.2K videos"}},
        {"a playlist's count on its page", playlist_page_line, {"Curator"}, {"Curator  •  0 videos"},
         {"Curator  •  1.2K videos"}},
        {"a video's likes on its watch page", [](Count c) { return like_button(c, false); }, {"Like"}, {"0"},
         {"1.2K"}},
        // The user's own like adds one to a known count, never makes one up.
        {"a liked video's likes on its watch page", [](Count c) { return like_button(c, true); }, {"Like"}, {"1"},
         {"1.2K"}},
    };
    for (const Field& field : fields) {
        EXPECT_EQ(field.shown(std::nullopt), field.unknown) << field.name << ", unknown";
        EXPECT_EQ(field.shown(0), field.zero) << field.name << ", 0";
        EXPECT_EQ(field.shown(1234), field.some) << field.name << ", 1234";
    }
}

// A playlist card without a count has no badge over its cover at all, not an
// empty one.
TEST(SaidWhereActed, APlaylistCoverWithoutACountHasNoBadge) {
    for (const Count count : {Count{}, Count{0}}) {
        Built built(library_with_playlist(count), [](const PageContext& cx) {
            return scroll_page(playlist_card(cx.theme(), cx.intents, cx.images, cx.library.playlists[0]));
        });
        const Flex& card = flex_id(built.page(), "playlist_card_PL1");
        const auto& cover = dynamic_cast<const Flex&>(*card.children()[0]);
        EXPECT_EQ(cover.children().size(), count ? 2u : 1u) << (count ? "count 0" : "unknown");
    }
}

// The like button of the page the root shows.
Texts root_like_button(SarnApp& app) {
    const Widget* button = find_id(*app.page_tree(), "like_btn");
    if (button == nullptr) return {"no like button"};
    return texts_of(*button);
}

TEST(SaidWhereActed, AnUnknownCountComesBackUnknownAfterARestart) {
    vorn_test::TempDir data;
    sarn::test::LiveOnDisk live(data.path());
    std::vector<std::uint8_t> saved_document;
    {
        sarn::test::RootHarness h(live.app());
        h.frame();
        h.apply_shared(action::SetVideoLiked{"v_unknown", true});
        h.apply_shared(action::SetQueueMembership{"v_zero", true});
        h.frame();
        Video unknown = video_record("v_unknown", "UCa");
        unknown.duration.reset();
        Video zero = video_record("v_zero", "UCa");
        zero.duration = 0;
        zero.likes = 0;
        sarn::test::take(h, FetchResult{FetchResult::HomeFeed{{unknown, zero}}});
        h.app().finish_record_writes();
        saved_document = h.document().save();
    }

    // Started again, offline: the records are the kept ones.
    sarn::test::RootHarness h(live.app());
    auto document = automerge::Document::load(saved_document);
    ASSERT_TRUE(document.has_value());
    h.document() = std::move(*document);
    h.frame();
    const Video* unknown = h.app().library().find_video("v_unknown");
    const Video* zero = h.app().library().find_video("v_zero");
    ASSERT_TRUE(unknown != nullptr && zero != nullptr);
    EXPECT_EQ(unknown->duration, std::nullopt);
    EXPECT_EQ(unknown->likes, std::nullopt);
    EXPECT_EQ(zero->duration, 0u);
    EXPECT_EQ(zero->likes, 0u);
    sarn::test::go(h, Route::watch("v_unknown"));
    EXPECT_EQ(root_like_button(h.app()), Texts{"Like"});  // liked, and still no count of 1
    sarn::test::go(h, Route::watch("v_zero"));
    EXPECT_EQ(root_like_button(h.app()), Texts{"0"});
}

}  // namespace
}  // namespace sarn::screens::test
