// The whole road: LiveBackend -> client -> HTTP -> a local server on
// 127.0.0.1 that answers with the recorded (or hand-written) answers ->
// parsers -> CatalogPage.
#include <gtest/gtest.h>

#include <chrono>

#include "fake_platform.h"
#include "sarn/innertube/live_backend.h"

namespace sarn {
namespace {

using innertube::testing::FakePlatform;
using innertube::testing::Json;
using innertube::testing::project_fixture;
using innertube::testing::start_and_wait;

// Each test gets its own FakePlatform and a backend aimed at it. SetUp asserts that the fake
// server is running before it builds the backend. Without that server, every later call would only
// report connection errors, and those would hide the failure the test is about.
class LiveBackendRoad : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(platform.started());
        backend = make_backend();
    }

    // Builds a backend against the fake's origin, with a per-call time budget and a cap on answer
    // size in bytes. The defaults are 5000 ms and 32 * 1024 * 1024 = 33554432 bytes. Tests that
    // need a short budget or a small cap call this again. A failed start is a non-fatal EXPECT, so
    // the fixture then holds nullptr.
    std::unique_ptr<LiveBackend> make_backend(std::chrono::milliseconds budget = std::chrono::milliseconds(5000),
                                              std::size_t body_limit = 32 * 1024 * 1024) {
        innertube::ClientConfig config;
        // The factory test passes the origin without the trailing slash and still expects its
        // search to succeed, so both forms reach the fake.
        config.origin = platform.origin() + "/";
        config.call_budget = budget;
        // A 10 ms pause between attempts keeps the retry and connection tests fast.
        config.retry_delay = std::chrono::milliseconds(10);
        config.body_limit = body_limit;
        // Every call goes on the wire here; kept answers have tests of their own.
        config.answer_cache_capacity = 0;
        // NullBotguard gives the metadata-only backend whose name the first test checks.
        auto started = LiveBackend::start(NullBotguard{}, config);
        EXPECT_TRUE(started.has_value());
        return started ? std::move(*started) : nullptr;
    }

    // Tests that depend on recorded answers skip, rather than fail, when the recordings directory
    // is absent.
    static bool have_recordings() { return std::filesystem::exists(innertube::testing::recorded_dir()); }

    FakePlatform platform;
    std::unique_ptr<LiveBackend> backend;
};

// The backend's name follows the provider it was started with. A provider whose available() is
// true gives the streams name even though its token() is nullopt. NullBotguard has its own,
// different name.
TEST_F(LiveBackendRoad, NameIsTheMetadataOnlyMode) {
    EXPECT_EQ(backend->name(), "no_botguard (metadata only)");
    struct Available final : BotguardProvider {
        std::string_view name() const override { return "test"; }
        std::optional<std::string> token() const override { return std::nullopt; }
        bool available() const override { return true; }
    };
    // Started with only a provider, so the backend uses the default ClientConfig.
    auto with_botguard = LiveBackend::start(Available{});
    ASSERT_TRUE(with_botguard.has_value());
    EXPECT_EQ((*with_botguard)->name(), "botguard enabled (streams available)");
    EXPECT_EQ(NullBotguard{}.name(), "null (metadata-only)");
}

// The factory holds the config and starts a backend when called. An error text, if any, is printed
// with the failed assertion.
TEST_F(LiveBackendRoad, FactoryStartsBackendsAgainstItsOrigin) {
    innertube::ClientConfig config;
    config.origin = platform.origin();
    LiveBackendFactory factory = live_backend_factory(config);
    auto started = factory();
    ASSERT_TRUE(started.has_value()) << started.error();
    EXPECT_EQ((*started)->name(), "no_botguard (metadata only)");
    // Answers are keyed as "operation:argument". This one is registered after the backend has
    // started, and the request count of 1 shows that starting sent nothing on the wire.
    platform.answer("search:mixed", project_fixture("search-mixed.json"));
    auto items = (*started)->search_items("mixed");
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_EQ(items->channels.size(), 1u);
    EXPECT_EQ(platform.requests(), 1);
}

