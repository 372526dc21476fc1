// A file written whole, on its store's writer thread, whose failed write is
// said on every page and tried again every few seconds until one lands:
// since each write holds everything, the one that lands carries all that
// changed meanwhile. What the interface keeps of it between frames.
//
// Interface thread only.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace sarn {

class FailedWriteRetry {
public:
    using Clock = std::chrono::steady_clock;

    explicit FailedWriteRetry(Clock::duration interval) : m_interval(interval) {}

    // Takes in how the store's last write went, puts the notice (`text`
    // with the failure in place of {}) in `notice` or clears it, and asks
    // the store to write again once the interval has passed. Answers
    // whether the notice changed. The store offers take_write_failure(),
    // write_failure() and retry().
    template <class Store>
    bool follow(Store& store, std::string_view text, std::optional<std::string>& notice, Clock::time_point now) {
        (void)store.take_write_failure();
        const std::optional<std::string>& failure = store.write_failure();
        std::optional<std::string> said;
        if (failure) said = fmt::format(fmt::runtime(text), *failure);
        const bool changed = said != notice;
        if (changed) notice = std::move(said);
        if (!failure) {
            m_retry_at.reset();
        } else if (!m_retry_at) {
            m_retry_at = now + m_interval;
        } else if (now >= *m_retry_at) {
            // On the writer thread; how it went wakes the loop (the store's listener).
            store.retry();
            m_retry_at = now + m_interval;
        }
        return changed;
    }

    // When the next try is due, while a write is failing.
    const std::optional<Clock::time_point>& due() const { return m_retry_at; }

private:
    Clock::duration m_interval;
    std::optional<Clock::time_point> m_retry_at;
};

}  // namespace sarn
