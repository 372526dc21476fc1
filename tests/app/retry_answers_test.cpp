// A page asked for again whose answer fails like the first one, through the
// live root and a real fetch worker whose outside world is a port on this
// machine that nothing listens on, or a local origin that refuses every
// request: Home chosen while on it, Home reached by Back, a search, a channel
// and a playlist asked again, each ends in the words of its first failure,
// never in loading cards once the worker has answered.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "vorn_test/closed_port.h"
#include "../support/stand_in_fetch.h"
#include "live_on_disk.h"
#include "page_test_support.h"
#include "root_harness.h"
#include "sarn/app/failure_text.h"
#include "sarn/backend/live_catalog.h"
#include "vorn_test/local_server.h"

namespace sarn {
namespace {

using namespace std::chrono_literals;
using test::page_text;
using test::quiet_options;
using test::RootHarness;

using vorn_test::closed_port;

// The worker's live backend, counting what it is asked: an answer that
// fails at once can land in the same event that asked, so a loading flag
// seen afterwards cannot tell whether anything was asked.
class CountingBackend : public LiveCatalogBackend {
public:
    CountingBackend(std::unique_ptr<LiveCatalogBackend> inner, std::shared_ptr<std::atomic<int>> asked)
        : m_inner(std::move(inner)), m_asked(std::move(asked)) {}

    std::string_view name() const override { return m_inner->name(); }
    CatalogResult<CatalogPage> search(std::string_view query) override { return count(), m_inner->search(query); }
    CatalogResult<CatalogPage> video(std::string_view id) override { return count(), m_inner->video(id); }
    CatalogResult<CatalogPage> channel(std::string_view id) override { return count(), m_inner->channel(id); }
    CatalogResult<CatalogPage> related(std::string_view id) override { return count(), m_inner->related(id); }
    CatalogResult<CatalogPage> trending() override { return count(), m_inner->trending(); }
    CatalogResult<PlaylistAnswer> playlist(std::string_view id) override { return count(), m_inner->playlist(id); }
    CatalogResult<std::vector<Comment>> comments(std::string_view id) override {
        return count(), m_inner->comments(id);
    }
    CatalogResult<CatalogPage> popular_search(std::string_view topic) override {
        return count(), m_inner->popular_search(topic);
    }
    CatalogResult<PlaybackSource> playback_source(std::string_view id) override {
        return count(), m_inner->playback_source(id);
    }
    CatalogResult<SearchItems> search_items(std::string_view text) override {
        return count(), m_inner->search_items(text);
    }
    CatalogResult<PlaylistAnswer> fetch_playlist(std::string_view id) override {
        return count(), m_inner->fetch_playlist(id);
    }

private:
    void count() { m_asked->fetch_add(1); }

    std::unique_ptr<LiveCatalogBackend> m_inner;
    std::shared_ptr<std::atomic<int>> m_asked;
};

// An origin that answers every request with 404.
class RefusingOrigin {
public:
    RefusingOrigin() {
        const auto refuse = [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        };
        m_server.server().Get(".*", refuse);
        m_server.server().Post(".*", refuse);
        m_started = m_server.start();
    }
    bool started() const { return m_started; }
    std::string origin() const { return m_server.base_url(); }

private:
    vorn_test::LocalServer m_server;
    bool m_started = false;
};

// Frames until `done` holds; false after a long limit (a page that waits
// for ever).
bool frames_until(RootHarness& h, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        h.frame();
        std::this_thread::sleep_for(2ms);
    }
    // What the last result marked is built by now.
    h.frame();
    h.frame();
    return true;
}

// Frames until the count of backend calls has stood still for a while:
// every request made so far has reached the backend.
bool frames_until_still(RootHarness& h, const std::atomic<int>& asked) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    int last = asked.load();
    auto since = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - since < 300ms) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        h.frame();
        std::this_thread::sleep_for(2ms);
        if (const int now = asked.load(); now != last) {
            last = now;
            since = std::chrono::steady_clock::now();
        }
    }
    return true;
}

// One thing the user asks for, what it sets loading, and when its answer
// has been taken in.
struct Ask {
    const char* what;
    std::function<void(RootHarness&)> act;
    std::function<bool(const Library&)> loading;
    std::function<bool(const Library&)> answered;
    std::string words;  // what its page says once the answer failed
    // Home's first try is the start's feed: each of its asks is a retry.
    bool asked_at_start = false;
};