// Both calls parse the same answer: search() keeps only the videos as a CatalogPage, while
// search_items() returns videos, channels and playlists. With the answer cache at 0, each call
// sends its own request, so two bodies are recorded.
TEST_F(LiveBackendRoad, SearchAnswersOnlyTheVideosAndSearchItemsAllThreeLists) {
    platform.answer("search:mixed", project_fixture("search-mixed.json"));
    auto page = backend->search("mixed");
    ASSERT_TRUE(page.has_value()) << page.error();
    ASSERT_NE(page->as_videos(), nullptr);
    EXPECT_EQ(page->as_videos()->videos.size(), 3u);

    auto items = backend->search_items("mixed");
    ASSERT_TRUE(items.has_value()) << items.error();
    EXPECT_EQ(items->videos.size(), 3u);
    EXPECT_EQ(items->channels.size(), 1u);
    ASSERT_EQ(items->playlists.size(), 2u);
    EXPECT_EQ(items->playlists[0].id, "PLolder0000000000000001");

    // bodies() holds the parsed request bodies in the order they were sent. The first is the
    // search, carrying the query text and a fixed params value.
    auto sent = platform.bodies();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["query"], "mixed");
    EXPECT_EQ(sent[0]["params"], "8AEB");
}

// No answer is registered here, so these queries are served from the recordings. popular_search()
// sends a request different from search(), and its recording leads with another video.
TEST_F(LiveBackendRoad, RecordedSearchAndPopularFilter) {
    if (!have_recordings()) GTEST_SKIP() << "recorded answers not present";
    auto page = backend->search("test");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(page->as_videos()->videos.size(), 20u);
    EXPECT_EQ(page->as_videos()->videos.front().id, "6GDBMbMU0ew");

    auto popular = backend->popular_search("test");
    ASSERT_TRUE(popular.has_value()) << popular.error();
    EXPECT_EQ(popular->as_videos()->videos.front().id, "Z8KYabgkMbw");  // the filtered recording

    auto channels = backend->search_items("channels");
    ASSERT_TRUE(channels.has_value()) << channels.error();
    EXPECT_EQ(channels->channels.size(), 20u);
}

// video, related and comments all ask about the same id, and each one is parsed from a watch
// answer.
TEST_F(LiveBackendRoad, VideoRelatedAndComments) {
    if (!have_recordings()) GTEST_SKIP() << "recorded answers not present";
    auto video = backend->video("QqsLTNkzvaY");
    ASSERT_TRUE(video.has_value()) << video.error();
    ASSERT_NE(video->as_video(), nullptr);
    EXPECT_EQ(video->as_video()->video.title, "What If You Fall into a Black Hole?");
    EXPECT_EQ(video->as_video()->video.likes, 469694u);

    auto related = backend->related("QqsLTNkzvaY");
    ASSERT_TRUE(related.has_value()) << related.error();
    EXPECT_EQ(related->as_videos()->videos.size(), 20u);

    auto comments = backend->comments("QqsLTNkzvaY");
    ASSERT_TRUE(comments.has_value()) << comments.error();
    EXPECT_EQ(comments->size(), 20u);
    EXPECT_EQ(comments->front().author, "@kurzgesagt");

    // Comments turned off: no continuation, an empty list and no page request.
    int before = platform.requests();
    auto none = backend->comments("M4gD1WSo5mA");
    ASSERT_TRUE(none.has_value()) << none.error();
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(platform.requests(), before + 1);
}

