#pragma once
// Waiting on a device-sync worker from a test, through its handle. The
// test's thread only (the handle's owner).

#include <chrono>
#include <string_view>
#include <thread>
#include <vector>

#include "sarn/sync/handle.h"

namespace sarn::testing {

// Drains the worker's events until a status with this text arrives; every
// pull it sent meanwhile goes to `pulled` when one is given.
inline bool await_status(DeviceSyncHandle& handle, std::string_view text, std::chrono::milliseconds timeout,
                         std::vector<PullResult>* pulled = nullptr) {
    const auto give_up = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < give_up) {
        handle.drain_device_sync([&](PullResult r) {
            if (pulled != nullptr) pulled->push_back(std::move(r));
        });
        if (handle.status_text() == text) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
}

// Asks the worker to end and waits, a few seconds at most, until it has.
inline void stop_worker(DeviceSyncHandle& handle) {
    handle.send(sync_command::Shutdown{});
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (handle.worker_running() && std::chrono::steady_clock::now() < give_up) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace sarn::testing
