// A fresher record never blanks what an earlier one of the same id knew: the
// field rules, and the catalogue's upserts and feed over the kept records.
#include <gtest/gtest.h>

#include <functional>

#include "sarn/model/library.h"

namespace sarn {
namespace {

Video known_video() {
    Video v;
    v.id = "v1";
    v.title = "Known title";
    v.dearrow_title = "Crowd title";
    v.channel_id = "UCa";
    v.channel_name = "Channel A";
    v.channel_seed = "UCa";
    v.channel_avatar_url = "https://a/a.jpg";
    v.views = 5000;
    v.published = "3 days ago";
    v.duration = 312;
    v.description = "About it";
    v.likes = 420;
    v.seed = "v1";
    v.thumbnail_url = "https://t/v1.jpg";
    v.category = "Music";
    v.sponsor = {Segment{SponsorCategory::Intro, 1, 2, 3}};
    v.comments = {Comment{"A", "A", "hi", 1, "now", false, false, 0}};
    return v;
}

TEST(HonestWindow, AFreshVideoTakesOnlyWhatItDoesNotKnowFromTheKnownOne) {
    // Each row: one field of a fresh record, left as a feed leaves it
    // (lacking) or given; the known value must stay only when lacking.
    const struct {
        const char* field;
        std::function<void(Video&)> give;                   // the fresh record knows it
        std::function<bool(const Video&, const Video&)> same;  // merged field equals that record's
    } rows[] = {
        {"title", [](Video& v) { v.title = "New"; }, [](const Video& a, const Video& b) { return a.title == b.title; }},
        {"dearrow_title", [](Video& v) { v.dearrow_title = "New crowd"; },
         [](const Video& a, const Video& b) { return a.dearrow_title == b.dearrow_title; }},
        {"channel_id", [](Video& v) { v.channel_id = "UCb"; },
         [](const Video& a, const Video& b) { return a.channel_id == b.channel_id; }},
        {"channel_name", [](Video& v) { v.channel_name = "B"; },
         [](const Video& a, const Video& b) { return a.channel_name == b.channel_name; }},
        {"channel_avatar_url", [](Video& v) { v.channel_avatar_url = "https://a/b.jpg"; },
         [](const Video& a, const Video& b) { return a.channel_avatar_url == b.channel_avatar_url; }},
        {"views", [](Video& v) { v.views = 9; }, [](const Video& a, const Video& b) { return a.views == b.views; }},
        {"published", [](Video& v) { v.published = "1 hour ago"; },
         [](const Video& a, const Video& b) { return a.published == b.published; }},
        {"duration", [](Video& v) { v.duration = 7; },
         [](const Video& a, const Video& b) { return a.duration == b.duration; }},
        {"description", [](Video& v) { v.description = "New"; },
         [](const Video& a, const Video& b) { return a.description == b.description; }},
        {"likes", [](Video& v) { v.likes = 1; }, [](const Video& a, const Video& b) { return a.likes == b.likes; }},
        {"thumbnail_url", [](Video& v) { v.thumbnail_url = "https://t/new.jpg"; },
         [](const Video& a, const Video& b) { return a.thumbnail_url == b.thumbnail_url; }},
        {"category", [](Video& v) { v.category = "News"; },
         [](const Video& a, const Video& b) { return a.category == b.category; }},
        {"sponsor", [](Video& v) { v.sponsor = {Segment{SponsorCategory::Outro, 5, 6, 1}}; },
         [](const Video& a, const Video& b) { return a.sponsor == b.sponsor; }},
        {"comments", [](Video& v) { v.comments = {Comment{"B", "B", "yo", 0, "", false, false, 0}}; },
         [](const Video& a, const Video& b) { return a.comments == b.comments; }},
    };
    const Video known = known_video();
    for (const auto& row : rows) {
        SCOPED_TRACE(row.field);
        Video lacking;
        lacking.id = "v1";
        Video merged = lacking;
        fill_unknown_fields(merged, known);
        EXPECT_TRUE(row.same(merged, known)) << "a lacking field keeps the known value";

        Video given = lacking;
        row.give(given);
        merged = given;
        fill_unknown_fields(merged, known);
        EXPECT_TRUE(row.same(merged, given)) << "a field the fresh record knows is its own";
    }

    // The flags are the fresh record's, whatever the known one said.
    Video flags = known;
    flags.live = true;
    flags.dearrow_thumb = true;
    Video fresh;
    fresh.id = "v1";
    fill_unknown_fields(fresh, flags);
    EXPECT_FALSE(fresh.live);
    EXPECT_FALSE(fresh.dearrow_thumb);
}

TEST(HonestWindow, AFreshChannelKeepsItsKnownHandleCountAndPictures) {
    Channel known{"UCa", "Channel A", "@alpha", 1200, true, "About", "UCa", "https://a/a.jpg", "https://b/a.jpg"};
    const struct {
        const char* name;
        Channel fresh;
        Channel want;
    } rows[] = {
        {"a stub: name only, handle the id", Channel{"UCa", "Channel A", "UCa", 0, false, "", "UCa", "", ""},
         Channel{"UCa", "Channel A", "@alpha", 1200, false, "About", "UCa", "https://a/a.jpg", "https://b/a.jpg"}},
        {"nothing but the id", Channel{"UCa", "", "", 0, false, "", "", "", ""},
         Channel{"UCa", "Channel A", "@alpha", 1200, false, "About", "UCa", "https://a/a.jpg", "https://b/a.jpg"}},
        {"a full fresh record", Channel{"UCa", "A!", "@a", 7, true, "New", "UCa", "https://a/n.jpg", "https://b/n.jpg"},
         Channel{"UCa", "A!", "@a", 7, true, "New", "UCa", "https://a/n.jpg", "https://b/n.jpg"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Channel merged = row.fresh;
        fill_unknown_fields(merged, known);
        EXPECT_EQ(merged, row.want);
    }
}

// After a home refresh a liked video kept offline showed a like count of 1
// (the feed's 0 and the user's own like) and no date.
TEST(HonestWindow, AFeedOrUpsertNeverBlanksWhatTheCatalogueOrAKeptRecordKnows) {
    Video feed;  // as a feed gives it
    feed.id = "v1";
    feed.title = "Known title";
    feed.channel_id = "UCa";
    feed.channel_name = "Channel A";
    feed.views = 5100;

    Library kept_only;
    kept_only.kept_videos = {known_video()};
    kept_only.ingest_catalog_videos({feed}, "live · trending");
    ASSERT_EQ(kept_only.videos.size(), 1u);
    EXPECT_EQ(kept_only.find_video("v1")->likes, 420u);
    EXPECT_EQ(kept_only.find_video("v1")->published, "3 days ago");
    EXPECT_EQ(kept_only.find_video("v1")->views, 5100u);  // what the feed knows is newer
    EXPECT_EQ(kept_only.kept_videos[0], known_video());   // the kept copy is left as it was

    Library in_catalogue;
    in_catalogue.videos = {known_video()};
    in_catalogue.ingest_catalog_videos({feed}, "live · trending");
    EXPECT_EQ(in_catalogue.find_video("v1")->likes, 420u);
    EXPECT_EQ(in_catalogue.find_video("v1")->duration, 312u);

    Library upserted;
    upserted.kept_videos = {known_video()};
    upserted.upsert_video(feed);
    ASSERT_EQ(upserted.videos.size(), 1u);
    EXPECT_EQ(upserted.videos[0].likes, 420u);
    EXPECT_EQ(upserted.videos[0].thumbnail_url, "https://t/v1.jpg");
    upserted.upsert_video(feed);  // over the catalogue's own copy now
    EXPECT_EQ(upserted.videos[0].published, "3 days ago");

    Library channels;
    channels.kept_channels = {Channel{"UCa", "Channel A", "@alpha", 1200, false, "", "UCa", "https://a/a.jpg", ""}};
    channels.upsert_channel(Channel{"UCa", "Channel A", "UCa", 0, false, "", "UCa", "", ""});
    EXPECT_EQ(channels.find_channel("UCa")->subscribers, 1200u);
    EXPECT_EQ(channels.find_channel("UCa")->handle, "@alpha");
}

// A video's length and like count and a playlist's video count: a later
// record that does not know one keeps the known one, and a known 0 is known.
TEST(SaidWhereActed, AKnownZeroIsKnownAndAnUnknownNeverBlanksAKnownCount) {
    using Count = std::optional<std::uint64_t>;
    const struct {
        const char* name;
        Count known, fresh, merged;
    } rows[] = {
        {"unknown after a count", 5, std::nullopt, 5},
        {"unknown after a 0", 0, std::nullopt, 0},
        {"a 0 after a count", 5, 0, 0},
        {"a count after unknown", std::nullopt, 7, 7},
        {"unknown after unknown", std::nullopt, std::nullopt, std::nullopt},
    };
    const auto length = [](Count count) -> std::optional<std::uint32_t> {
        if (!count) return std::nullopt;
        return static_cast<std::uint32_t>(*count);
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Video known;
        known.id = "v1";
        known.duration = length(row.known);
        known.likes = row.known;
        Video fresh;
        fresh.id = "v1";
        fresh.duration = length(row.fresh);
        fresh.likes = row.fresh;
        // Through the catalogue's upsert, as a feed or a watch page's details arrive.
        Library library;
        library.videos = {known};
        library.upsert_video(fresh);
        EXPECT_EQ(library.videos[0].duration, length(row.merged));
        EXPECT_EQ(library.videos[0].likes, row.merged);

        Playlist stored;
        stored.id = "PL1";
        stored.video_count = row.known;
        Playlist later = stored;
        later.video_count = row.fresh;
        library.playlists = {stored};
        library.upsert_playlist(later);
        EXPECT_EQ(library.playlists[0].video_count, row.merged);
    }
}

}  // namespace
}  // namespace sarn
