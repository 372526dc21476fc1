// What importing a paired phone's subscriptions costs the interface thread:
// a message of 200 pulled channels against a library of 1,000 channels, 800
// of them followed and 200 removed, each act with its time. The pulled ones
// are a mix: followed here under another spelling, removed here before or
// after the phone subscribed, and new. The goal: the whole frame that
// imports the message (the decisions, the dispatched actions, the projection
// and the snapshot for the next pass) under 5 ms. The ratio compares the
// decisions with the baseline, a copy of the import as it was before it knew
// the times: it compared every pulled channel with every entry of the
// library's lists, looking each entry's channel up anew.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <random>
#include <vector>

#include "bench_support.h"
#include "frame_rig.h"
#include "sarn/actions/shared_reducer.h"
#include "sarn/app/pulled_subscriptions.h"
#include "sarn/model/platform_url.h"

namespace {

using namespace sarn;

constexpr std::size_t kChannels = 1000;
constexpr std::size_t kFollowed = 800;  // the other 200 are removed
constexpr std::size_t kPulled = 200;
constexpr double kGoalMs = 5.0;

constexpr std::int64_t kSubscribedAt = 1'700'000'000;
constexpr std::int64_t kRemovedAt = 1'750'000'000;

std::string channel_id(std::size_t i) { return fmt::format("UCbenchchannel{:010}", i); }

Library catalogue() {
    Library library;
    for (std::size_t i = 0; i < kChannels; ++i) {
        Channel channel;
        channel.id = channel_id(i);
        channel.name = fmt::format("Channel {}", i);
        channel.handle = fmt::format("@channel{}", i);
        channel.seed = channel.id;
        library.channels.push_back(std::move(channel));
    }
    return library;
}

// The shared document: every act committed at its own time.
std::vector<std::uint8_t> library_document() {
    automerge::Document document;
    for (std::size_t i = 0; i < kChannels; ++i) {
        const bool followed = i < kFollowed;
        (void)apply_shared_action(action::SetSubscription{channel_id(i), followed}, document);
        automerge::CommitOptions at;
        at.time = followed ? kSubscribedAt + static_cast<std::int64_t>(i) : kRemovedAt;
        document.commit(at);
    }
    return document.save();
}

PullResult phone_message() {
    const std::string www(kPlatformWwwOrigin);
    PullResult pulled;
    auto add = [&](std::string url, std::string id, std::int64_t created) {
        pulled.subscription_urls.push_back(url);
        pulled.channels.push_back(PulledChannel{url, std::move(id), "Pulled", "", {}, created});
    };
    for (std::size_t i = 0; i < 120; ++i) {  // followed here, under the id or the handle
        if (i % 2 == 0) {
            add(www + "channel/" + channel_id(i), channel_id(i), kSubscribedAt);
        } else {
            add(fmt::format("{}@channel{}", www, i), "", kSubscribedAt);
        }
    }
    for (std::size_t i = 800; i < 840; ++i) add(www + "channel/" + channel_id(i), channel_id(i), kRemovedAt - 10);
    for (std::size_t i = 840; i < 860; ++i) add(www + "channel/" + channel_id(i), channel_id(i), kRemovedAt + 10);
    for (std::size_t i = 0; i < 20; ++i) add(fmt::format("{}@newchannel{}", www, i), "", kRemovedAt + 10);
    // Mixed, the same way every run: the first 100 are the ones a message imports.
    std::vector<std::size_t> order(kPulled);
    for (std::size_t i = 0; i < kPulled; ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    PullResult mixed;
    for (std::size_t i : order) {
        mixed.subscription_urls.push_back(pulled.subscription_urls[i]);
        mixed.channels.push_back(pulled.channels[i]);
    }
    return mixed;
}

// The import's decisions before the times: a copy of the loop it ran.
std::vector<SarnAction> baseline_decisions(const Library& library, const PullResult& pulled) {
    std::vector<SarnAction> actions;
    std::vector<std::string> imported;
    std::size_t described = 0;
    const std::size_t count = std::min(pulled.subscription_urls.size(), kPulledSubscriptionsPerMessage);
    for (std::size_t i = 0; i < count; ++i) {
        const auto normalized = normalize_watch_url(pulled.subscription_urls[i]);
        if (!normalized || normalized->size() > kLongestPulledSubscription) continue;
        const std::string key = library.channel_key(*normalized);
        auto same_channel = [&](const std::string& entry) {
            return entry == *normalized || library.channel_key(entry) == key;
        };
        const bool followed = std::any_of(library.subscriptions.begin(), library.subscriptions.end(), same_channel) ||
                              std::any_of(imported.begin(), imported.end(), same_channel);
        if (!followed && std::any_of(library.subscription_removals.begin(), library.subscription_removals.end(),
                                     same_channel)) {
            continue;
        }
        const auto& url = pulled.subscription_urls[i];
        if (std::any_of(pulled.channels.begin(), pulled.channels.end(), [&](const PulledChannel& c) { return c.url == url; })) {
            ++described;
        }
        if (followed) continue;
        imported.push_back(*normalized);
        actions.emplace_back(action::SetSubscription{*normalized, true});
    }
    benchmark::DoNotOptimize(described);
    return actions;
}

// A root over the library, its device-sync worker end held here.
struct ImportRig {
    ImportRig() : ImportRig(make_queue<SyncWorkerEvent>(0), make_queue<SyncCommand>(kSyncCommandCapacity)) {}

    ImportRig(std::pair<QueueSender<SyncWorkerEvent>, QueueReceiver<SyncWorkerEvent>> events,
              std::pair<QueueSender<SyncCommand>, QueueReceiver<SyncCommand>> commands)
        : events(std::move(events.first)),
          commands(std::move(commands.second)),
          rig(SarnApp::create(bench::detached_options())
                  .with_library(catalogue())
                  .with_device_sync(DeviceSyncHandle(std::move(events.second), std::move(commands.first), "Ready",
                                                     DeviceSyncState::Ready)),
              1280, 800) {
        static const std::vector<std::uint8_t> bytes = library_document();
        ok = rig.document().apply(bytes).has_value() && rig.frame() && rig.frame();
    }

    // The frame that imports the message, in milliseconds.
    double import_ms(const PullResult& message) {
        (void)events.try_send(sync_event::Pulled{message});
        const auto t0 = bench::Clock::now();
        rig.sync();
        return bench::ms_since(t0);
    }

    QueueSender<SyncWorkerEvent> events;
    QueueReceiver<SyncCommand> commands;
    bench::FrameRig rig;
    bool ok = false;
};

const PullResult& message() {
    static const PullResult pulled = phone_message();
    return pulled;
}

const Library& projected_library() {
    static const Library library = [] {
        ImportRig rig;
        return rig.rig.app().library();
    }();
    return library;
}

void BM_ImportFrame(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        auto rig = std::make_unique<ImportRig>();
        state.ResumeTiming();
        (void)rig->events.try_send(sync_event::Pulled{message()});
        rig->rig.sync();
        state.PauseTiming();
        rig.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_ImportFrame)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_ImportDecisions(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(plan_pulled_subscriptions(projected_library(), message()));
}
BENCHMARK(BM_ImportDecisions)->Unit(benchmark::kMicrosecond);

void BM_BaselineImportDecisions(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(baseline_decisions(projected_library(), message()));
}
BENCHMARK(BM_BaselineImportDecisions)->Unit(benchmark::kMillisecond)->Iterations(3);

// What the frame spends on the library's description for the next pass.
void BM_Snapshot(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(device_sync_snapshot(projected_library()));
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

template <class Fn>
double median_ms(int runs, Fn&& fn) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) ms.push_back(fn());
    return bench::median_of(ms);
}

}  // namespace

