/*
 * Runs sarn::fetch_worker_main on its own thread against scripted backends and checks the exact
 * sequence of results it sends. Most tests queue FetchRequests, close the request queue, and read
 * every FetchResult until the result queue ends; describe turns each result into one text line so
 * whole sequences compare at once. The enrichment client comes from factory_for, which builds
 * FakeLive objects that answer from a shared LiveScript and record each call under its mutex. The
 * primary is a scripted yt-dlp program set by use_ytdlp, and a local HTTP server answers the
 * extras and Invidious endpoints that SetUp registers before any run. A few tests call free
 * helpers directly, or start the real thread through spawn_fetch_worker and FetchWorker.
 */
#include "sarn/backend/fetch_worker.h"
#include "sarn/backend/network_failure.h"
#include "sarn/backend/ytdlp_backend.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include "vorn_log/log.h"
#include "vorn_test/fake_ytdlp.h"
#include "vorn_test/local_server.h"

namespace {

using namespace std::chrono_literals;
using sarn::CatalogPage;
using sarn::CatalogResult;
using sarn::FetchRequest;
using sarn::FetchResult;

// Builds a Video with only the id and channel fields set. The channel fields default to empty, so
// make_video("e1") has no channel to match during enrichment.
sarn::Video make_video(std::string id, std::string channel_id = {}, std::string channel_name = {},
                       std::string avatar = {}) {
    sarn::Video v;
    v.id = std::move(id);
    v.channel_id = std::move(channel_id);
    v.channel_name = std::move(channel_name);
    v.channel_avatar_url = std::move(avatar);
    return v;
}

std::string join_ids(const std::vector<sarn::Video>& videos) {
    std::string out;
    // Adds a comma before every id but the first: ids a, b, c give "a,b,c", and an empty list
    // gives "", which describe shows as [].
    for (const auto& v : videos) out += (out.empty() ? "" : ",") + v.id;
    return out;
}

// " failed: {reason}", " failed offline: {reason}", or nothing without a failure.
std::string failed(const std::optional<sarn::FetchFailure>& failure) {
    // With no failure nothing is appended, so a successful line ends right after its last field.
    if (!failure) return {};
    return fmt::format(" failed{}: {}", failure->offline ? " offline" : "", failure->reason);
}

// One line per result, so whole sequences compare at once.
std::string describe(const FetchResult& result) {
    // Has one overload per alternative held in FetchResult::value. std::visit at the end calls the
    // one that matches the held type, so a kind without an overload does not compile.
    struct Visitor {
        std::string operator()(const FetchResult::SponsorSegments& r) const {
            return fmt::format("SponsorSegments {} x{}", r.video_id, r.segments.size());
        }
        std::string operator()(const FetchResult::Branding& r) const {
            // A missing title or thumbnail prints as "-", so an answer with neither reads
            // "Branding id - -".
            return fmt::format("Branding {} {} {}", r.video_id, r.title.value_or("-"), r.thumbnail.value_or("-"));
        }
        std::string operator()(const FetchResult::Dislikes& r) const {
            return fmt::format("Dislikes {} {}", r.video_id, r.dislikes);
        }
        std::string operator()(const FetchResult::SearchResults& r) const {
            std::string channels, playlists;
            for (const auto& c : r.channels) channels += (channels.empty() ? "" : ",") + c.id;
            for (const auto& p : r.playlists) playlists += (playlists.empty() ? "" : ",") + p.id;
            // Channels and playlists are joined like the videos, each in its own brackets. Videos
            // y1 and y2, channel UCc and playlist PL1 give "SearchResults q [y1,y2] [UCc] [PL1]".
            return fmt::format("SearchResults {} [{}] [{}] [{}]{}", r.query, join_ids(r.videos), channels, playlists,
                               failed(r.failure));
        }
        std::string operator()(const FetchResult::PlaylistPage& r) const {
            return fmt::format("PlaylistPage {} [{}]{}", r.playlist.id, join_ids(r.videos), failed(r.failure));
        }
        std::string operator()(const FetchResult::HomeFeed& r) const {
            return fmt::format("HomeFeed [{}]", join_ids(r.videos));
        }
        std::string operator()(const FetchResult::VideoDetails& r) const {
            return fmt::format("VideoDetails {} [{}]", r.video.id, join_ids(r.related));
        }
        std::string operator()(const FetchResult::Comments& r) const {
            return fmt::format("Comments {} x{}{}", r.video_id, r.comments.size(), failed(r.failure));
        }
        std::string operator()(const FetchResult::ChannelPage& r) const {
            return fmt::format("ChannelPage {} [{}]{}", r.channel.id, join_ids(r.videos), failed(r.failure));
        }
        std::string operator()(const FetchResult::Status& r) const {
            // The live flag appends " (live)". That is why expected lines such as "Status live
            // (rustypipe) (live)" say live twice: once in the text and once for the flag.
            return fmt::format("Status {}{}", r.text, r.live ? " (live)" : "");
        }
        std::string operator()(const FetchResult::StreamReady& r) const {
            // has_audio prints as "audio" or "mute", so a video-only stream reads "StreamReady id
            // url 720p mute".
            return fmt::format("StreamReady {} {} {} {}", r.video_id, r.url, r.quality, r.has_audio ? "audio" : "mute");
        }
        std::string operator()(const FetchResult::Note& r) const { return "Note " + r.text; }
    };
    return std::visit(Visitor{}, result.value);
}

// What the scripted innertube stand-in answers, and what it was asked.
struct LiveScript {
    // Guards the fields below. FakeLive and the factory take it on every access from the worker
    // thread, and tests take it when filling answers.
    std::mutex mutex;
    // When set, the factory returns "innertube start failed" instead of a backend.
    bool fail_start = false;
    // Counts factory calls, failed ones included, across every run that shares this script.
    int starts = 0;
    // Holds the name of the thread each factory call ran on; the spawn test expects "sarn-fetch".
    std::vector<std::string> start_threads;
    // Records each backend call as "method:argument" in call order. throw_if_asked reads the last
    // entry.
    std::vector<std::string> calls;
    // Answer for search_items; it defaults to a successful empty answer.
    CatalogResult<sarn::SearchItems> items = sarn::SearchItems{};
    // Answers for popular_search by topic. A topic missing from the map gets "no answer".
    std::map<std::string, CatalogResult<CatalogPage>> popular;
    CatalogResult<std::vector<sarn::Comment>> comments = std::vector<sarn::Comment>{};
    // The default fails, so a playlist request answers from the primary unless a test scripts one.
    CatalogResult<sarn::PlaylistAnswer> playlist = std::unexpected(std::string("no playlist"));
    // Runs inside search_items after the call is recorded and before the answer is read, outside
    // the lock. This lets a test hold the worker mid-request.
    std::function<void()> during_search_items;
    // Calls whose name begins so end in an exception (an answer the client
    // could not take apart, say).
    std::string throw_on = "-";
};

// Answers LiveCatalogBackend calls from the shared LiveScript. Each call first records itself,
// then throws if throw_on matches, then returns the scripted answer. search, video, channel,
// related and trending have no script and fail with "not scripted" unless they throw.
class FakeLive : public sarn::LiveCatalogBackend {
public:
    explicit FakeLive(std::shared_ptr<LiveScript> script) : m_script(std::move(script)) {}
    std::string_view name() const override { return "no_botguard (metadata only)"; }
    CatalogResult<CatalogPage> search(std::string_view q) override { return fail("search", q); }
    CatalogResult<CatalogPage> video(std::string_view id) override { return fail("video", id); }
    CatalogResult<CatalogPage> channel(std::string_view id) override { return fail("channel", id); }
    CatalogResult<CatalogPage> related(std::string_view id) override { return fail("related", id); }
    // trending has no argument, so its call is recorded as "trending:".
    CatalogResult<CatalogPage> trending() override { return fail("trending", ""); }
    CatalogResult<CatalogPage> popular_search(std::string_view topic) override {
        std::lock_guard lock(m_script->mutex);
        m_script->calls.push_back("popular:" + std::string(topic));
        throw_if_asked();
        auto found = m_script->popular.find(std::string(topic));
        if (found == m_script->popular.end()) return std::unexpected(std::string("no answer"));
        // Returns a copy of the stored answer, so the same topic answers alike on every run.
        return found->second;
    }
    CatalogResult<std::vector<sarn::Comment>> comments(std::string_view id) override {
        std::lock_guard lock(m_script->mutex);
        m_script->calls.push_back("comments:" + std::string(id));
        throw_if_asked();
        return m_script->comments;
    }
    CatalogResult<sarn::SearchItems> search_items(std::string_view text) override {
        // The hook is copied under the lock but called after the lock is released. A hook that
        // blocks would otherwise keep the script locked for as long as it waits.
        std::function<void()> hook;
        {
            std::lock_guard lock(m_script->mutex);
            m_script->calls.push_back("search_items:" + std::string(text));
            throw_if_asked();
            hook = m_script->during_search_items;
        }
        if (hook) hook();
        // The items are read only after the hook returns, so a hook may change them.
        std::lock_guard lock(m_script->mutex);
        return m_script->items;
    }
    CatalogResult<sarn::PlaylistAnswer> fetch_playlist(std::string_view id) override {
        std::lock_guard lock(m_script->mutex);
        m_script->calls.push_back("fetch_playlist:" + std::string(id));
        throw_if_asked();
        return m_script->playlist;
    }

private:
    // Shared body of the unscripted catalogue calls. It records the call, may throw, and otherwise
    // fails with "not scripted".
    CatalogResult<CatalogPage> fail(const char* what, std::string_view arg) {
        std::lock_guard lock(m_script->mutex);
        m_script->calls.push_back(std::string(what) + ":" + std::string(arg));
        throw_if_asked();
        return std::unexpected(std::string("not scripted"));
    }
    // Under the script's lock.
    void throw_if_asked() {
        // Matches a prefix of the call just recorded. throw_on "search" matches both "search:q"
        // and "search_items:q". The default "-" matches nothing, because every recorded call
        // begins with a method name.
        if (m_script->calls.back().starts_with(m_script->throw_on)) throw std::runtime_error("answer not understood");
    }
    // Shared with the factory and the test, so answers changed between runs reach every FakeLive
    // built from this script.
    std::shared_ptr<LiveScript> m_script;
};

// Returns a factory that holds the script by shared pointer. Each call counts a start, records the
// calling thread's name, and then either fails or builds a new FakeLive over the same script.
sarn::LiveBackendFactory factory_for(std::shared_ptr<LiveScript> script) {
    return [script]() -> CatalogResult<std::unique_ptr<sarn::LiveCatalogBackend>> {
        std::lock_guard lock(script->mutex);
        ++script->starts;
        // 32 bytes is more than the 16-byte limit Linux sets on thread names. The zero fill leaves
        // an empty name if the call fails.
        char name[32] = {};
        pthread_getname_np(pthread_self(), name, sizeof name);
        script->start_threads.emplace_back(name);
        // The start and the thread are recorded before fail_start is checked, so starts counts
        // attempts, not successes.
        if (script->fail_start) return std::unexpected(std::string("innertube start failed"));
        return std::make_unique<FakeLive>(script);
    };
}

// Fixture shared by most tests. Runs reuse the same server, scripted yt-dlp, script and config, so
// anything one run changes carries into the next run of the same test.
class FetchWorkerTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto& s = server.server();
        // Any videoID except "unknown" gets one sponsor segment. "unknown" gets a 404, which the
        // extras test expects to read as "SponsorSegments unknown x0".
        s.Get("/api/skipSegments", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("videoID") == "unknown") {
                res.status = 404;
                return;
            }
            res.set_content(R"([{"category":"sponsor","segment":[10,20],"votes":3}])", "application/json");
        });
        // Branding always answers 500, so every extras request carries the "DeArrow: HTTP status
        // 500" note.
        s.Get("/api/branding", [](const httplib::Request&, httplib::Response& res) { res.status = 500; });
        s.Get("/votes", [](const httplib::Request&, httplib::Response& res) {
            res.set_content(R"({"dislikes": 77})", "application/json");
        });
        // The Invidious path serves bytes only for itag 18. Any other itag gets an empty reply.
        s.Get("/inv/latest_version", [](const httplib::Request& req, httplib::Response& res) {
            if (req.get_param_value("itag") == "18") res.set_content("bytes", "video/mp4");
        });
        // An ASSERT in SetUp stops the test if the local server cannot start.
        ASSERT_TRUE(server.start());
        // The path does not exist, so unless use_ytdlp is called the primary cannot run. The tests
        // then expect the "yt-dlp unavailable" note first.
        config.ytdlp_program = "/nonexistent/yt-dlp";
        config.live_backend = factory_for(live);
        config.extras = {server.base_url(), "http://thumbs.test", server.base_url()};
        // A single Invidious instance, under /inv on the local server.
        config.invidious = sarn::InvidiousProbeOptions{{server.base_url() + "/inv"}, 1000ms, 3000ms};
        config.http_timeout = 2000ms;
    }

    // Uses the fake yt-dlp as the primary backend with these scenario
    // sections (after its version answer).
    void use_ytdlp(const std::string& sections) {
        // Every scenario starts with the version answer, which the worker reports as "live backend
        // ready: yt-dlp 2024.01.01". The tests put specific [when ...] sections before broader
        // ones such as [when ytsearch] or [always].
        fake.set_scenario("[when --version]\nstdout 2024.01.01\n" + sections);
        // Later runs in the same test also use this program, until use_ytdlp is called again or
        // the field is reset.
        config.ytdlp_program = fake.program();
    }

    // Runs the worker over the requests until it ends; every result in order.
    std::vector<std::string> run(std::vector<FetchRequest> requests) {
        // All requests are queued before the worker starts, and each try_send must succeed. More
        // requests than kFetchRequestCapacity would therefore fail the test.
        auto [request_tx, request_rx] = sarn::bounded_queue<FetchRequest>(sarn::kFetchRequestCapacity);
        auto [result_tx, result_rx] = sarn::bounded_queue<FetchResult>(sarn::kFetchResultCapacity);
        for (auto& request : requests) EXPECT_TRUE(request_tx.try_send(std::move(request)).has_value());
        // Closing the request side lets the worker end after the last request. Without it the loop
        // below would wait for ever.
        request_tx.close();
        // std::thread copies its arguments, so the worker gets config as it stands here. A test
        // can change config between runs but not during one.
        std::thread worker(sarn::fetch_worker_main, std::move(request_rx), std::move(result_tx), config);
        std::vector<std::string> out;
        while (auto result = result_rx.recv()) out.push_back(describe(*result));
        worker.join();
        return out;
    }

    vorn_test::LocalServer server;
    vorn_test::FakeYtDlp fake;
    // Tests that need a clean script mid-test must replace both this pointer and
    // config.live_backend, since the factory holds the old pointer.
    std::shared_ptr<LiveScript> live = std::make_shared<LiveScript>();
    sarn::FetchWorkerConfig config;
};