void expect_each_retry_ends_as_its_first_try(const std::string& origin) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    SarnAppOptions options = quiet_options();
    options.fetch_config = [origin, asked] {
        FetchWorkerConfig config = support::stand_in_fetch_config(origin, 0);
        config.live_backend = [live = std::move(config.live_backend),
                               asked]() -> CatalogResult<std::unique_ptr<LiveCatalogBackend>> {
            auto inner = live();
            if (!inner) return std::unexpected(inner.error());
            return std::make_unique<CountingBackend>(std::move(*inner), asked);
        };
        return config;
    };
    RootHarness h(SarnApp::create(options).start_live());
    SarnApp& app = h.app();

    auto search = [](std::string text) {
        return [text](RootHarness& h) {
            h.app().search_text().publish(text);
            h.run({intent::Search{}});
        };
    };
    const Ask asks[] = {
        {"Home chosen while on Home", [](RootHarness& h) { h.run({intent::Navigate{Route::home()}}); },
         [](const Library& l) { return l.home_loading; }, [](const Library& l) { return !l.home_loading; },
         "You're offline", true},
        {"Back to an empty Home",
         [](RootHarness& h) {
             h.run({intent::Navigate{Route::trending()}});
             h.frame();
             h.run({intent::GoBack{}});
         },
         [](const Library& l) { return l.home_loading; }, [](const Library& l) { return !l.home_loading; },
         "You're offline", true},
        {"a search", search("cats"), [](const Library& l) { return l.search_loading; },
         [](const Library& l) { return !l.search_loading; }, "Search delayed"},
        {"a channel", [](RootHarness& h) { h.run({intent::OpenCreator{"UCretry"}}); },
         [](const Library& l) { return !l.channel_errors.contains("UCretry"); },
         [](const Library& l) { return l.channel_errors.contains("UCretry"); }, std::string(kChannelFailedTitle)},
        {"a playlist", [](RootHarness& h) { h.run({intent::OpenPlaylist{"PLretry"}}); },
         [](const Library& l) { return !l.playlist_errors.contains("PLretry"); },
         [](const Library& l) { return l.playlist_errors.contains("PLretry"); }, std::string(kPlaylistFailedTitle)},
    };

    // The first feed of the start fails.
    h.frame();
    ASSERT_TRUE(frames_until(h, [&] { return !app.library().home_loading; })) << page_text(app);
    ASSERT_TRUE(test::shows(app, "You're offline")) << page_text(app);
    const std::string first_home = page_text(app);

    for (const Ask& ask : asks) {
        SCOPED_TRACE(ask.what);
        std::optional<std::string> first;
        if (ask.asked_at_start) first = first_home;
        while (true) {
            // What earlier asks left in flight is answered first.
            ASSERT_TRUE(frames_until_still(h, *asked));
            const int before = asked->load();
            ask.act(h);
            EXPECT_TRUE(ask.loading(app.library()) || asked->load() > before) << "nothing was asked";
            ASSERT_TRUE(frames_until(h, [&] { return ask.answered(app.library()) && asked->load() > before; }))
                << "nothing was asked, or no answer came\n"
                << page_text(app);
            const std::string page = page_text(app);
            EXPECT_NE(page.find(ask.words), std::string::npos) << page;
            if (first) {
                EXPECT_EQ(page, *first) << "the retry does not end as the first try did";
                break;
            }
            first = page;
        }
    }
}

TEST(NothingLeftBehind, ARetryWithTheNetworkClosedEndsAsTheFirstTryDid) {
    const int port = closed_port();
    ASSERT_GT(port, 0);
    expect_each_retry_ends_as_its_first_try(fmt::format("http://127.0.0.1:{}", port));
}

TEST(NothingLeftBehind, ARetryAgainstAnOriginThatRefusesEndsAsTheFirstTryDid) {
    RefusingOrigin refusing;
    ASSERT_TRUE(refusing.started());
    expect_each_retry_ends_as_its_first_try(refusing.origin());
}

}  // namespace
}  // namespace sarn
