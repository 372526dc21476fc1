// Bad answers: every parser gives an error text or fewer items, never an
// exception or a crash.
#include <gtest/gtest.h>

#include "sarn/innertube/parse.h"

namespace sarn::innertube {
namespace {

// Builds depth '[' characters followed by depth ']' characters; for example, nested(3) is
// "[[[]]]". At 5000 levels it tests deep nesting of arrays.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// nested_objects(2) gives {"contents":{"contents":[]}}. This is valid JSON whose "contents" chain
// is depth objects deep.
std::string nested_objects(int depth) {
    std::string out;
    for (int i = 0; i < depth; ++i) out += R"({"contents":)";
    out += "[]";
    for (int i = 0; i < depth; ++i) out += "}";
    return out;
}

// For every body: parse_search must fail with a non-empty text, the other parsers must fail,
// comments may succeed only when the list is empty, and api_error_message gives an empty string.
// parse_video_feed is only called, with no check on the result, because the deep "contents" chain
// is valid JSON.
TEST(MalformedAnswers, UnusableBodiesAreErrorsForEveryParser) {
    // The bodies are empty, blank, cut short, valid JSON that is not an object, a syntax error,
    // two documents back to back, bytes that are not valid UTF-8, and two very deep nestings.
    const std::string kBodies[] = {
        "",
        "   \n",
        "{",
        "[]",
        "null",
        "42",
        "\"text\"",
        "{\"contents\": }",
        "{\"a\":1}{\"b\":2}",
        std::string("{\"x\":\"\xff\xfe\"}"),
        nested(5000),
        nested_objects(3000),
    };
    for (const std::string& body : kBodies) {
        SCOPED_TRACE(body.substr(0, 40));
        auto search = parse_search(body);
        ASSERT_FALSE(search.has_value());
        EXPECT_FALSE(search.error().empty());
        EXPECT_FALSE(parse_watch(body).has_value());
        auto comments = parse_comments(body);
        EXPECT_TRUE(!comments.has_value() || comments->empty());
        EXPECT_FALSE(parse_channel(body).has_value());
        EXPECT_FALSE(parse_playlist(body, "PLx").has_value());
        EXPECT_FALSE(parse_resolved_channel(body).has_value());
        EXPECT_EQ(api_error_message(body), "");
        (void)parse_video_feed(body);  // a deep "contents" chain is a feed of nothing
    }
}

// An empty body and a broken body give different texts.
TEST(MalformedAnswers, EmptyAnswerSaysSo) {
    EXPECT_EQ(parse_search("").error(), "empty answer");
    EXPECT_TRUE(parse_search("{").error().starts_with("malformed JSON answer"));
}

// Items whose id has the wrong type are dropped, fields of the wrong type are left empty or zero,
// and stray entries or a non-array "contents" are passed over. What remains is two videos, one
// channel (the one whose channelId is an object is dropped) and one playlist. The channel has no
// usable handle, so its id stands in. The owner name falls back to "Unknown". A numeric videoCount
// gives no count at all.
TEST(MalformedAnswers, WrongMemberTypesGiveEmptyFieldsOrSkipItems) {
    const std::string body = R"({"contents":{"twoColumnSearchResultsRenderer":{"primaryContents":{"sectionListRenderer":{"contents":[
      {"itemSectionRenderer":{"contents":[
        {"videoRenderer":{"videoId":7,"title":"numeric id, skipped"}},
        {"videoRenderer":{"videoId":"typed00001","title":{"runs":"x"},"lengthText":{"simpleText":12},
          "viewCountText":[],"ownerText":{"runs":[{"text":5,"navigationEndpoint":{"browseEndpoint":{"browseId":[]}}}]},
          "channelThumbnailSupportedRenderers":{"channelThumbnailWithLinkRenderer":{"thumbnail":{"thumbnails":[{"url":1,"width":"9"}]}}}}},
        {"channelRenderer":{"channelId":{"id":"x"}}},
        {"channelRenderer":{"channelId":"UCtyped","title":[],"subscriberCountText":3,"thumbnail":"none"}},
        {"playlistRenderer":{"playlistId":"PLtyped","videoCount":12,"thumbnails":[[]]}},
        {"lockupViewModel":{"contentId":"vidLockup1","contentType":"LOCKUP_CONTENT_TYPE_VIDEO",
          "metadata":{"lockupMetadataViewModel":{"metadata":{"contentMetadataViewModel":{"metadataRows":[{"metadataParts":[{"text":7}]},"row"]}}}}}},
        "not an item", 5, null
      ]}},
      {"itemSectionRenderer":{"contents":{"not":"an array"}}},
      "junk"
    ]}}}}})";
    auto page = parse_search(body);
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_EQ(page->videos.size(), 2u);
    EXPECT_EQ(page->videos[0].id, "typed00001");
    EXPECT_EQ(page->videos[0].title, "");
    EXPECT_EQ(page->videos[0].duration, std::nullopt);
    EXPECT_EQ(page->videos[0].views, 0u);
    EXPECT_EQ(page->videos[0].channel_name, "Unknown");
    EXPECT_EQ(page->videos[1].id, "vidLockup1");
    ASSERT_EQ(page->channels.size(), 1u);
    EXPECT_EQ(page->channels[0].id, "UCtyped");
    EXPECT_EQ(page->channels[0].handle, "UCtyped");
    EXPECT_EQ(page->channels[0].subscribers, 0u);
    ASSERT_EQ(page->playlists.size(), 1u);
    EXPECT_EQ(page->playlists[0].video_count, std::nullopt);
}