// The watch answer points to a continuation token "eighty", and the continuation answer holds 80
// threads. The backend keeps the first 60, so the last one kept is index 59, "author 59", whose
// initials come out as "A5".
TEST_F(LiveBackendRoad, CommentsAreCutAtSixty) {
    // currentVideoEndpoint names the video that was asked for. Otherwise the answer would be
    // refused, as HonestWindow shows.
    platform.answer("next:many0000001", R"({"currentVideoEndpoint":{"watchEndpoint":{"videoId":"many0000001"}},
      "contents":{"twoColumnWatchNextResults":{"results":{"results":{"contents":[{"videoPrimaryInfoRenderer":{}},
      {"itemSectionRenderer":{"sectionIdentifier":"comment-item-section","contents":[
        {"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"eighty"}}}}]}}]}}}}})");
    // The 80 threads use the older commentRenderer layout, with a distinct author per index so
    // that the cut point is visible.
    Json items = Json::array();
    for (int i = 0; i < 80; ++i) {
        items.push_back({{"commentThreadRenderer",
                          {{"comment",
                            {{"commentRenderer",
                              {{"authorText", {{"simpleText", "author " + std::to_string(i)}}},
                               {"contentText", {{"simpleText", "text"}}}}}}}}}});
    }
    platform.answer("next:eighty",
                    Json{{"onResponseReceivedEndpoints", {{{"appendContinuationItemsAction", {{"continuationItems", items}}}}}}}.dump());
    auto comments = backend->comments("many0000001");
    ASSERT_TRUE(comments.has_value()) << comments.error();
    ASSERT_EQ(comments->size(), 60u);
    EXPECT_EQ(comments->back().author, "author 59");
    EXPECT_EQ(comments->back().initials, "A5");
}

// Ids, handles, bare names and both address forms must all land on the same channel id with 30
// videos. Only the first three bodies are checked: body 0 is a browse by the plain id, body 1
// resolves the handle's address, and body 2 browses the id that the resolve returned.
TEST_F(LiveBackendRoad, ChannelByIdHandleAndAddress) {
    if (!have_recordings()) GTEST_SKIP() << "recorded answers not present";
    for (const char* id : {"UCsXVk37bltHxD1rDPwtNM8Q", "@kurzgesagt", "kurzgesagt", "https://www.youtube.com/@kurzgesagt",
                           "https://www.youtube.com/channel/UCsXVk37bltHxD1rDPwtNM8Q/videos"}) {
        SCOPED_TRACE(id);
        auto page = backend->channel(id);
        ASSERT_TRUE(page.has_value()) << page.error();
        ASSERT_NE(page->as_channel(), nullptr);
        EXPECT_EQ(page->as_channel()->channel.id, "UCsXVk37bltHxD1rDPwtNM8Q");
        EXPECT_EQ(page->as_channel()->videos.size(), 30u);
    }
    auto sent = platform.bodies();
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(sent[1]["url"], "https://www.youtube.com/@kurzgesagt");  // the handle is resolved first
    EXPECT_EQ(sent[2]["browseId"], "UCsXVk37bltHxD1rDPwtNM8Q");
    EXPECT_EQ(sent[2]["params"], "EgZ2aWRlb3PyBgQKAjoA");

    // A removed channel's alert text becomes the error, prefixed with "channel: ". An unknown
    // handle fails at the resolve step with the 404 message.
    auto removed = backend->channel("UCoaO4U_p7G7AwalqSbGCZOA");
    ASSERT_FALSE(removed.has_value());
    EXPECT_EQ(removed.error(), "channel: This channel was removed because it violated our Community Guidelines.");
    auto unknown = backend->channel("@nobody");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "channel: HTTP 404: Requested entity was not found.");
}

// The '&' and '#' of the handle are percent-encoded as %26 and %23 in the address sent to resolve.
// With no registered answer, the resolve fails and no browse follows, so exactly one body is
// recorded.
TEST_F(LiveBackendRoad, HandleGoesIntoTheResolvedAddressEncoded) {
    auto page = backend->channel("@a&b#c");
    ASSERT_FALSE(page.has_value());
    auto sent = platform.bodies();
    ASSERT_EQ(sent.size(), 1u);  // the unresolvable handle ends the query
    EXPECT_EQ(sent[0]["url"], "https://www.youtube.com/@a%26b%23c");
}

// fetch_playlist() is the backend's own call; its errors carry the "playlist <id>: " prefix around
// the alert text. The generic playlist() and playback_source() still return their default
// refusals.
TEST_F(LiveBackendRoad, PlaylistThroughItsOwnOperationOnly) {
    if (!have_recordings()) GTEST_SKIP() << "recorded answers not present";
    auto answer = backend->fetch_playlist("PL8dPuuaLjXtOAKed_MxxWBNaPno5h3Zs8");
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->playlist.id, "PL8dPuuaLjXtOAKed_MxxWBNaPno5h3Zs8");
    EXPECT_EQ(answer->playlist.title, "Anatomy & Physiology");
    EXPECT_EQ(answer->videos.size(), 49u);

    auto bad = backend->fetch_playlist("INVALID_ID");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error(), "playlist INVALID_ID: This playlist type is unviewable.");
    // The catalogue interface keeps its defaults.
    EXPECT_EQ(backend->playlist("PL8dPuuaLjXtOAKed_MxxWBNaPno5h3Zs8").error(), "this backend cannot resolve playlists");
    EXPECT_EQ(backend->playback_source("QqsLTNkzvaY").error(), "this backend cannot resolve a playback source");
}

// The retired trending query answers 400, which is reported with its message and never retried, so
// exactly one request is counted.
TEST_F(LiveBackendRoad, RetiredTrendingFailsCleanlyWithoutRetries) {
    if (!have_recordings()) GTEST_SKIP() << "recorded answers not present";
    auto page = backend->run_query(CatalogQuery{CatalogQuery::Trending{}});
    ASSERT_FALSE(page.has_value());
    EXPECT_EQ(page.error(), "trending: HTTP 400: Request contains an invalid argument.");
    EXPECT_EQ(platform.requests(), 1);  // a 400 is final
}

// client_ports() gives the client's source port of each request. Equal ports across three searches
// mean that all of them went over one kept-alive connection.
TEST_F(LiveBackendRoad, CallsShareOneKeptConnection) {
    platform.answer("search:again", project_fixture("search-mixed.json"));
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(backend->search("again").has_value());
    auto ports = platform.client_ports();
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[1], ports[0]);
    EXPECT_EQ(ports[2], ports[0]);
}

// fail_next(n, status) makes the next n requests fail. Two 503s followed by success take 3
// requests in total. A call makes at most 3 attempts: 1 first try plus 2 retries.
TEST_F(LiveBackendRoad, ServerErrorsAreRetriedAtMostTwice) {
    platform.answer("search:retry", project_fixture("search-mixed.json"));
    platform.fail_next(2, 503);
    auto page = backend->search("retry");
    ASSERT_TRUE(page.has_value()) << page.error();
    EXPECT_EQ(platform.requests(), 3);

    // The first call used requests 1 to 3. Here all 3 attempts get 429, bringing the total to 6,
    // and the error takes its text from the JSON error body.
    platform.fail_next(5, 429, R"({"error":{"code":429,"message":"Too many requests"}})");
    auto limited = backend->search("retry");
    ASSERT_FALSE(limited.has_value());
    EXPECT_EQ(limited.error(), "search: HTTP 429: Too many requests");
    EXPECT_EQ(platform.requests(), 6);

    // A 404 is final after its first attempt, so the total goes from 6 to 7. With no error body,
    // the text is just the status.
    platform.fail_next(5, 404);
    auto missing = backend->search("retry");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "search: HTTP 404");
    EXPECT_EQ(platform.requests(), 7);
}

// A 300-byte prefix of a valid answer is reported as malformed JSON, and an empty body as an empty
// answer. A video with no registered answer gets the fake's 404 message.
TEST_F(LiveBackendRoad, MalformedAnswersBecomeErrorTexts) {
    platform.answer("search:truncated", project_fixture("search-mixed.json").substr(0, 300));
    platform.answer("search:empty", "");
    auto truncated = backend->search("truncated");
    ASSERT_FALSE(truncated.has_value());
    EXPECT_TRUE(truncated.error().starts_with("search: malformed JSON answer")) << truncated.error();
    EXPECT_EQ(backend->search("empty").error(), "search: empty answer");
    EXPECT_EQ(backend->video("nothing").error(), "video: HTTP 404: Requested entity was not found.");
}

// The LocalServer is started and then destroyed at the end of its scope, so its port no longer
// accepts connections. The search must fail with "could not connect" before the 3000 ms budget has
// passed.
TEST_F(LiveBackendRoad, ConnectionErrorsAreRetriedThenReported) {
    int port = 0;
    {
        vorn_test::LocalServer closed;
        ASSERT_TRUE(start_and_wait(closed));
        port = closed.port();
    }
    innertube::ClientConfig config;
    config.origin = "http://127.0.0.1:" + std::to_string(port);
    config.retry_delay = std::chrono::milliseconds(10);
    config.call_budget = std::chrono::milliseconds(3000);
    auto started = LiveBackend::start(NullBotguard{}, config);
    ASSERT_TRUE(started.has_value());
    auto start = std::chrono::steady_clock::now();
    auto page = (*started)->search("anything");
    ASSERT_FALSE(page.has_value());
    EXPECT_TRUE(page.error().starts_with("search: could not connect")) << page.error();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3000));
}

// The budget is 400 ms and every answer is delayed 1500 ms. The call must end with a timeout in
// under 1400 ms. The delay is reset right after the call, before any ASSERT can end the test.
TEST_F(LiveBackendRoad, SlowAnswersEndAtTheCallBudget) {
    auto slow = make_backend(std::chrono::milliseconds(400));
    platform.answer("search:slow", project_fixture("search-mixed.json"));
    platform.delay_answers(std::chrono::milliseconds(1500));
    auto start = std::chrono::steady_clock::now();
    auto page = slow->search("slow");
    auto took = std::chrono::steady_clock::now() - start;
    platform.delay_answers(std::chrono::milliseconds(0));
    ASSERT_FALSE(page.has_value());
    EXPECT_TRUE(page.error().starts_with("search: request timed out")) << page.error();
    EXPECT_LT(took, std::chrono::milliseconds(1400));
    // Only one request is sent: the first attempt has spent the whole budget, so no retry is made.
    EXPECT_EQ(platform.requests(), 1);  // a timed-out attempt has used the budget
}

// The answer cap is set to 1024 bytes. The mixed search answer is larger, and the error names the
// limit.
TEST_F(LiveBackendRoad, OversizedAnswersAreRefused) {
    auto capped = make_backend(std::chrono::milliseconds(5000), 1024);
    platform.answer("search:big", project_fixture("search-mixed.json"));
    auto page = capped->search("big");
    ASSERT_FALSE(page.has_value());
    EXPECT_TRUE(page.error().starts_with("search: response body exceeds 1024 bytes")) << page.error();
}

// A watch answer about another video than the one asked is no answer for
// it: not its details, not its related videos, not its comments; and it is
// not kept for the next ask either.
using HonestWindow = LiveBackendRoad;

// Runs the same checks on the fixture's backend, which has no answer cache, and on one with the
// default config. Each call sends "next:asked000001", and each answer names another video. Two
// backends times three calls gives 6 requests, so no refused answer was reused. The other video's
// comment token "theirs" must never be requested.
TEST_F(HonestWindow, AnswerForAnotherVideoIsRefused) {
    platform.answer("next:asked000001", R"({"currentVideoEndpoint":{"watchEndpoint":{"videoId":"other000001"}},
      "contents":{"twoColumnWatchNextResults":{"results":{"results":{"contents":[{"videoPrimaryInfoRenderer":{}},
      {"itemSectionRenderer":{"sectionIdentifier":"comment-item-section","contents":[
        {"continuationItemRenderer":{"continuationEndpoint":{"continuationCommand":{"token":"theirs"}}}}]}}]}}}}})");
    innertube::ClientConfig config;
    config.origin = platform.origin();
    auto keeping = LiveBackend::start(NullBotguard{}, config);
    ASSERT_TRUE(keeping.has_value());
    for (LiveBackend* b : {backend.get(), keeping->get()}) {
        auto video = b->video("asked000001");
        ASSERT_FALSE(video.has_value());
        EXPECT_EQ(video.error(), "video: the answer is for another video (other000001)");
        auto related = b->related("asked000001");
        ASSERT_FALSE(related.has_value());
        EXPECT_EQ(related.error(), "related: the answer is for another video (other000001)");
        auto comments = b->comments("asked000001");
        ASSERT_FALSE(comments.has_value());
        EXPECT_EQ(comments.error(), "comments details asked000001: the answer is for another video (other000001)");
    }
    EXPECT_EQ(platform.count("next:theirs"), 0) << "another video's comments were asked for";
    EXPECT_EQ(platform.count("next:asked000001"), 6) << "a refused answer was kept";
}

}  // namespace
}  // namespace sarn
