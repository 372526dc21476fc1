// The parsers on small hand-written answers: the older renderer layouts, the
// newer view-model layouts side by side, and the mapping rules.
#include <gtest/gtest.h>

#include "recorded_answers.h"
#include "sarn/innertube/parse.h"

namespace sarn::innertube {
namespace {

// A fixture that cannot be read fails the current test through EXPECT, and an empty body is still
// handed back so the caller's parse runs.
std::string fixture(const std::string& name) {
    auto body = testing::read_file(std::filesystem::path(VORN_SOURCE_DIR) / "tests/innertube/fixtures" / name);
    EXPECT_TRUE(body.has_value()) << name;
    return body.value_or("");
}

// One answer mixes renderer and view-model items. The indices below expect each kind's list in the
// answer's order, with the old-layout item first.
TEST(SearchLayouts, SortsMixedItemsOfBothLayoutsInOrder) {
    auto page = parse_search(fixture("search-mixed.json"));
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(page->videos.size(), 3u);  // shorts and the item without id are left out
    ASSERT_EQ(page->channels.size(), 1u);
    ASSERT_EQ(page->playlists.size(), 2u);

    const Video& old = page->videos[0];
    EXPECT_EQ(old.id, "vidOld00001");
    EXPECT_EQ(old.title, "Old layout");
    EXPECT_EQ(old.channel_id, "UCold0000000000000000001");
    EXPECT_EQ(old.channel_name, "Old Owner");
    EXPECT_EQ(old.channel_avatar_url, "https://yt3.example/large");
    EXPECT_EQ(old.views, 1234567u);
    // 3723 seconds is 1*3600 + 2*60 + 3, an hour-long length in seconds.
    EXPECT_EQ(old.duration, 3723u);
    EXPECT_EQ(old.published, "3 days ago");
    EXPECT_EQ(old.description, "A snippet");

    const Video& fresh = page->videos[1];
    EXPECT_EQ(fresh.id, "vidNew00001");
    EXPECT_EQ(fresh.title, "New layout");
    EXPECT_EQ(fresh.channel_id, "UCnew0000000000000000001");
    EXPECT_EQ(fresh.channel_name, "New Owner");
    EXPECT_EQ(fresh.channel_avatar_url, "https://yt3.example/new");
    EXPECT_EQ(fresh.views, 2500000u);
    // 754 is 12*60 + 34.
    EXPECT_EQ(fresh.duration, 754u);
    EXPECT_EQ(fresh.published, "1 year ago");

    // A video item without a channel.
    const Video& orphan = page->videos[2];
    // An item without a channel is kept, with the name "Unknown" and an empty id, seed and avatar.
    EXPECT_EQ(orphan.channel_name, "Unknown");
    EXPECT_EQ(orphan.channel_id, "");
    EXPECT_EQ(orphan.channel_seed, "");
    EXPECT_EQ(orphan.channel_avatar_url, "");
    EXPECT_TRUE(orphan.live);
    EXPECT_EQ(orphan.views, 1024u);

    const Channel& channel = page->channels[0];
    EXPECT_EQ(channel.id, "UCchan000000000000000001");
    EXPECT_EQ(channel.name, "Older Channel");
    EXPECT_EQ(channel.handle, "@olderchannel");
    // The subscriber count is expected as a plain number, 1.2 million as 1200000.
    EXPECT_EQ(channel.subscribers, 1200000u);
    EXPECT_TRUE(channel.verified);
    EXPECT_EQ(channel.description, "About us");
    EXPECT_EQ(channel.avatar_url, "https://yt3.example/a176");

    const Playlist& older = page->playlists[0];
    EXPECT_EQ(older.id, "PLolder0000000000000001");
    EXPECT_EQ(older.title, "Older Playlist");
    EXPECT_EQ(older.channel_id, "UClist000000000000000001");
    EXPECT_EQ(older.channel_name, "List Maker");
    EXPECT_EQ(older.thumbnail_url, "https://i.example/pl-big");
    EXPECT_EQ(older.video_count, 42u);

    const Playlist& newer = page->playlists[1];
    EXPECT_EQ(newer.id, "PLnew00000000000000001");
    // A view-model playlist without an owner gets the same fallback as the orphan video: an empty
    // id and "Unknown".
    EXPECT_EQ(newer.channel_id, "");
    EXPECT_EQ(newer.channel_name, "Unknown");
    EXPECT_EQ(newer.video_count, 7u);
    EXPECT_EQ(newer.thumbnail_url, "https://i.example/new-pl");
}

// A live stream in a search answer counts its viewers: "1,071 watching", with
// or without a LIVE badge, in either layout.
TEST(Display, SearchItemCountingWatchersIsALiveVideo) {
    // Three items: a live one in each layout, neither with a LIVE badge, and an ordinary upload
    // whose view text shows the same number.
    const std::string answer = R"({"contents":{"twoColumnSearchResultsRenderer":{"primaryContents":{
      "sectionListRenderer":{"contents":[{"itemSectionRenderer":{"contents":[
        {"videoRenderer":{"videoId":"liveOld0001","title":{"simpleText":"Old live"},
          "viewCountText":{"simpleText":"1,071 watching"}}},
        {"lockupViewModel":{"contentId":"liveNew0001","contentType":"LOCKUP_CONTENT_TYPE_VIDEO",
          "metadata":{"lockupMetadataViewModel":{"title":{"content":"New live"},
            "metadata":{"contentMetadataViewModel":{"metadataRows":[
              {"metadataParts":[{"text":{"content":"1,071 watching"}}]}]}}}}}},
        {"videoRenderer":{"videoId":"upload00001","title":{"simpleText":"Upload"},
          "viewCountText":{"simpleText":"1,071 views"},"publishedTimeText":{"simpleText":"2 days ago"}}}
      ]}}]}}}}})";
    auto page = parse_search(answer);
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(page->videos.size(), 3u);
    // Only the first two are live. The count is expected to be 1071 in all three, with the
    // thousands comma dropped whether the text says watching or views.
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_TRUE(page->videos[i].live) << page->videos[i].id;
        EXPECT_EQ(page->videos[i].views, 1071u) << page->videos[i].id;
    }
    // The text "views" marks an ordinary upload, so it is not live, even though its number matches
    // the live ones.
    EXPECT_FALSE(page->videos[2].live);
    EXPECT_EQ(page->videos[2].views, 1071u);
}

