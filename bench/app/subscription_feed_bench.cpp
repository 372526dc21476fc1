// Opening Subscriptions after a restart with 200 followed channels: the
// kept records name the channels but hold none of their videos, so the page
// asks for every channel's uploads, a few at a time, from a stand-in for the
// platform on 127.0.0.1 (the innertube client as the primary backend, as
// without yt-dlp), each channel answering 30 uploads. The frames run as the
// window loop runs them (sync, the fetch results taken in, and the page
// rebuilt, solved, placed and drawn when it changed) until every channel has
// answered; the longest of them is compared with the baseline, the frame
// of the same page rebuilt with every upload already loaded, timed in the
// same run (median). The goal: the longest frame while the answers come in
// at most 1.5 times that frame.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../tests/innertube/fake_platform.h"
#include "../../tests/support/stand_in_fetch.h"
#include "bench_support.h"
#include "frame_rig.h"
#include "sarn/actions/kept_records.h"
#include "sarn/actions/shared_reducer.h"

namespace {

using namespace sarn;
using namespace std::chrono_literals;
using innertube::testing::FakePlatform;

constexpr int kChannels = 200;
constexpr int kUploads = 30;
constexpr double kGoalRatio = 1.5;

std::string channel_id(int i) { return fmt::format("UCbenchfollow{:011}", i); }
std::string channel_name(int i) { return fmt::format("Followed channel {}", i); }

// A channel's videos tab as the platform answers it.
std::string channel_answer(int i) {
    std::string items;
    for (int k = 0; k < kUploads; ++k) {
        if (k > 0) items += ",";
        items += fmt::format(
            R"({{"gridVideoRenderer":{{"videoId":"c{:03}v{:04}","title":{{"simpleText":"Upload {} of channel {}"}},)"
            R"("publishedTimeText":{{"simpleText":"{} days ago"}},"viewCountText":{{"simpleText":"{},234 views"}}}}}})",
            i, k, k, i, k + 1, k + 1);
    }
    return fmt::format(
        R"({{"header":{{"c4TabbedHeaderRenderer":{{"channelId":"{}","title":"{}",)"
        R"("subscriberCountText":{{"simpleText":"1.2M subscribers"}}}}}},)"
        R"("contents":{{"twoColumnBrowseResultsRenderer":{{"tabs":[{{"tabRenderer":{{"title":"Home"}}}},)"
        R"({{"tabRenderer":{{"title":"Videos","selected":true,"content":{{"sectionListRenderer":{{"contents":[)"
        R"({{"itemSectionRenderer":{{"contents":[{{"gridRenderer":{{"items":[{}]}}}}]}}}}]}}}}}}}}]}}}}}})",
        channel_id(i), channel_name(i), items);
}

// A folder of its own for the kept records, removed at the end.
struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "sarn-subs-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~Folder() {
        std::error_code ignored;
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
};

}  // namespace

int main() {
    FakePlatform platform;
    if (!platform.started()) {
        fmt::print(stderr, "the stand-in platform did not start\n");
        return 1;
    }
    for (int i = 0; i < kChannels; ++i) platform.answer("browse:" + channel_id(i), channel_answer(i));

    // What the run before kept: the channels' records, none of their videos.
    Folder folder;
    {
        KeptRecordsStore store = KeptRecordsStore::open_in(folder.path);
        KeptRecords records;
        for (int i = 0; i < kChannels; ++i) {
            Channel channel;
            channel.id = channel_id(i);
            channel.name = channel_name(i);
            channel.handle = channel.id;
            channel.seed = channel.id;
            records.channels.push_back(std::move(channel));
        }
        store.save(std::move(records));
        store.finish_writes();
    }

    SarnAppOptions options = bench::detached_options();
    options.records_data_dir = std::optional<std::filesystem::path>(folder.path);
    const std::string origin = platform.origin();
    options.fetch_config = [origin] { return support::stand_in_fetch_config(origin, 8); };
    options.image_store = [] {
        return vorn_ui::image_store::ImageStore::create(
            [](const std::string&) -> std::optional<std::vector<std::uint8_t>> { return std::nullopt; });
    };
    bench::FrameRig rig(SarnApp::create(std::move(options)).start_live().with_route(Route::subscriptions()), 1280, 800);
    for (int i = 0; i < kChannels; ++i) {
        (void)apply_shared_action(action::SetSubscription{channel_id(i), true}, rig.document());
    }
    // The first frames: the page shown, the home feed asked for and answered.
    if (!rig.frame()) return 1;
    rig.text().finish_preparing_fonts();

    // The answers taken in.
    std::vector<double> loading_ms;
    const auto deadline = bench::Clock::now() + 120s;
    auto all_in = [&] {
        const Library& library = rig.app().library();
        return !library.subscription_uploads_loading &&
               library.subscribed_videos().size() == static_cast<std::size_t>(kChannels * kUploads);
    };
    const auto started = bench::Clock::now();
    while (!all_in()) {
        if (bench::Clock::now() > deadline) {
            fmt::print(stderr, "the uploads did not all arrive: {} of {}\n", rig.app().library().subscribed_videos().size(),
                       kChannels * kUploads);
            return 1;
        }
        const auto t0 = bench::Clock::now();
        if (!rig.frame()) return 1;
        loading_ms.push_back(bench::ms_since(t0));
        std::this_thread::sleep_for(1ms);
    }
    const double loading_total = bench::ms_since(started);

    // The same page with every upload loaded, rebuilt.
    std::vector<double> loaded_ms;
    for (int i = 0; i < 23; ++i) {
        const auto t0 = bench::Clock::now();
        rig.sync();
        (void)rig.app().take_structure_dirty();
        if (!rig.rebuild()) return 1;
        if (i >= 3) loaded_ms.push_back(bench::ms_since(t0));
    }

    int asked = 0;
    for (int i = 0; i < kChannels; ++i) asked += platform.count("browse:" + channel_id(i));
    const double longest = *std::max_element(loading_ms.begin(), loading_ms.end());
    const double baseline = bench::median_of(loaded_ms);
    const double ratio = baseline > 0 ? longest / baseline : 0.0;
    fmt::print("app subscriptions feed: {} channels x {} uploads answered in {:.0f} ms over {} frames, {} channel "
               "requests, 1280x800\n",
               kChannels, kUploads, loading_total, loading_ms.size(), asked);
    fmt::print("    longest frame while the answers come in {:9.3f} ms (median {:.3f} ms)\n", longest,
               bench::median_of(loading_ms));
    fmt::print("    baseline: the loaded page rebuilt     {:9.3f} ms (median of {})\n", baseline, loaded_ms.size());
    fmt::print("    ratio longest/baseline {:.2f}; goal at most {:.1f}: {}\n", ratio, kGoalRatio,
               ratio <= kGoalRatio ? "goal met" : "goal not met");
    return 0;
}