using Lines = std::vector<std::string>;

// The results after the start-up ones.
Lines after(const Lines& lines, std::size_t skip) {
    // Drops the first skip lines. Three lines with skip 2 leave only the last; skipping as many
    // lines as there are, or more, gives an empty list.
    return lines.size() <= skip ? Lines{} : Lines(lines.begin() + static_cast<std::ptrdiff_t>(skip), lines.end());
}

// yt-dlp cannot run and the factory fails. The expected lines show one factory failure reported
// for the live backend and one for enrichment. starts of 2 after two home feeds shows that the
// second request did not try again.
TEST_F(FetchWorkerTest, WithoutAnyBackendStartsOfflineAndHomeFeedFails) {
    live->fail_start = true;
    const Lines results = run({FetchRequest::home_feed(), FetchRequest::home_feed()});
    ASSERT_FALSE(results.empty());
    // The reason names the missing program, so only both ends of the note are checked.
    EXPECT_TRUE(results[0].starts_with("Note yt-dlp unavailable (yt-dlp not runnable: ")) << results[0];
    EXPECT_TRUE(results[0].ends_with("); falling back to rustypipe")) << results[0];
    const Lines rest(results.begin() + 1, results.end());
    EXPECT_EQ(rest, (Lines{
                        "Note live backend unavailable (innertube start failed); no live catalogue available",
                        "Status offline",
                        "Note rustypipe enrichment unavailable (innertube start failed)",
                        "Status offline — no live data",
                        "Status offline — no live data",  // never retried
                    }));
    EXPECT_EQ(live->starts, 2);
}

