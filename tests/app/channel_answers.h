// The platform's answer for a channel's uploads, as recorded in
// tests/main/fixtures/innertube-channel.json (one channel, two uploads),
// made over for any channel: its id, its name and the ids of its two videos
// ("{prefix}0001" and "{prefix}0003").
//
// Any thread (it reads the fixture file).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace sarn::test {

inline std::string replaced(std::string text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

inline std::string channel_answer(std::string_view origin, std::string_view id, std::string_view name,
                                  std::string_view prefix) {
    std::ifstream in(std::filesystem::path(VORN_SOURCE_DIR) / "tests/main/fixtures/innertube-channel.json",
                     std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    std::string text = replaced(bytes.str(), "{{ORIGIN}}", origin);
    text = replaced(std::move(text), "UCferris0000000000000001", id);
    text = replaced(std::move(text), "Ferris Talks", name);
    return replaced(std::move(text), "rustvid", prefix);
}

}  // namespace sarn::test