// Each parser names the part that is missing. A comments answer with no items is a success with an
// empty list.
TEST(MalformedAnswers, MissingMembersGiveErrorsNamingWhatIsMissing) {
    EXPECT_EQ(parse_search("{}").error(), "no search results in the answer");
    EXPECT_EQ(parse_watch("{}").error(), "no video details in the answer");
    ASSERT_TRUE(parse_comments("{}").has_value());  // a page without items
    EXPECT_TRUE(parse_comments("{}")->empty());
    EXPECT_EQ(parse_channel("{}").error(), "no channel page in the answer");
    EXPECT_EQ(parse_playlist("{}", "PLx").error(), "no playlist in the answer");
    EXPECT_EQ(parse_channel(R"({"contents":{}})").error(), "no channel id in the answer");
    // There is a primary info renderer but no video id anywhere, which is a different error from
    // having no video details at all.
    EXPECT_EQ(parse_watch(R"({"contents":{"twoColumnWatchNextResults":{"results":{"results":{"contents":[
        {"videoPrimaryInfoRenderer":{}}]}}}}})").error(), "no video id in the answer");
    EXPECT_EQ(parse_watch(R"({"contents":{"twoColumnWatchNextResults":{"results":{"results":{"contents":[
        {"itemSectionRenderer":{"contents":[{"backgroundPromoRenderer":{"title":{"runs":[
          {"text":"This video isn't available anymore"}]}}}]}}]}}}}})").error(), "This video isn't available anymore");
    // A comment thread whose entity is missing from the batch is skipped.
    auto comments = parse_comments(R"({"onResponseReceivedEndpoints":[{"appendContinuationItemsAction":{"continuationItems":[
        {"commentThreadRenderer":{"commentViewModel":{"commentViewModel":{"commentKey":"absent"}}}}]}}]})");
    ASSERT_TRUE(comments.has_value());
    EXPECT_TRUE(comments->empty());
    // API errors and alerts win over the generic texts.
    EXPECT_EQ(parse_watch(R"({"error":{"code":404,"message":"Requested entity was not found."}})").error(),
              "Requested entity was not found.");
    // An API error without a message falls back to "API error" followed by its code.
    EXPECT_EQ(parse_video_feed(R"({"error":{"code":400}})").error(), "API error 400");
}

}  // namespace
}  // namespace sarn::innertube
