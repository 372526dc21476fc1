// What the window tests of the files the program keeps share: the stream
// answer that keeps pages still, the records file, a twin that reads copies
// of the program's files, and the reading of files and page texts.
//
// Test thread only.
#pragma once

#include "program_window.h"
#include "sarn/actions/kept_records.h"

namespace sarn::entry::window {

inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Whether any text of the twin's page holds `text`.
inline bool names(Twin& twin, std::string_view text) {
    const auto rows = screens::test::dump_tree(twin.harness().app());
    return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.text.find(text) != std::string::npos; });
}

// How a window looks: its theme (VORN_UI_THEME, empty for the dark
// default) and its width.
struct Look {
    const char* name;
    vorn_ui::Theme theme;
    double width;
    std::string label() const { return fmt::format("{}-{}", *name ? name : "dark", width); }
};
// The three themes, each in a wide window and in one 560 wide.
inline std::vector<Look> every_look() {
    return {{"", vorn_ui::Theme::dark(), 1280},
            {"light", vorn_ui::Theme::light(), 1280},
            {"high-contrast", vorn_ui::Theme::high_contrast(), 1280},
            {"", vorn_ui::Theme::dark(), 560},
            {"light", vorn_ui::Theme::light(), 560},
            {"high-contrast", vorn_ui::Theme::high_contrast(), 560}};
}

class KeptFilesWindow : public ProgramWindow {
protected:
    using ProgramWindow::ProgramWindow;

    // Every stream the program looks for is found here, at the first
    // Invidious instance it asks, so that none is looked for elsewhere. It
    // does not play: no skip notice comes and goes while the test looks.
    void add_routes(httplib::Server& server) override {
        server.Get("/latest_version", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("not a clip", "video/webm");
        });
    }

    std::filesystem::path records_file() const { return KeptRecordsStore::records_path(m_home.data()); }

    // The fake yt-dlp's trending feed of `count` videos "Feed video NN"; the
    // live program asks for it at start.
    std::string serve_feed(int count) {
        const std::string feed = feed_json(m_server.base_url(), "feed", count);
        m_home.write_file("trending.json", feed);
        m_home.set_ytdlp_scenario(fmt::format("[when --version]\nstdout 2024.01.01\\n\n"
                                              "[when feed/trending]\nstdout-file {}\n[always]\nexit 1\n",
                                              (m_home.root() / "trending.json").string()));
        return feed;
    }
    // The twin gets the feed the program got.
    static void take_feed(Twin& twin, const std::string& feed) {
        twin.take(FetchResult{FetchResult::HomeFeed{
            ytdlp::videos_from_result(nlohmann::json::parse(feed), "Trending", ytdlp::today_day_number())}});
        twin.take(FetchResult{FetchResult::Status{"live · trending", true}});
        twin.settle_images();
    }

    // The live program on the fake yt-dlp's feed, once it asked for the feed.
    std::optional<Running> start_on_feed(const Args& args = {}, std::map<std::string, std::string> env = {}) {
        auto running = launch(args, std::move(env));
        if (running && !wait_until([&] { return ran_ytdlp_with(m_home, "feed/trending"); })) {
            ADD_FAILURE() << "the program did not ask for the feed";
            return std::nullopt;
        }
        return running;
    }

    // A twin of the program's files as they were at its start (twin_of_files),
    // showing the feed; `adjust` changes its options, `prepare` sees it
    // before its first frame.
    std::unique_ptr<Twin> twin_on_feed(const std::string& feed, double width = 1280,
                                       vorn_ui::Theme theme = vorn_ui::Theme::dark(), double height = 800,
                                       const std::function<void(SarnAppOptions&)>& adjust = {},
                                       const std::function<void(test::RootHarness&)>& prepare = {}) {
        // The twin copies the folder, which the program may not have made yet.
        std::filesystem::create_directories(m_home.data());
        auto twin = std::make_unique<Twin>(
            [this, adjust](SarnAppOptions options) {
                if (adjust) adjust(options);
                return twin_of_files(std::move(options));
            },
            1.0f, width, height, theme, prepare);
        twin->harness().frame();  // laid out at the window's width
        take_feed(*twin, feed);
        return twin;
    }

    // A live twin that reads what the program keeps, from copies of its files.
    SarnApp twin_of_files(SarnAppOptions options) {
        static int serial = 0;
        const auto copy = m_home.root() / fmt::format("twin-data-{}", serial++);
        std::filesystem::copy(m_home.data(), copy, std::filesystem::copy_options::recursive);
        options.identity.reset();  // the program's own user
        options.history_data_dir = std::optional<std::filesystem::path>(copy);
        return live_twin_app(std::move(options));
    }
};

}  // namespace sarn::entry::window