TEST(WatchLayouts, OlderRenderersAndNestedRelated) {
    auto page = parse_watch(fixture("watch-renderer.json"));
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->video.id, "watchOld001");
    EXPECT_EQ(page->video.title, "An older watch page");
    EXPECT_EQ(page->video.views, 9876u);
    EXPECT_EQ(page->video.likes, 321u);
    EXPECT_EQ(page->video.published, "Mar 7, 2021");
    EXPECT_EQ(page->video.channel_id, "UCup0000000000000000001");
    EXPECT_EQ(page->video.channel_name, "Uploader");
    EXPECT_EQ(page->video.description, "Line one\nhttps://example.org/");
    EXPECT_EQ(page->comments_token, "comments-token");
    ASSERT_EQ(page->related.size(), 2u);  // the mix playlist is no video
    EXPECT_EQ(page->related[0].id, "related0001");
    EXPECT_EQ(page->related[0].duration, 42u);
    EXPECT_EQ(page->related[0].views, 15u);
    EXPECT_EQ(page->related[1].id, "related0002");
    EXPECT_TRUE(page->related[1].live);
    // A live related item has no length, so its duration is nullopt rather than 0.
    EXPECT_EQ(page->related[1].duration, std::nullopt);
}

// A video of two collaborating channels: its owner block has no plain title,
// only the owner line and the dialog listing both channels. The first listed
// channel stands for the video's channel.
TEST(WatchLayouts, CollaboratorsGiveTheFirstChannelUnderTheOwnerLine) {
    auto page = parse_watch(fixture("watch-collaborators.json"));
    ASSERT_TRUE(page.has_value()) << page.error();
    const Video& v = page->video;
    EXPECT_EQ(v.id, "watchCollab1");
    // The name is the owner line as shown, while id, seed and avatar all come from the first
    // listed channel.
    EXPECT_EQ(v.channel_name, "Ada Makes and Bo Builds");
    EXPECT_EQ(v.channel_id, "UCada000000000000000001");
    EXPECT_EQ(v.channel_seed, "UCada000000000000000001");
    EXPECT_EQ(v.channel_avatar_url, "https://yt3.example/ada176");
    EXPECT_EQ(v.views, 2048u);
    EXPECT_EQ(v.description, "Both of us");
}