// With no factory at all, its fixed reason appears in both start-up notes and is also the search's
// failure text.
TEST_F(FetchWorkerTest, UnsetFactoryIsReportedAsUnavailable) {
    config.live_backend = nullptr;
    const Lines results = run({FetchRequest::search("q")});
    EXPECT_EQ(Lines(results.begin() + 1, results.end()),
              (Lines{
                  "Note live backend unavailable (the innertube client is not part of this build); no live catalogue "
                  "available",
                  "Status offline",
                  "Note rustypipe enrichment unavailable (the innertube client is not part of this build)",
                  "SearchResults q [] [] [] failed: the innertube client is not part of this build",
              }));
}

// The primary's flat search gives y1 to y3. The enrichment items add the channel UCc and the
// playlist PL1, and lend channel avatars to the primary's videos.
TEST_F(FetchWorkerTest, YtDlpPrimaryStartsConnectingAndAnswersSearchWithEnrichment) {
    use_ytdlp(
        "[when ytsearch]\nstdout {\"entries\":[{\"id\":\"y1\",\"channel_id\":\"UC1\",\"channel\":\"One\"},"
        "{\"id\":\"y2\",\"channel\":\"Second Chan\"},{\"id\":\"y3\",\"channel\":\"Nobody\"}]}\n");
    {
        std::lock_guard lock(live->mutex);
        sarn::SearchItems items;
        // e1 and e2 share channel UC1 but have different avatars, and y1 (UC1) gets the first one,
        // "avatar-first". y2 has no channel id, but its channel name differs from e3's only in
        // case, so it gets "avatar-by-name". y3's channel "Nobody" matches nothing and keeps an
        // empty avatar.
        items.videos = {make_video("e1", "UC1", "One", "avatar-first"), make_video("e2", "UC1", "One", "avatar-later"),
                        make_video("e3", "UCx", "SECOND CHAN", "avatar-by-name")};
        sarn::Channel channel;
        channel.id = "UCc";
        channel.avatar_url = "channel-avatar";
        items.channels = {channel};
        sarn::Playlist playlist;
        playlist.id = "PL1";
        items.playlists = {playlist};
        live->items = items;
    }
    // The queues are local instead of going through run, so the FetchResult objects themselves are
    // kept and their avatars can be read.
    auto [request_tx, request_rx] = sarn::bounded_queue<FetchRequest>(32);
    auto [result_tx, result_rx] = sarn::bounded_queue<FetchResult>(128);
    ASSERT_TRUE(request_tx.try_send(FetchRequest::search("cats & dogs")).has_value());
    request_tx.close();
    std::thread worker(sarn::fetch_worker_main, std::move(request_rx), std::move(result_tx), config);
    std::vector<FetchResult> results;
    while (auto result = result_rx.recv()) results.push_back(std::move(*result));
    worker.join();

    Lines lines;
    for (const auto& r : results) lines.push_back(describe(r));
    EXPECT_EQ(lines, (Lines{
                         "Note live backend ready: yt-dlp 2024.01.01",
                         "Status connecting…",
                         "Status live (rustypipe) (live)",
                         "SearchResults cats & dogs [y1,y2,y3] [UCc] [PL1]",
                     }));
    const auto* search = results.back().as<FetchResult::SearchResults>();
    ASSERT_NE(search, nullptr);
    EXPECT_EQ(search->videos[0].channel_avatar_url, "avatar-first");
    EXPECT_EQ(search->videos[1].channel_avatar_url, "avatar-by-name");
    EXPECT_EQ(search->videos[2].channel_avatar_url, "");
    // The primary search asks yt-dlp for 30 flat entries and passes the query unchanged, "&"
    // included.
    EXPECT_EQ(fake.runs().back(),
              (std::vector<std::string>{"-J", "--flat-playlist", "--no-warnings", "ytsearch30:cats & dogs"}));
}