int main(int argc, char** argv) {
    {
        ImportRig probe;
        const Library& library = probe.rig.app().library();
        if (!probe.ok || library.subscriptions.size() != kFollowed ||
            library.subscription_removals.size() != kChannels - kFollowed ||
            library.subscription_times.size() != kChannels) {
            fmt::print(stderr, "the benchmark library could not be set up\n");
            return 1;
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const double frame = median_ms(15, [] {
        ImportRig rig;
        return rig.import_ms(message());
    });
    auto timed = [](auto fn) {
        return [fn] {
            const auto t0 = bench::Clock::now();
            benchmark::DoNotOptimize(fn());
            return bench::ms_since(t0);
        };
    };
    const Library& library = projected_library();
    const double decisions = median_ms(51, timed([&] { return plan_pulled_subscriptions(library, message()); }));
    const double baseline = median_ms(3, timed([&] { return baseline_decisions(library, message()); }));
    const auto planned = plan_pulled_subscriptions(library, message()).actions.size();
    const auto baseline_actions = baseline_decisions(library, message()).size();
    fmt::print("device-sync import: {} pulled channels against {} channels ({} followed, {} removed)\n", kPulled,
               kChannels, kFollowed, kChannels - kFollowed);
    // The baseline knows no times: it never brings back a channel removed here.
    fmt::print("    baseline decisions (before the times)  median {:9.3f} ms, {} actions\n", baseline, baseline_actions);
    fmt::print("    decisions                              median {:9.3f} ms, {} actions\n", decisions, planned);
    fmt::print("    ratio baseline/decisions {:.1f}x\n", decisions > 0 ? baseline / decisions : 0.0);
    fmt::print("    whole import frame                     median {:9.3f} ms; goal, under {:.0f} ms: {}\n", frame,
               kGoalMs, frame < kGoalMs ? "goal met" : "goal not met");
    return 0;
}
