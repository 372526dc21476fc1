// The Subscriptions feed of the real program after a restart: the shared
// library names the followed channels and the kept records know them, but
// none of their videos is kept. Opening the page asks the origin (the
// innertube client, as without yt-dlp) for each channel's uploads once; a
// channel the origin refuses is named on the page.
#include <set>

#include "channel_answers.h"
#include "kept_files_window.h"
#include "sarn/actions/shared_reducer.h"
#include "sarn/innertube/parse.h"

namespace sarn::entry {
namespace {

using namespace window;

constexpr int kFollowed = 4;
constexpr int kRefused = 2;  // the origin answers 403 for its page
constexpr const char* kRefusal = R"({"error":{"code":403,"message":"The caller does not have permission"}})";

std::string followed_id(int i) { return fmt::format("UCwindowfollow{:010}", i); }
std::string followed_name(int i) { return fmt::format("Followed {}", i); }
std::string upload_prefix(int i) { return fmt::format("win{}v", i); }

class NothingLeftBehind : public KeptFilesWindow {
protected:
    // The platform's API: the followed channels' pages, the refusal, and
    // nothing for anything else (the home feed fails).
    void add_routes(httplib::Server& server) override {
        KeptFilesWindow::add_routes(server);
        server.Post(R"(/youtubei/v1/(.+))", [this](const httplib::Request& request, httplib::Response& response) {
            const auto body = nlohmann::json::parse(request.body, nullptr, false);
            const std::string browse = body.is_object() ? body.value("browseId", "") : "";
            {
                std::lock_guard lock(m_mu);
                m_browsed.push_back(browse);
            }
            for (int i = 0; i < kFollowed; ++i) {
                if (browse != followed_id(i)) continue;
                if (i == kRefused) {
                    response.status = 403;
                    response.set_content(kRefusal, "application/json");
                } else {
                    response.set_content(answer(i), "application/json");
                }
                return;
            }
            response.status = 404;
            response.set_content(R"({"error":{"code":404,"message":"Requested entity was not found."}})",
                                 "application/json");
        });
    }

    std::string answer(int i) const {
        return test::channel_answer(m_server.base_url(), followed_id(i), followed_name(i), upload_prefix(i));
    }
    int browsed(const std::string& id) {
        std::lock_guard lock(m_mu);
        return static_cast<int>(std::count(m_browsed.begin(), m_browsed.end(), id));
    }

    // What an earlier run left: the subscriptions in the shared library and
    // the channels' records, none of their videos.
    void leave_earlier_run() {
        std::filesystem::create_directories(m_home.shared_document().parent_path());
        {
            auto store = vorn_ui::persist::DocumentStore::open_at(m_home.shared_document());
            for (int i = 0; i < kFollowed; ++i) {
                ASSERT_TRUE(apply_shared_action(action::SetSubscription{followed_id(i), true}, store.document()));
            }
            ASSERT_TRUE(store.save_if_changed().has_value());
        }
        KeptRecordsStore records = KeptRecordsStore::open_in(m_home.data());
        KeptRecords kept;
        for (int i = 0; i < kFollowed; ++i) {
            Channel channel;
            channel.id = followed_id(i);
            channel.name = followed_name(i);
            channel.handle = channel.id;
            channel.seed = channel.id;
            kept.channels.push_back(std::move(channel));
        }
        records.save(std::move(kept));
        records.finish_writes();
    }

    // The twin opens the shared document the program opened.
    std::function<void(test::RootHarness&)> shared_document() {
        return [this](test::RootHarness& harness) {
            auto document = automerge::Document::load(
                [&] {
                    const std::string bytes = read_file(m_home.shared_document());
                    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
                }());
            ASSERT_TRUE(document.has_value());
            harness.document() = std::move(*document);
        };
    }

    std::vector<std::string> m_browsed;  // guarded by m_mu
};

TEST_F(NothingLeftBehind, SubscriptionsAfterARestartShowEveryChannelsUploadsAndNameTheRefusedOne) {
    leave_earlier_run();
    // yt-dlp answers as a missing program would: the innertube client asks.
    m_home.set_ytdlp_scenario("[always]\nexit 127\n");
    auto running = launch({});
    ASSERT_TRUE(running.has_value());
    Twin twin([this](SarnAppOptions options) { return twin_of_files(std::move(options)); }, shared_document());
    twin.harness().frame();  // laid out at the window's width
    ASSERT_TRUE(shows(*running, twin, {0, 66, 86, 800}));  // the sidebar
    for (int i = 0; i < kFollowed; ++i) EXPECT_EQ(browsed(followed_id(i)), 0) << "asked before Subscriptions opened";

    click(*running, twin.centre_of("nav_subs"));
    twin.run({intent::Navigate{Route::subscriptions()}});
    // Each channel is asked for once, the refused one too.
    ASSERT_TRUE(wait_until([&] {
        for (int i = 0; i < kFollowed; ++i) {
            if (browsed(followed_id(i)) == 0) return false;
        }
        return true;
    }, kWorkerRoad)) << running->process.standard_error();

    // The twin gets what the program got.
    for (int i = 0; i < kFollowed; ++i) {
        if (i == kRefused) {
            Channel asked;
            asked.id = followed_id(i);
            twin.take(FetchResult{FetchResult::ChannelPage{
                asked, {}, FetchFailure{"channel: HTTP 403: The caller does not have permission", false}}});
            continue;
        }
        auto page = innertube::parse_channel(answer(i));
        ASSERT_TRUE(page.has_value()) << page.error();
        twin.take(FetchResult{FetchResult::ChannelPage{page->channel, page->uploads}});
    }
    twin.harness().frame();
    twin.settle_images();
    for (int i = 0; i < kFollowed; ++i) {
        EXPECT_EQ(twin.find(fmt::format("video_card_{}0001", upload_prefix(i))).has_value(), i != kRefused) << i;
    }
    ASSERT_TRUE(names(twin, "1 channel couldn't be loaded"));
    ASSERT_TRUE(names(twin, followed_name(kRefused) + ": "));
    const auto grid = twin.find("video_grid");
    const auto failures = twin.find("subscription_failures");
    ASSERT_TRUE(grid.has_value() && failures.has_value());
    EXPECT_TRUE(shows(*running, twin, failures->rect, 0.002));
    EXPECT_TRUE(shows(*running, twin, {grid->rect.x0, grid->rect.y0, grid->rect.x1, std::min(grid->rect.y1, 800.0)},
                      0.002));
    leave_picture(*running, "subscriptions-after-restart");
    // Nothing more was asked: one request per channel.
    std::this_thread::sleep_for(1s);
    for (int i = 0; i < kFollowed; ++i) EXPECT_EQ(browsed(followed_id(i)), 1) << followed_id(i);
    close_and_expect_clean_exit(*running);
}

}  // namespace
}  // namespace sarn::entry