TEST(CommentLayouts, CommentRendererLayout) {
    auto comments = parse_comments(fixture("comments-renderer.json"));
    ASSERT_TRUE(comments.has_value()) << comments.error();
    ASSERT_EQ(comments->size(), 3u);
    const Comment& first = (*comments)[0];
    EXPECT_EQ(first.author, "ada lovelace");
    // "AL" is made from the first letters of the author's two words, in capitals.
    EXPECT_EQ(first.initials, "AL");
    EXPECT_EQ(first.text, "First line\nlink text");
    EXPECT_EQ(first.time_ago, "2 days ago");
    EXPECT_EQ(first.likes, 1200u);
    EXPECT_EQ(first.replies, 5u);
    EXPECT_TRUE(first.pinned);
    EXPECT_TRUE(first.hearted);
    EXPECT_EQ((*comments)[1].initials, "?");  // an author of only blanks
    // A comment without an author reads "Unknown".
    EXPECT_EQ((*comments)[2].author, "Unknown");
    EXPECT_EQ((*comments)[2].likes, 7u);
    EXPECT_FALSE((*comments)[2].pinned);
}

TEST(ChannelLayouts, OlderHeaderWithGridUploads) {
    auto page = parse_channel(fixture("channel-c4.json"));
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->channel.id, "UCc4header0000000000001");
    EXPECT_EQ(page->channel.name, "Header Channel");
    EXPECT_EQ(page->channel.handle, "UCc4header0000000000001");  // no handle: the id
    EXPECT_EQ(page->channel.subscribers, 987000u);
    EXPECT_TRUE(page->channel.verified);
    EXPECT_EQ(page->channel.avatar_url, "https://yt3.example/c4-176");
    ASSERT_EQ(page->uploads.size(), 2u);
    // An upload without a channel of its own takes the page's channel.
    EXPECT_EQ(page->uploads[0].channel_id, "UCc4header0000000000001");
    EXPECT_EQ(page->uploads[0].channel_name, "Header Channel");
    EXPECT_EQ(page->uploads[0].views, 0u);  // "No views"
    EXPECT_EQ(page->uploads[0].duration, 300u);
    EXPECT_EQ(page->uploads[1].channel_id, "UCguest00000000000000001");
    EXPECT_EQ(page->uploads[1].channel_name, "Guest");
}

TEST(PlaylistLayouts, OlderHeaderWithoutThumbnailsTakesTheFirstVideos) {
    auto page = parse_playlist(fixture("playlist-header.json"), "");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->playlist.id, "PLheader00000000000001");
    EXPECT_EQ(page->playlist.title, "Header Playlist");
    EXPECT_EQ(page->playlist.video_count, 1203u);
    EXPECT_EQ(page->playlist.channel_name, "Curator");
    // Without thumbnails of its own, the playlist takes the first video's image, in the form
    // video_thumbnail_url builds.
    EXPECT_EQ(page->playlist.thumbnail_url, "https://i.ytimg.com/vi/plvideo0001/hqdefault.jpg");
    // video_ids keeps the items' order.
    EXPECT_EQ(page->playlist.video_ids, (std::vector<std::string>{"plvideo0001", "plvideo0002"}));
    EXPECT_EQ(page->videos[0].duration, 61u);
    EXPECT_EQ(page->videos[0].views, 12u);
    EXPECT_EQ(page->videos[0].published, "5 days ago");
    // The items carry no byline: they are the playlist owner's.
    for (const Video& video : page->videos) {
        EXPECT_EQ(video.channel_name, "Curator") << video.id;
        EXPECT_EQ(video.channel_id, "UCcurator000000000000001") << video.id;
        EXPECT_EQ(video.channel_seed, "UCcurator000000000000001") << video.id;
    }
}