TEST_F(FetchWorkerTest, FailedSearchStillEndsWithItsResults) {
    use_ytdlp("[when ytsearch]\nstdout not json\n");
    {
        std::lock_guard lock(live->mutex);
        sarn::SearchItems items;
        items.videos = {make_video("e1")};
        live->items = items;
    }
    const Lines results = run({FetchRequest::search("q"), FetchRequest::search("again")});
    // Two start-up lines, then a note and a result for each search: 2 + 2 × 2 = 6.
    ASSERT_EQ(results.size(), 6u);
    EXPECT_TRUE(results[2].starts_with("Note live Search(\"q\"): yt-dlp JSON parse: ")) << results[2];
    // The primary answered text that is not JSON, so the search result lists the enrichment videos
    // instead, with no failure.
    EXPECT_EQ(results[3], "SearchResults q [e1] [] []");  // enrichment videos take the place
    EXPECT_TRUE(results[4].starts_with("Note live Search(\"again\"): ")) << results[4];
    EXPECT_EQ(results[5], "SearchResults again [e1] [] []");

    // The second run keeps the broken yt-dlp scenario, and now the enrichment fails too.
    live->items = std::unexpected(std::string("quota"));
    live->fail_start = false;
    const Lines failing = run({FetchRequest::search("x")});
    EXPECT_EQ(failing[failing.size() - 2], "Note search enrich: quota");
    // Neither query answered: the first error is the search's failure.
    EXPECT_TRUE(failing.back().starts_with("SearchResults x [] [] [] failed: yt-dlp JSON parse: ")) << failing.back();
}

TEST_F(FetchWorkerTest, HomeFeedPrefersTrendingThenComposesAPopularFeed) {
    use_ytdlp("[when /feed/trending]\nstdout {\"entries\":[{\"id\":\"t1\"},{\"id\":\"t2\"}]}\n");
    // When the primary's trending page has entries, they are the home feed, and no popular topic
    // is asked.
    EXPECT_EQ(after(run({FetchRequest::home_feed()}), 2),
              (Lines{"HomeFeed [t1,t2]", "Status live · trending (live)"}));

    use_ytdlp("[when /feed/trending]\nstdout {\"entries\":[]}\n");
    {
        std::lock_guard lock(live->mutex);
        // Only list pages add videos. "gaming" is empty and "technology" answers a single-video
        // page, so neither adds any. "shared" comes from both music and science but appears once,
        // which leaves m1, shared, s2 and m3: 4 videos.
        live->popular.emplace("music", CatalogPage::of_videos({make_video("m1"), make_video("shared"), make_video("m3")}));
        live->popular.emplace("gaming", CatalogPage::of_videos({}));
        live->popular.emplace("technology", CatalogPage::of_video(make_video("wrong-kind")));
        live->popular.emplace("science", CatalogPage::of_videos({make_video("shared"), make_video("s2")}));
    }
    const Lines results = run({FetchRequest::home_feed()});
    // news and sports are not in the map, so each gets a "no answer" note before the composed
    // feed.
    EXPECT_EQ(Lines(results.begin() + 2, results.end()),
              (Lines{
                  "Note popular seed \"news\": no answer",
                  "Note popular seed \"sports\": no answer",
                  "Note dedicated trending endpoint retired — composed real popular feed (4 videos, view-sorted "
                  "across 6 topics)",
                  "HomeFeed [m1,shared,s2,m3]",
                  "Status live · popular (live)",
              }));
}

TEST_F(FetchWorkerTest, HomeFeedWithoutEnrichmentSeedsFromThePrimary) {
    live->fail_start = true;
    // yt-dlp's trending fails and no enrichment client exists. The popular topics are then
    // searched through the primary: "ytsearch30:news" answers n1, and the other topic searches
    // answer empty, which gives 1 video.
    use_ytdlp("[when /feed/trending]\nstderr ERROR: gone\\n\nexit 1\n[when ytsearch30:news]\n"
              "stdout {\"entries\":[{\"id\":\"n1\"}]}\n[when ytsearch]\nstdout {\"entries\":[]}\n");
    const Lines results = run({FetchRequest::home_feed()});
    EXPECT_EQ(Lines(results.begin() + 2, results.end()),
              (Lines{
                  "Note rustypipe enrichment unavailable (innertube start failed)",
                  "Note live Trending: yt-dlp failed: ERROR: gone",
                  "Note dedicated trending endpoint retired — composed real popular feed (1 videos, view-sorted "
                  "across 6 topics)",
                  "HomeFeed [n1]",
                  "Status live · popular (live)",
              }));
}

// Queries that cannot reach the network say "offline" at once, not after
// the whole request; the next query that answers makes it live again.
using Display = FetchWorkerTest;

// Trending fails on name resolution and popular "news" on a refused connection; each posts the
// offline status right after its note. Search "down" only meets HTTP 429 and 503, so no offline
// status is posted. Search "up" answers, and its live status comes before its result.
TEST_F(Display, UnreachableNetworkPostsTheOfflineStatusAtTheFirstFailedQuery) {
    use_ytdlp(
        "[when /feed/trending]\nstderr ERROR: [youtube:tab] trending: Unable to download webpage: <urlopen error "
        "[Errno -3] Temporary failure in name resolution> (caused by TransportError)\\n\nexit 1\n"
        "[when ytsearch30:up]\nstdout {\"entries\":[{\"id\":\"u1\"}]}\n"
        "[when ytsearch]\nstderr ERROR: [youtube:search] Unable to download API page: HTTP Error 429: Too Many "
        "Requests\\n\nexit 1\n");
    {
        std::lock_guard lock(live->mutex);
        // operator[] replaces any earlier answer for "news".
        live->popular["news"] =
            std::unexpected(std::string("popular_search \"news\": could not connect (Failed to connect to 127.0.0.1 "
                                        "port 9: Connection refused)"));
        // The enrichment search fails the same way for both searches, hence the note before each
        // result.
        live->items = std::unexpected(std::string("search_items: HTTP 503"));
    }
    const Lines results = run({FetchRequest::home_feed(), FetchRequest::search("down"), FetchRequest::search("up")});
    EXPECT_EQ(after(results, 2),
              (Lines{
                  "Note live Trending: yt-dlp failed: ERROR: [youtube:tab] trending: Unable to download webpage: "
                  "<urlopen error [Errno -3] Temporary failure in name resolution> (caused by TransportError)",
                  "Status offline — no live data",  // the first failed query, before the popular feed is tried
                  "Note popular seed \"news\": popular_search \"news\": could not connect (Failed to connect to "
                  "127.0.0.1 port 9: Connection refused)",
                  "Status offline — no live data",
                  "Note popular seed \"music\": no answer",
                  "Note popular seed \"gaming\": no answer",
                  "Note popular seed \"technology\": no answer",
                  "Note popular seed \"sports\": no answer",
                  "Note popular seed \"science\": no answer",
                  "Status offline — no live data",
                  // A refused answer is no sign of a missing network.
                  "Note live Search(\"down\"): yt-dlp failed: ERROR: [youtube:search] Unable to download API page: "
                  "HTTP Error 429: Too Many Requests",
                  "Note search enrich: search_items: HTTP 503",
                  "SearchResults down [] [] [] failed: yt-dlp failed: ERROR: [youtube:search] Unable to download API "
                  "page: HTTP Error 429: Too Many Requests",
                  "Status live (rustypipe) (live)",
                  "Note search enrich: search_items: HTTP 503",
                  "SearchResults up [u1] [] []",
              }));
}

