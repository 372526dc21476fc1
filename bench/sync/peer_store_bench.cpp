// What sharing the peer store between windows costs a sync pass, with 64
// devices stored (the most the store holds). The baseline is the store work
// a pass did before: one write of the whole list. A pass now reads the store
// before it starts, looks again before each pull and each push (reading it
// only when another window replaced it), and at its end writes under the
// lock beside the file: it reads the store there, puts the pass's sync
// fields onto it and writes it. Printed: the medians, their ratio to the
// baseline, and the goal that what this adds to the pass stays under 5 ms
// (the write itself, with its two flushes to the disk, was there before).
// The files are in a temporary folder.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "sarn/sync/peer_store.h"

namespace {

using namespace sarn;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDevices = 64;
constexpr int kRuns = 41;
constexpr double kGoalMs = 5.0;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::vector<PeerRecord> stored_devices() {
    std::vector<PeerRecord> peers;
    for (std::size_t i = 0; i < kDevices; ++i) {
        PeerRecord r;
        r.id = fmt::format("{:0>43}=", i);
        r.name = fmt::format("Phone number {}", i);
        r.descriptor = PeerDescriptor{r.id, {fmt::format("192.168.1.{}", i + 2), "fd00::1"}, 12315};
        r.approved_at = 1'700'000'000 + i;
        r.last_sync_at = 1'700'100'000 + i;
        if (i % 8 == 0) r.last_error = "transport error: io: Connection refused";
        peers.push_back(std::move(r));
    }
    return peers;
}

std::vector<PeerSyncOutcome> outcomes_of_a_pass(std::uint64_t at) {
    std::vector<PeerSyncOutcome> outcomes;
    for (std::size_t i = 0; i < kDevices; ++i) {
        std::optional<std::string> error;
        if (i % 5 == 0) error = "transport error: timed out waiting for the peer's subscriptions";
        outcomes.push_back(PeerSyncOutcome{fmt::format("{:0>43}=", i), at, std::move(error)});
    }
    return outcomes;
}

void fail(std::string_view what) {
    fmt::print(stderr, "{}\n", what);
    std::exit(1);
}

}  // namespace

int main() {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / fmt::format("sarn-peer-store-bench-{}", ::getpid());
    std::filesystem::remove_all(dir);
    const std::filesystem::path store = dir / "vorn-sarn" / "grayjay-peers.json";
    const std::vector<PeerRecord> devices = stored_devices();

    std::vector<double> baseline;
    std::vector<double> end_of_pass;
    std::vector<double> whole_pass;
    for (int run = 0; run < kRuns; ++run) {
        if (!save_peer_store(store, devices)) fail("the store could not be written");

        // Before: the pass wrote its list once.
        auto t0 = Clock::now();
        if (!save_peer_store(store, devices)) fail("the store could not be written");
        baseline.push_back(ms_since(t0));

        // Now: the store, which the last pass wrote, is read when the pass
        // starts; before each pull and push its stamp tells that no window
        // replaced it since, so it is not read again.
        const auto outcomes = outcomes_of_a_pass(1'800'000'000 + static_cast<std::uint64_t>(run));
        t0 = Clock::now();
        PeerStoreStamp read_stamp;
        if (!load_peer_store(store, &read_stamp)) fail("the store could not be read");
        for (std::size_t look = 0; look < 2 * kDevices; ++look) {
            if (peer_store_stamp(store) != read_stamp) fail("the store changed under the benchmark");
        }
        const double reads = ms_since(t0);
        t0 = Clock::now();
        auto written = update_peer_store(
            store, [&](std::vector<PeerRecord>& peers) { return apply_sync_outcomes(peers, outcomes); });
        if (!written || written->write_error) fail("the store could not be updated");
        const double merged = ms_since(t0);
        end_of_pass.push_back(merged);
        whole_pass.push_back(reads + merged);
    }
    std::filesystem::remove_all(dir);

    const double before = median(baseline);
    const double at_end = median(end_of_pass);
    const double whole = median(whole_pass);
    std::vector<double> added;
    for (std::size_t i = 0; i < whole_pass.size(); ++i) added.push_back(whole_pass[i] - baseline[i]);
    const double extra = median(added);
    fmt::print("peer store work of one sync pass, {} devices stored ({} runs, medians)\n", kDevices, kRuns);
    fmt::print("    before: one write of the list                          {:8.3f} ms\n", before);
    fmt::print("    end of the pass: read under the lock, merge, write     {:8.3f} ms  ratio {:.2f}x\n", at_end,
               at_end / before);
    fmt::print("    whole pass: one read, {} looks, the end               {:8.3f} ms  ratio {:.2f}x\n", 2 * kDevices,
               whole, whole / before);
    fmt::print("    added to the pass                                      {:8.3f} ms; goal, under {:.0f} ms: {}\n",
               extra, kGoalMs, extra < kGoalMs ? "goal met" : "goal not met");
    return 0;
}