// A course playlist: lessons without a byline get the owner's channel and
// avatar; a lesson that names its own channel keeps it.
TEST(PlaylistLayouts, ItemsWithoutBylineBelongToThePlaylistOwner) {
    // Called with the "VL"-prefixed browse id; the expected playlist id is the same without that
    // prefix.
    auto page = parse_playlist(fixture("playlist-course.json"), "VLPLcourse0000000000000001");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->playlist.id, "PLcourse0000000000000001");
    EXPECT_EQ(page->playlist.channel_id, "UCwool0000000000000000001");
    EXPECT_EQ(page->playlist.channel_name, "Wool School");
    EXPECT_EQ(page->playlist.video_count, 3u);
    ASSERT_EQ(page->videos.size(), 3u);
    struct Row {
        const char* id;
        const char* channel_id;
        const char* channel_name;
        const char* avatar;
    };
    // Lesson 2 names its own channel but gives no avatar, so its avatar stays empty instead of
    // taking the owner's.
    static const Row kRows[] = {
        {"lesson00001", "UCwool0000000000000000001", "Wool School", "https://yt3.example/wool48"},
        {"lesson00002", "UCguest000000000000000001", "Guest Knitter", ""},
        {"lesson00003", "UCwool0000000000000000001", "Wool School", "https://yt3.example/wool48"},
    };
    for (std::size_t i = 0; i < std::size(kRows); ++i) {
        const Video& video = page->videos[i];
        // Labels any failure in this pass with the lesson's id.
        SCOPED_TRACE(kRows[i].id);
        EXPECT_EQ(video.id, kRows[i].id);
        EXPECT_EQ(video.channel_id, kRows[i].channel_id);
        EXPECT_EQ(video.channel_seed, kRows[i].channel_id);
        EXPECT_EQ(video.channel_name, kRows[i].channel_name);
        EXPECT_EQ(video.channel_avatar_url, kRows[i].avatar);
    }
}

