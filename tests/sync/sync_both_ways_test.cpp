// The times a phone sends with its subscriptions and removals: seconds, as
// they are when a phone's clock can have made them, and 0 otherwise; and the
// times sent to it.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sarn/sync/packages.h"

namespace {

using namespace sarn;

constexpr std::int64_t kNow = 1'800'000'000;

SyncBytes bytes_of(std::string_view text) { return SyncBytes(text.begin(), text.end()); }

TEST(SyncBothWays, APhonesTimesAreReadAsSecondsWhenTheyCanBeTrue) {
    struct Row {
        std::string json;  // the value of creationTime and of the removal
        std::int64_t seconds;
    };
    const Row rows[] = {
        {"1700000000", 1700000000},
        {"0", 0},
        {std::to_string(kNow + kPeerClockAllowanceSeconds), kNow + kPeerClockAllowanceSeconds},
        // Further ahead than a clock may be: milliseconds taken for
        // seconds, or nonsense.
        {std::to_string(kNow + kPeerClockAllowanceSeconds + 1), 0},
        {"1700000000123", 0},
        {"18446744073709551615", 0},
        {"-62135596800", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.json);
        auto package = decode_subscriptions_package(
            bytes_of(R"({"subscriptions":[{"channel":{"id":{"platform":"YouTube","value":"UC1"},"name":"One",)"
                     R"("url":"https://www.youtube.com/@one","urlAlternatives":["https://www.youtube.com/channel/UC1"]},)"
                     R"("creationTime":)" + row.json + R"(}],"subscriptionRemovals":{"https://www.youtube.com/@two":)" +
                     row.json + "}}"),
            kNow);
        ASSERT_TRUE(package.has_value());
        ASSERT_EQ(package->channels.size(), 1u);
        EXPECT_EQ(package->channels[0].created_at, row.seconds);
        EXPECT_EQ(package->channels[0].alternatives, std::vector<std::string>{"https://www.youtube.com/channel/UC1"});
        EXPECT_EQ(package->removals, (std::vector<PulledRemoval>{{"https://www.youtube.com/@two", row.seconds}}));
    }
    // Without a creationTime the time is unknown.
    auto undated = decode_subscriptions_package(
        bytes_of(R"({"subscriptions":[{"channel":{"id":{"platform":"YouTube"},"name":"x","url":"u"}}]})"), kNow);
    ASSERT_TRUE(undated.has_value());
    EXPECT_EQ(undated->channels[0].created_at, 0);
}

// What goes out is in seconds, never before the epoch nor after now, whatever
// a merged document or a clock that ran ahead left in the library.
TEST(SyncBothWays, EveryTimeThatGoesOutIsSecondsBetweenTheEpochAndNow) {
    struct Row {
        std::int64_t kept;
        std::int64_t sent;
    };
    const Row rows[] = {
        {1'700'000'000, 1'700'000'000}, {0, 0}, {kNow, kNow}, {-5, 0}, {kNow + 1, kNow}, {1'700'000'000'123, kNow},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.kept);
        const auto sent = encode_subscriptions_package(
            {PeerChannel{"https://www.youtube.com/channel/UC1", {}, "UC1", "One", row.kept}},
            {PeerRemoval{"https://www.youtube.com/@two", row.kept}}, kNow);
        ASSERT_TRUE(sent.has_value());
        const auto json = nlohmann::json::parse(*sent);
        EXPECT_EQ(json["subscriptions"][0]["creationTime"].get<std::int64_t>(), row.sent);
        EXPECT_EQ(json["subscriptionRemovals"]["https://www.youtube.com/@two"].get<std::int64_t>(), row.sent);
    }
}

}  // namespace
