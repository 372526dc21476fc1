// What yt-dlp leaves unsaid is unknown, not zero. Its own binary: the
// backend tests' SaidWhereActed suite runs on the fetch worker's fixture.
#include "sarn/backend/ytdlp_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include <fmt/format.h>

namespace {

using nlohmann::json;
namespace ytdlp = sarn::ytdlp;

std::int64_t day(int y, unsigned m, unsigned d) {
    return std::chrono::sys_days{std::chrono::year{y} / std::chrono::month{m} / std::chrono::day{d}}
        .time_since_epoch()
        .count();
}

// What yt-dlp does not know it prints as null or leaves out; a count of 0 is
// a count. A playlist without a count of its own is counted by its entries
// only when the run brought all of them.
TEST(SaidWhereActed, YtDlpTellsAMissingCountFromZero) {
    using Count = std::optional<std::uint64_t>;
    const struct {
        const char* line;  // like_count and duration as the video run prints them
        Count likes;
        std::optional<std::uint32_t> duration;
    } videos[] = {
        {"null\tnull", std::nullopt, std::nullopt},
        {"NA\tNA", std::nullopt, std::nullopt},
        {"0\t0", 0, 0},
        {"0\tnull", 0, std::nullopt},
        {"4321\t61.9", 4321, 61},
    };
    const std::string_view fields[] = {"like_count", "duration"};
    for (const auto& row : videos) {
        SCOPED_TRACE(row.line);
        const sarn::Video v =
            ytdlp::video_from_entry(ytdlp::parse_print_output(row.line, fields), "Video", day(2024, 6, 1));
        EXPECT_EQ(v.likes, row.likes);
        EXPECT_EQ(v.duration, row.duration);
    }

    const auto entries = [](std::size_t n) {
        json list = json::array();
        for (std::size_t i = 0; i < n; ++i) list.push_back(json{{"id", fmt::format("v{}", i)}});
        return list;
    };
    const struct {
        const char* name;
        json result;
        Count count;
    } playlists[] = {
        {"a count of its own", json{{"playlist_count", 5000}, {"entries", entries(ytdlp::kResultCount)}}, 5000},
        {"a count of 0", json{{"playlist_count", 0}, {"entries", json::array()}}, 0},
        {"no count, every entry", json{{"entries", entries(3)}}, 3},
        {"no count, no entries", json{{"entries", json::array()}}, 0},
        {"no count, as many entries as asked for", json{{"entries", entries(ytdlp::kResultCount)}}, std::nullopt},
    };
    for (const auto& row : playlists) {
        EXPECT_EQ(ytdlp::playlist_from_result(row.result, "PL", 0).playlist.video_count, row.count) << row.name;
    }
}

}  // namespace