TEST(ResolveLayouts, HandleAddressToChannelId) {
    // Only a browse endpoint to a channel resolves: a URL endpoint and a browse id with the
    // playlist's VL prefix both give an error.
    auto id = parse_resolved_channel(fixture("resolve-handle.json"));
    ASSERT_TRUE(id.has_value()) << id.error();
    EXPECT_EQ(*id, "UCresolved00000000000001");
    EXPECT_FALSE(parse_resolved_channel(R"({"endpoint":{"urlEndpoint":{"url":"https://example.org"}}})").has_value());
    EXPECT_FALSE(parse_resolved_channel(R"({"endpoint":{"browseEndpoint":{"browseId":"VLPL123"}}})").has_value());
}

// The winner is the largest width*height. 10*10 and 20*5 are both 100, so the later "b" wins;
// 30*30 = 900 beats 100. "//" gets https: in front. A missing size and -5*3 both count as 0, so
// the later "b" wins that tie. An empty list and a non-list give "".
TEST(Thumbnails, LargestAreaWinsLaterOnTiesAndSchemeIsAdded) {
    struct Case {
        const char* json;
        const char* best;
    };
    static const Case kCases[] = {
        {R"([])", ""},
        {R"([{"url":"a","width":10,"height":10},{"url":"b","width":20,"height":5}])", "b"},   // tie: later
        {R"([{"url":"a","width":30,"height":30},{"url":"b","width":20,"height":5}])", "a"},
        {R"([{"url":"//host/x","width":9,"height":9}])", "https://host/x"},
        {R"([{"url":"a"},{"url":"b","width":-5,"height":3}])", "b"},  // unknown sizes count 0
        {R"({"url":"not a list"})", ""},
    };
    for (const auto& c : kCases) EXPECT_EQ(best_thumbnail_url_of(c.json), c.best) << c.json;
    // An empty id gives an empty URL, and &, # and / are percent-encoded as %26, %23 and %2F.
    EXPECT_EQ(video_thumbnail_url("abc"), "https://i.ytimg.com/vi/abc/hqdefault.jpg");
    EXPECT_EQ(video_thumbnail_url(""), "");
    EXPECT_EQ(video_thumbnail_url("a&b#c/d"), "https://i.ytimg.com/vi/a%26b%23c%2Fd/hqdefault.jpg");
}

// The counts an answer gives as text, a count of none included, beside
// items that give none: a playlist's video count and a video's length.
TEST(SaidWhereActed, ASearchAnswerTellsAMissingCountFromNone) {
    // Each playlist item gives its count in a different way: a number field, text runs ("5,000"
    // and " videos"), "No videos", a badge, or nothing at all. Each video item either has a length
    // text or has none.
    const std::string body = R"({"contents":{"twoColumnSearchResultsRenderer":{"primaryContents":{"sectionListRenderer":{"contents":[
      {"itemSectionRenderer":{"contents":[
        {"playlistRenderer":{"playlistId":"PLcount","videoCount":"5000"}},
        {"playlistRenderer":{"playlistId":"PLtext","videoCountText":{"runs":[{"text":"5,000"},{"text":" videos"}]}}},
        {"playlistRenderer":{"playlistId":"PLnone","videoCountText":{"simpleText":"No videos"}}},
        {"playlistRenderer":{"playlistId":"PLsilent"}},
        {"lockupViewModel":{"contentId":"PLbadge","contentType":"LOCKUP_CONTENT_TYPE_PLAYLIST","contentImage":{
          "collectionThumbnailViewModel":{"primaryThumbnail":{"thumbnailViewModel":{"overlays":[
            {"thumbnailOverlayBadgeViewModel":{"thumbnailBadges":[{"thumbnailBadgeViewModel":{"text":"5,000 videos"}}]}}]}}}}}},
        {"lockupViewModel":{"contentId":"PLempty","contentType":"LOCKUP_CONTENT_TYPE_PLAYLIST","contentImage":{
          "collectionThumbnailViewModel":{"primaryThumbnail":{"thumbnailViewModel":{"overlays":[
            {"thumbnailOverlayBadgeViewModel":{"thumbnailBadges":[{"thumbnailBadgeViewModel":{"text":"No videos"}}]}}]}}}}}},
        {"lockupViewModel":{"contentId":"PLmix","contentType":"LOCKUP_CONTENT_TYPE_PLAYLIST","contentImage":{
          "collectionThumbnailViewModel":{"primaryThumbnail":{"thumbnailViewModel":{"overlays":[
            {"thumbnailOverlayBadgeViewModel":{"thumbnailBadges":[{"thumbnailBadgeViewModel":{"text":"Mix"}}]}}]}}}}}},
        {"videoRenderer":{"videoId":"vidLength01","lengthText":{"simpleText":"12:34"}}},
        {"videoRenderer":{"videoId":"vidNoLength"}},
        {"lockupViewModel":{"contentId":"vidLockup01","contentType":"LOCKUP_CONTENT_TYPE_VIDEO","contentImage":{
          "thumbnailViewModel":{"overlays":[{"thumbnailBottomOverlayViewModel":{"badges":[
            {"thumbnailBadgeViewModel":{"text":"0:45"}}]}}]}}}},
        {"lockupViewModel":{"contentId":"vidLockup02","contentType":"LOCKUP_CONTENT_TYPE_VIDEO"}}
      ]}}
    ]}}}}})";
    auto page = parse_search(body);
    ASSERT_TRUE(page.has_value()) << page.error();

    using Count = std::optional<std::uint64_t>;
    // "No videos" must give 0, and an absent count or a "Mix" badge must give nullopt, so the
    // optional tells "none" from "not given".
    const std::pair<const char*, Count> playlists[] = {
        {"PLcount", 5000}, {"PLtext", 5000}, {"PLnone", 0},        {"PLsilent", std::nullopt},
        {"PLbadge", 5000}, {"PLempty", 0},   {"PLmix", std::nullopt},
    };
    // ASSERT, so the indexed loop below never reads past the end of the list.
    ASSERT_EQ(page->playlists.size(), std::size(playlists));
    for (std::size_t i = 0; i < std::size(playlists); ++i) {
        EXPECT_EQ(page->playlists[i].id, playlists[i].first);
        EXPECT_EQ(page->playlists[i].video_count, playlists[i].second) << playlists[i].first;
    }
    // 12:34 is 12*60 + 34 = 754 seconds and 0:45 is 45; an item without a length stays nullopt in
    // either layout.
    const std::pair<const char*, std::optional<std::uint32_t>> videos[] = {
        {"vidLength01", 754}, {"vidNoLength", std::nullopt}, {"vidLockup01", 45}, {"vidLockup02", std::nullopt}};
    ASSERT_EQ(page->videos.size(), std::size(videos));
    for (std::size_t i = 0; i < std::size(videos); ++i) {
        EXPECT_EQ(page->videos[i].id, videos[i].first);
        EXPECT_EQ(page->videos[i].duration, videos[i].second) << videos[i].first;
        EXPECT_EQ(page->videos[i].likes, std::nullopt) << "a list item gives no like count";
    }
}

}  // namespace
}  // namespace sarn::innertube