TEST_F(Display, NetworkFailureTextsAreToldFromRefusedAnswers) {
    // Connection refused, unresolved names and unreachable networks count as unreachable. HTTP
    // errors, timeouts, a missing video, parse errors and the empty text do not.
    const struct {
        const char* text;
        bool unreachable;
    } cases[] = {
        {"search: could not connect (Could not resolve host: www.example.com)", true},
        {"trending: could not connect (Failed to connect to 127.0.0.1 port 9: Connection refused)", true},
        {"yt-dlp failed: ERROR: [youtube] x: Unable to download API page: <urlopen error [Errno 111] Connection "
         "refused>",
         true},
        {"yt-dlp failed: ERROR: Unable to download webpage: <urlopen error [Errno -2] Name or service not known>", true},
        {"yt-dlp failed: ERROR: [Errno 101] Network is unreachable", true},
        {"yt-dlp failed: ERROR: Failed to resolve 'www.example.com' ([Errno -3] Temporary failure in name resolution)",
         true},
        {"search: HTTP 400: Request contains an invalid argument.", false},
        {"video: request timed out (Operation timed out after 8000 milliseconds)", false},
        {"yt-dlp failed: ERROR: [youtube] x: Video unavailable", false},
        {"yt-dlp JSON parse: unexpected end of input", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(sarn::network_unreachable(c.text), c.unreachable) << c.text;
}

// A flat search entry of a live stream: "live_status" says so and the
// viewers come as "concurrent_view_count" in place of "view_count".
TEST_F(Display, FlatLiveEntryIsALiveVideoCountingItsViewers) {
    // Passed through to video_from_entry with each entry; only live and views are checked here.
    const std::int64_t today = sarn::ytdlp::today_day_number();
    // view_count wins when both counts are present (b gives 9). concurrent_view_count counts only
    // for an is_live entry, so d gets 0. was_live is not live.
    struct Case {
        const char* entry;
        bool live;
        std::uint64_t views;
    } cases[] = {
        {R"({"id": "a", "live_status": "is_live", "concurrent_view_count": 1071})", true, 1071},
        {R"({"id": "b", "live_status": "is_live", "view_count": 9, "concurrent_view_count": 1071})", true, 9},
        {R"({"id": "c", "live_status": "was_live", "view_count": 5000})", false, 5000},
        {R"({"id": "d", "live_status": "not_live", "concurrent_view_count": 1071})", false, 0},
    };
    for (const Case& c : cases) {
        const sarn::Video v = sarn::ytdlp::video_from_entry(nlohmann::json::parse(c.entry), "Search", today);
        EXPECT_EQ(v.live, c.live) << c.entry;
        EXPECT_EQ(v.views, c.views) << c.entry;
    }
}

TEST_F(FetchWorkerTest, VideoSendsDetailsAndCommentsEvenWhenDetailsFail) {
    live->comments = std::vector<sarn::Comment>(3);
    // The details come from yt-dlp's --print output as tab-separated JSON values. With no related
    // videos, the details line shows [].
    use_ytdlp("[when --print]\nstdout \"v1\"\\t\"Title\"\n");
    EXPECT_EQ(after(run({FetchRequest::video("v1")}), 2),
              (Lines{"Status live (rustypipe) (live)", "VideoDetails v1 []", "Comments v1 x3"}));

    // When the details fail, only their note is sent, with no status or VideoDetails line, and the
    // comments still follow.
    use_ytdlp("[when --print]\nstderr ERROR: private video\\n\nexit 1\n");
    EXPECT_EQ(after(run({FetchRequest::video("v1")}), 2),
              (Lines{"Note live Video(\"v1\"): yt-dlp failed: ERROR: private video", "Comments v1 x3"}));

    live->comments = std::vector<sarn::Comment>{};
    // This run still uses the failing scenario: two start-up lines plus the details note make 3,
    // and an empty comment list adds no line.
    EXPECT_EQ(run({FetchRequest::video("v1")}).size(), 3u);  // empty comments send nothing
    live->comments = std::unexpected(std::string("disabled"));
    // Failed comments give a note and then an empty Comments result carrying the reason.
    const Lines failed = run({FetchRequest::video("v1")});
    EXPECT_EQ(Lines(failed.end() - 2, failed.end()),
              (Lines{"Note comments: disabled", "Comments v1 x0 failed: disabled"}));
}

TEST_F(FetchWorkerTest, ChannelAndPlaylist) {
    use_ytdlp(
        "[when /channel/UC1/videos]\nstdout {\"channel_id\":\"UC1\",\"channel\":\"C\",\"entries\":[{\"id\":\"u1\"}]}\n"
        "[when list=PLgood]\nstdout {\"id\":\"PLgood\",\"entries\":[{\"id\":\"p1\"}]}\n"
        "[always]\nstderr ERROR: nope\\n\nexit 1\n");
    {
        sarn::PlaylistAnswer answer;
        answer.playlist.id = "PLlive";
        answer.videos = {make_video("l1")};
        std::lock_guard lock(live->mutex);
        // For PLother the primary fails and the enrichment answer is sent under its own id,
        // PLlive, not the id asked for.
        live->playlist = answer;
    }
    const Lines results = run({FetchRequest::channel("UC1"), FetchRequest::channel("UCbad"),
                               FetchRequest::playlist("PLgood"), FetchRequest::playlist("PLother")});
    EXPECT_EQ(Lines(results.begin() + 2, results.end()),
              (Lines{
                  "Status live (rustypipe) (live)",
                  "ChannelPage UC1 [u1]",
                  "Note live Channel(\"UCbad\"): yt-dlp failed: ERROR: nope",
                  // A channel that could not be loaded is answered with why.
                  "ChannelPage UCbad [] failed: yt-dlp failed: ERROR: nope",
                  "PlaylistPage PLgood [p1]",
                  "PlaylistPage PLlive [l1]",  // the primary's failure is dropped silently
              }));
    // Now both backends fail. The failed page carries yt-dlp's reason, not the enrichment's
    // "gone".
    live->playlist = std::unexpected(std::string("gone"));
    const Lines unavailable = run({FetchRequest::playlist("PLother")});
    EXPECT_EQ(after(unavailable, unavailable.size() - 2),
              (Lines{"Note playlist PLother: unavailable", "PlaylistPage PLother [] failed: yt-dlp failed: ERROR: nope"}));
}

TEST_F(FetchWorkerTest, StreamFromThePrimaryOrFromInvidious) {
    // The print answer has the fields the stream line needs: URL, size, frame rate, quality label
    // and codecs. Its audio codec "none" gives "video only" in the note and "mute" in the result.
    use_ytdlp("[when watch?v=direct]\nstdout \"https://cdn.example/v/1?sig=x\"\\t1280\\t720\\t30\\t\"720p\"\\tnull"
              "\\t\"mp4\"\\t\"avc1\"\\t\"none\"\n[always]\nexit 1\n");
    // "other" hits [always] and exits 1, so its stream comes from the Invidious instance, whose
    // itag 18 gives the 360p stream with audio.
    const Lines results = run({FetchRequest::stream("direct"), FetchRequest::stream("other")});
    EXPECT_EQ(Lines(results.begin() + 2, results.end()),
              (Lines{
                  "Note stream: 720p video only [cdn.example]",
                  "StreamReady direct https://cdn.example/v/1?sig=x 720p mute",
                  "Note stream: 360p video+audio [127.0.0.1:" + std::to_string(server.port()) + "]",
                  "StreamReady other " + server.base_url() + "/inv/latest_version?id=other&itag=18&local=true 360p audio",
              }));
    // config is copied when a run starts, so this change reaches the next run. The missing path
    // serves no bytes and yt-dlp still exits 1, so no stream is found.
    config.invidious->instances = {server.base_url() + "/missing"};
    EXPECT_EQ(run({FetchRequest::stream("x")}).back(),
              "Note could not resolve a playable stream (no Invidious instance served bytes, and no direct URL was "
              "available)");
}

TEST_F(FetchWorkerTest, VideoExtrasSendsEachPartOrItsNote) {
    const Lines results = run({FetchRequest::video_extras("abc"), FetchRequest::video_extras("unknown")});
    // The first three lines are start-up ones. Each extras request then sends segments, the
    // branding note and dislikes, in that order.
    EXPECT_EQ(Lines(results.begin() + 3, results.end()),
              (Lines{
                  "SponsorSegments abc x1",
                  "Note DeArrow: HTTP status 500",
                  "Dislikes abc 77",
                  "SponsorSegments unknown x0",
                  "Note DeArrow: HTTP status 500",
                  "Dislikes unknown 77",
              }));
    EXPECT_EQ(live->starts, 1);  // extras never start the enrichment client
}

// A request whose handling ends in an exception is answered as one that
// failed: the page that waits for it says so instead of loading for ever.
class NothingLeftBehind : public FetchWorkerTest {};

TEST_F(NothingLeftBehind, ARequestThatThrewIsAnsweredAsFailed) {
    const struct {
        const char* throw_on;
        FetchRequest request;
        std::string answer;
    } cases[] = {
        {"popular:", FetchRequest::home_feed(), "Status offline — no live data"},
        {"search", FetchRequest::search("q"), "SearchResults q [] [] [] failed: the answer could not be read"},
        {"channel:", FetchRequest::channel("UCx"), "ChannelPage UCx [] failed: the answer could not be read"},
        {"fetch_playlist:", FetchRequest::playlist("PLx"), "PlaylistPage PLx [] failed: the answer could not be read"},
        {"comments:", FetchRequest::video("v1"), "Comments v1 x0 failed: the answer could not be read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.throw_on);
        // Each case gets a new script and factory, so the last case's throw_on and calls do not
        // carry over.
        live = std::make_shared<LiveScript>();
        live->throw_on = c.throw_on;
        config.live_backend = factory_for(live);
        // The exception text "answer not understood" reaches a note, and the request still gets
        // its failed answer last.
        const Lines lines = run({c.request});
        ASSERT_GE(lines.size(), 2u);
        EXPECT_EQ(lines[lines.size() - 2], "Note fetch worker: answer not understood");  // for the log only
        EXPECT_EQ(lines.back(), c.answer);
    }
}

TEST(StreamHostLabel, HostOfTheAddress) {
    // The host and port run from after the scheme to the next "/", even when the query holds
    // another "://". Text without a leading scheme gives "stream".
    EXPECT_EQ(sarn::stream_host_label("https://r1.cdn.example:8443/path/v?x=https://other/"), "r1.cdn.example:8443");
    EXPECT_EQ(sarn::stream_host_label("https://host"), "host");
    EXPECT_EQ(sarn::stream_host_label("no scheme here/x"), "stream");
    EXPECT_EQ(sarn::stream_host_label("/a?b=c://d"), "stream");
}

TEST_F(FetchWorkerTest, FullResultQueueMakesTheWorkerWait) {
    live->fail_start = true;
    auto [request_tx, request_rx] = sarn::bounded_queue<FetchRequest>(sarn::kFetchRequestCapacity);
    auto [result_tx, result_rx] = sarn::bounded_queue<FetchResult>(sarn::kFetchResultCapacity);
    std::thread worker(sarn::fetch_worker_main, std::move(request_rx), std::move(result_tx), config);
    constexpr int kRequests = 200;
    std::atomic<int> pushed{0};
    // Pushes 200 home feeds into the worker's queue, retrying every millisecond while it is full.
    std::thread pusher([&, tx = std::move(request_tx)]() mutable {
        while (pushed < kRequests) {
            if (tx.try_send(FetchRequest::home_feed())) {
                ++pushed;
            } else {
                std::this_thread::sleep_for(1ms);
            }
        }
    });
    // Waits up to 5 s (500 × 10 ms) for the result queue to fill.
    for (int i = 0; i < 500 && result_rx.size() < sarn::kFetchResultCapacity; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(result_rx.size(), sarn::kFetchResultCapacity);
    // 200 ms more with the queue full. Its size stays at capacity and the pusher is still short of
    // 200, so the worker waits to send instead of dropping results or reading more requests.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(result_rx.size(), sarn::kFetchResultCapacity);  // nothing dropped, nothing more
    EXPECT_LT(pushed.load(), kRequests);                       // the worker stopped reading requests

    std::vector<std::string> lines;
    while (auto result = result_rx.recv()) lines.push_back(describe(*result));
    pusher.join();
    worker.join();
    // 3 start-up results, 2 for the first home feed, 1 for each later one.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(3 + 2 + (kRequests - 1)));
    EXPECT_EQ(lines[2], "Status offline");
    EXPECT_EQ(lines.back(), "Status offline — no live data");
}

TEST_F(FetchWorkerTest, ClosingRequestsMidRequestStillDeliversItsResults) {
    std::promise<void> entered, release;
    auto release_future = release.get_future().share();
    // The hook signals that the worker is inside search_items, then blocks until release is set.
    live->during_search_items = [&entered, release_future] {
        entered.set_value();
        release_future.wait();
    };
    auto [request_tx, request_rx] = sarn::bounded_queue<FetchRequest>(32);
    auto [result_tx, result_rx] = sarn::bounded_queue<FetchResult>(128);
    ASSERT_TRUE(request_tx.try_send(FetchRequest::search("slow")).has_value());
    std::thread worker(sarn::fetch_worker_main, std::move(request_rx), std::move(result_tx), config);
    // Once this returns, the close below happens strictly during the search.
    entered.get_future().wait();
    request_tx.close();  // the interface dropped its handle mid-request
    release.set_value();
    Lines lines;
    while (auto result = result_rx.recv()) lines.push_back(describe(*result));
    worker.join();
    // The result is still delivered after the close. It is empty because yt-dlp is missing and the
    // default items are empty.
    EXPECT_EQ(lines.back(), "SearchResults slow [] [] []");
}

TEST(FetchWorkerSpawn, FailedStartIsReportedAndRetriedOnTheNextRequest) {
    vorn_log::CaptureSink log;
    // The started thread is joined once the worker below has gone: a thread
    // still ending as the process ends would race the TLS library's own end
    // (this binary starts that library with the local server's).
    struct JoinedAtEnd {
        std::thread thread;
        ~JoinedAtEnd() {
            if (thread.joinable()) thread.join();
        }
    } started;
    // Shared by value with the lambda, so the test can reset the count between the two starts.
    auto attempts = std::make_shared<std::atomic<int>>(0);
    sarn::FetchWorkerConfig config;
    config.ytdlp_program = "/nonexistent/yt-dlp";
    // The first call after each reset fails. Later calls run the body on a real thread kept in
    // started.
    config.start_thread = [attempts, &started](std::function<void()> body) -> std::expected<void, std::string> {
        if ((*attempts)++ == 0) return std::unexpected(std::string("Resource temporarily unavailable"));
        started.thread = std::thread(std::move(body));
        return {};
    };

    // spawn_fetch_worker tries once and returns the prefixed error. It also logs that error once,
    // at Error, under target "sarn::api".
    auto direct = sarn::spawn_fetch_worker(config);
    ASSERT_FALSE(direct.has_value());
    EXPECT_EQ(direct.error(), "failed to spawn the sarn-fetch worker thread: Resource temporarily unavailable");
    const auto events = log.with_message(direct.error());
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].target, "sarn::api");
    EXPECT_EQ(events[0].level, vorn_log::Level::Error);

    *attempts = 0;
    sarn::FetchWorker worker(config);
    // The first submit tries to start the thread and fails, so the request is refused with
    // NotStarted and the error is kept.
    auto first = worker.submit(FetchRequest::home_feed());
    ASSERT_FALSE(first.has_value());
    EXPECT_EQ(first.error(), sarn::FetchWorker::SubmitError::NotStarted);
    EXPECT_FALSE(worker.started());
    ASSERT_TRUE(worker.start_error().has_value());

    // The next submit tries the start again, which now succeeds, and the error is cleared.
    auto second = worker.submit(FetchRequest::home_feed());
    ASSERT_TRUE(second.has_value());
    EXPECT_TRUE(worker.started());
    EXPECT_FALSE(worker.start_error().has_value());
    std::vector<std::string> lines;
    // Polls for up to 5 s for five lines: three start-up lines and two for the home feed.
    for (int i = 0; i < 500 && lines.size() < 5; ++i) {
        for (auto& result : worker.take_results(32)) lines.push_back(describe(result));
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[2], "Status offline");
    EXPECT_EQ(lines[4], "Status offline — no live data");
}

TEST(FetchWorkerSpawn, RealThreadIsNamedAndEndsWhenRequestsClose) {
    auto script = std::make_shared<LiveScript>();
    script->fail_start = true;
    sarn::FetchWorkerConfig config;
    config.ytdlp_program = "/nonexistent/yt-dlp";
    config.live_backend = factory_for(script);
    auto handle = sarn::spawn_fetch_worker(config);
    ASSERT_TRUE(handle.has_value()) << handle.error();
    // Closing the handle's request side without any request ends the worker after its three
    // start-up lines. A later try_submit reports Closed.
    handle->requests().close();
    EXPECT_EQ(handle->try_submit(FetchRequest::home_feed()).error(), sarn::TrySendError::Closed);
    std::vector<std::string> lines;
    while (auto result = handle->results().recv()) lines.push_back(describe(*result));
    EXPECT_EQ(lines.size(), 3u);
    std::lock_guard lock(script->mutex);
    // The one factory call ran on the thread named "sarn-fetch", not on the test's thread.
    EXPECT_EQ(script->start_threads, std::vector<std::string>{"sarn-fetch"});
}

// What the interface needs to say what happened: a search or a comment page
// that could not be had carries why, an answer about another video is
// refused, and a stream asked for without a network says the network is out.
using HonestWindow = FetchWorkerTest;

// Fails only yt-dlp's searches, with a name-resolution error that counts as unreachable.
constexpr const char* kNoNameYtDlp =
    "[when ytsearch]\nstderr ERROR: Unable to download API page: <urlopen error [Errno -3] Temporary failure in name "
    "resolution>\\n\nexit 1\n";
// Fails every yt-dlp call with the same unreachable error.
constexpr const char* kNoNameYtDlpEverywhere =
    "[always]\nstderr ERROR: Unable to download API page: <urlopen error [Errno -3] Temporary failure in name "
    "resolution>\\n\nexit 1\n";
constexpr const char* kRefusingYtDlp = "[when ytsearch]\nstderr ERROR: HTTP Error 429: Too Many Requests\\n\nexit 1\n";
constexpr const char* kEmptyYtDlp = "[when ytsearch]\nstdout {\"entries\":[]}\n";
// The failure texts the worker reports: yt-dlp's stderr line behind "yt-dlp failed: ".
const std::string kRefused = "yt-dlp failed: ERROR: HTTP Error 429: Too Many Requests";
const std::string kNoName =
    "yt-dlp failed: ERROR: Unable to download API page: <urlopen error [Errno -3] Temporary failure in name resolution>";
const std::string kNoConnection = "search_items: could not connect (Failed to connect to 127.0.0.1 port 9: Connection refused)";

TEST_F(HonestWindow, SearchThatNoQueryAnsweredCarriesWhy) {
    const struct {
        const char* name;
        const char* ytdlp;
        CatalogResult<sarn::SearchItems> items;
        std::string last;
    } cases[] = {
        {"both out of reach", kNoNameYtDlp, std::unexpected(kNoConnection),
         "SearchResults q [] [] [] failed offline: " + kNoName},
        {"both refused", kRefusingYtDlp, std::unexpected(std::string("search_items: HTTP 503")),
         "SearchResults q [] [] [] failed: " + kRefused},
        // A network out of reach is the cause, whichever query met it.
        {"refused, then out of reach", kRefusingYtDlp, std::unexpected(kNoConnection),
         "SearchResults q [] [] [] failed offline: " + kNoConnection},
        // An answer of nothing is an answer: "No results" is the truth.
        {"the primary answers nothing", kEmptyYtDlp, std::unexpected(kNoConnection), "SearchResults q [] [] []"},
        {"the enrichment answers nothing", kNoNameYtDlp, sarn::SearchItems{}, "SearchResults q [] [] []"},
        {"the enrichment answers", kNoNameYtDlp, sarn::SearchItems{{make_video("e1")}, {}, {}},
         "SearchResults q [e1] [] []"},
    };
    // Every case reuses the fixture and sets both backends' answers anew. If either query met an
    // unreachable network, the failure is offline and carries that query's reason; otherwise it
    // carries the primary's reason. An empty success from either backend gives no failure.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        use_ytdlp(c.ytdlp);
        {
            std::lock_guard lock(live->mutex);
            live->items = c.items;
        }
        EXPECT_EQ(run({FetchRequest::search("q")}).back(), c.last);
    }
}

TEST_F(HonestWindow, CommentsThatCouldNotLoadCarryWhy) {
    use_ytdlp("[when --print]\nstdout \"v1\"\\t\"Title\"\n");
    // A refused connection counts as unreachable, so the failed comments are marked offline.
    live->comments = std::unexpected(std::string("comments details v1: could not connect (Connection refused)"));
    EXPECT_EQ(run({FetchRequest::video("v1")}).back(),
              "Comments v1 x0 failed offline: comments details v1: could not connect (Connection refused)");

    // Without a client that can load them at all.
    live->fail_start = true;
    EXPECT_EQ(run({FetchRequest::video("v1")}).back(), "Comments v1 x0 failed: innertube start failed");
}

TEST_F(HonestWindow, DetailsOfAnotherVideoAreRefused) {
    live->comments = std::vector<sarn::Comment>(2);
    use_ytdlp("[when --print]\nstdout \"other\"\\t\"Another video\"\n");
    // The mismatch is noted and no VideoDetails is sent, but the comments for v1 still are.
    EXPECT_EQ(after(run({FetchRequest::video("v1")}), 2),
              (Lines{"Status live (rustypipe) (live)", "Note video \"v1\": the answer is for another video (\"other\")",
                     "Comments v1 x2"}));
}

// A channel that could not be loaded is answered with why, so that its page
// can say so: refused (an HTTP 404), out of reach, or no catalogue at all.
using SaidWhereActed = FetchWorkerTest;

TEST_F(SaidWhereActed, AChannelThatCouldNotLoadIsAnsweredWithWhy) {
    const struct {
        const char* name;
        const char* ytdlp;  // none: no yt-dlp, and no innertube client either
        std::string last;
    } cases[] = {
        {"refused", "[always]\nstderr ERROR: [youtube:tab] UCgone: HTTP Error 404: Not Found\\n\nexit 1\n",
         "ChannelPage UCgone [] failed: yt-dlp failed: ERROR: [youtube:tab] UCgone: HTTP Error 404: Not Found"},
        {"out of reach", kNoNameYtDlpEverywhere, "ChannelPage UCgone [] failed offline: " + kNoName},
        {"no catalogue", nullptr, "ChannelPage UCgone [] failed: " + std::string(sarn::kNoCatalogueText)},
    };
    // The cases share the fixture. The last one sets a missing program and fail_start, which no
    // earlier case would undo, so it must stay last.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.ytdlp != nullptr) {
            use_ytdlp(c.ytdlp);
        } else {
            config.ytdlp_program = "/nonexistent/yt-dlp";
            live->fail_start = true;
        }
        EXPECT_EQ(run({FetchRequest::channel("UCgone")}).back(), c.last);
    }
}

