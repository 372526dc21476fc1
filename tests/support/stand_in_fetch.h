// The live fetch worker's configuration for tests and benchmarks whose
// outside world is one server on 127.0.0.1: the innertube client, the
// crowd-sourced services and Invidious all at its origin, and no yt-dlp, so
// that the innertube client is the primary backend as well as the
// enrichment client. Built on the interface thread, like every fetch
// configuration.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "sarn/backend/fetch_worker.h"
#include "sarn/innertube/fetch_wiring.h"

namespace sarn::support {

// Starts the worker's thread as the program does, but keeps it: as the test
// program ends, each thread that has ended is joined (one still at work is
// given a few seconds). A thread still ending as the process ends would race
// the TLS library's own end, which the local server's library started, and
// could abort a run whose tests all passed.
inline ThreadStarter joined_thread_starter() {
    struct Started {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> ended;
    };
    struct Threads {
        std::mutex mutex;
        std::vector<Started> started;
        ~Threads() {
            using namespace std::chrono_literals;
            const auto deadline = std::chrono::steady_clock::now() + 5s;
            for (Started& s : started) {
                while (!s.ended->load() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
                if (s.ended->load()) {
                    s.thread.join();
                } else {
                    s.thread.detach();
                }
            }
        }
    };
    static Threads threads;
    return [](std::function<void()> body) -> std::expected<void, std::string> {
        auto ended = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard lock(threads.mutex);
        try {
            threads.started.push_back(Started{std::thread([body = std::move(body), ended] {
                                                  body();
                                                  ended->store(true);
                                              }),
                                              ended});
        } catch (const std::system_error& error) {
            return std::unexpected(std::string(error.what()));
        }
        return {};
    };
}

// `answer_cache_capacity` 0 turns the sharing of answers off.
inline FetchWorkerConfig stand_in_fetch_config(const std::string& origin, std::size_t answer_cache_capacity) {
    using namespace std::chrono_literals;
    innertube::ClientConfig client;
    client.origin = origin;
    client.call_budget = 10s;
    client.answer_cache_capacity = answer_cache_capacity;
    FetchWorkerConfig config = live_fetch_worker_config(client);
    config.ytdlp_program = "/nonexistent/yt-dlp";
    config.extras = ExtrasEndpoints{origin, origin, origin};
    config.invidious = InvidiousProbeOptions{{origin}, 5000ms, 10000ms};
    config.start_thread = joined_thread_starter();
    return config;
}

}  // namespace sarn::support
