// A live root with the real device-sync worker over folders of a test's own:
// the history under dir/data, the peer store under dir/state, the shared
// document in dir/shared.automerge, so that a second root over the same
// folders is a restart. The fetch worker asks the test's catalogue; the
// device key comes from fixed material. Test thread only.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "../app/root_harness.h"
#include "sarn/app/action_tree.h"
#include "sarn/sync/worker.h"
#include "vorn_ui/persist.h"

namespace sarn::testing {

using CatalogueFactory = std::function<CatalogResult<std::unique_ptr<LiveCatalogBackend>>()>;

inline std::unique_ptr<test::RootHarness> start_live_root(const std::filesystem::path& dir,
                                                          DeviceSyncWorkerOptions worker, CatalogueFactory catalogue) {
    using namespace std::chrono_literals;
    SarnAppOptions options = test::quiet_options();
    options.history_data_dir = std::optional<std::filesystem::path>(dir / "data");
    options.start_device_sync = [dir, worker](std::string_view name) {
        return start_device_sync_worker_with(
            name, [] { return std::expected<std::vector<std::uint8_t>, std::string>(SyncBytes(32, 7)); },
            dir / "state" / "vorn-sarn" / "grayjay-peers.json", worker);
    };
    options.fetch_config = [catalogue = std::move(catalogue)] {
        FetchWorkerConfig config;
        config.ytdlp_program = "/nonexistent/yt-dlp";
        config.live_backend = catalogue;
        config.extras = {"http://127.0.0.1:9", "http://127.0.0.1:9", "http://127.0.0.1:9"};
        config.invidious = InvidiousProbeOptions{{"http://127.0.0.1:9/inv"}, 500ms, 1000ms};
        config.http_timeout = 1000ms;
        return config;
    };
    auto harness = std::make_unique<test::RootHarness>(SarnApp::create(std::move(options)).start_live());
    auto store = vorn_ui::persist::DocumentStore::open_at(dir / "shared.automerge");
    EXPECT_TRUE((harness->document().merge(store.document())).has_value());
    return harness;
}

// The shared document goes where the runtime keeps it.
inline void keep_document(const std::filesystem::path& dir, test::RootHarness& h) {
    auto store = vorn_ui::persist::DocumentStore::open_at(dir / "shared.automerge");
    ASSERT_TRUE(store.document().merge(h.document()).has_value());
    ASSERT_TRUE(store.save_if_changed().has_value());
}

// Removes a test's folders. The worker of a root that has just ended may
// still finish its pass and write the peer store: a file that comes or goes
// while the folder is removed is tried again.
inline void remove_test_folder(const std::filesystem::path& dir) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
        std::error_code failed;
        std::filesystem::remove_all(dir, failed);
        if (!failed || std::chrono::steady_clock::now() >= give_up) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

template <typename Pred>
bool frames_until(test::RootHarness& h, Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < give_up) {
        h.frame();
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

inline vorn_ui::OperationRequest operation_request(const SarnOperation& op) {
    return {1, std::string(kOperationKind), encode_json(op)};
}

}  // namespace sarn::testing