// So is a playlist, whichever backend was asked: a catalogue that cannot
// resolve playlists at all is not why this one did not load.
TEST_F(SaidWhereActed, APlaylistThatCouldNotLoadIsAnsweredWithWhy) {
    const struct {
        const char* name;
        const char* ytdlp;  // none: no yt-dlp; the innertube client is the primary
        bool innertube;     // the innertube client starts (its playlist query fails)
        std::string playlist_error;
        std::string last;
    } cases[] = {
        {"refused", "[always]\nstderr ERROR: [youtube:tab] PLgone: HTTP Error 404: Not Found\\n\nexit 1\n", true,
         "playlist PLgone: not found",
         "PlaylistPage PLgone [] failed: yt-dlp failed: ERROR: [youtube:tab] PLgone: HTTP Error 404: Not Found"},
        {"out of reach", kNoNameYtDlpEverywhere, true, "playlist PLgone: the playlist has no videos",
         "PlaylistPage PLgone [] failed offline: " + kNoName},
        // The innertube client's reason wins over yt-dlp's, when only it met
        // a network out of reach.
        {"refused, then out of reach", "[always]\nstderr ERROR: HTTP Error 429: Too Many Requests\\n\nexit 1\n", true,
         "playlist PLgone: could not connect (Connection refused)",
         "PlaylistPage PLgone [] failed offline: playlist PLgone: could not connect (Connection refused)"},
        {"only the innertube client", nullptr, true, "playlist PLgone: not found",
         "PlaylistPage PLgone [] failed: playlist PLgone: not found"},
        {"no catalogue", nullptr, false, "", "PlaylistPage PLgone [] failed: " + std::string(sarn::kNoCatalogueText)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case resets the program and sets fail_start itself, so these cases do not depend on
        // their order.
        config.ytdlp_program = "/nonexistent/yt-dlp";
        if (c.ytdlp != nullptr) use_ytdlp(c.ytdlp);
        {
            std::lock_guard lock(live->mutex);
            live->fail_start = !c.innertube;
            live->playlist = std::unexpected(c.playlist_error);
        }
        const Lines results = run({FetchRequest::playlist("PLgone")});
        EXPECT_EQ(results.back(), c.last);
        // The failure is the one answer: no page of videos besides it.
        EXPECT_EQ(std::count_if(results.begin(), results.end(),
                                [](const std::string& line) { return line.starts_with("PlaylistPage"); }),
                  1);
    }
}

TEST_F(HonestWindow, StreamAskedWithoutANetworkSaysTheNetworkIsOut) {
    // yt-dlp's stream attempt meets an unreachable network and the Invidious path is missing. The
    // offline status is therefore posted before the no-stream note.
    use_ytdlp("[when best[protocol]\nstderr ERROR: [Errno 101] Network is unreachable\\n\nexit 1\n");
    config.invidious = sarn::InvidiousProbeOptions{{server.base_url() + "/missing"}, 1000ms, 3000ms};
    EXPECT_EQ(after(run({FetchRequest::stream("v1")}), 2),
              (Lines{"Status offline — no live data", "Note " + std::string(sarn::kNoStreamNote)}));
}

}  // namespace
