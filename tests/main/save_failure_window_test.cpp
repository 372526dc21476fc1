// Saves that fail, in the real program's window: with the library file's
// name taken by a folder after the start, a like and an unsubscribe are said
// at the top of the page as not saved yet; once the file can be written
// again the notice goes, and a restart shows both. A window closed while
// saving still fails ends with status 1 and says on standard error what was
// not saved. The notices read well in every theme and 560 wide.
#include "kept_files_window.h"
#include "sarn/actions/library_maps.h"

namespace sarn::entry {
namespace {

using namespace window;

// Windows taller than the others: the notices push the watch page's
// controls down, and they are still clicked below them.
constexpr double kHeight = 1100;
constexpr vorn_ui::Rect kBelowTopBar{0, 66, 1280, kHeight};
// Why a save fails while a folder has the library file's name.
constexpr std::string_view kFolderInTheWay =
    "the shared document on disk could not be read; it is kept and not replaced: not a regular file";
constexpr std::string_view kLibraryNotSaved = "your library (likes, queue, subscriptions and settings) could not be written to";
constexpr std::string_view kRecordsNotSaved = "the details of the videos and channels in your lists could not be written to";

class SaidWhereActed : public KeptFilesWindow {
protected:
    SaidWhereActed() : KeptFilesWindow("1280x1200x24") {}

    static Args sized(double width) { return {"--window-size", fmt::format("{}x{}", static_cast<int>(width), static_cast<int>(kHeight))}; }
    std::filesystem::path records_lock() const { return records_file().string() + ".lock"; }

    // A folder takes the file's name: no write of it gets through, for root too.
    static void block(const std::filesystem::path& path) {
        std::filesystem::remove(path);
        std::filesystem::create_directories(path);
    }

    // The shared document on disk: the value of a key under a library map.
    std::optional<bool> stored_flag(std::string_view map, std::string_view key) {
        auto document = automerge::Document::load(read_file(m_home.shared_document()));
        if (!document) return std::nullopt;
        return LibraryMaps::root(*document).child(*document, map).flag(*document, key);
    }

    // Opens a card of the page shown, as the user would.
    void open_card(const Running& running, Twin& twin, const std::string& video_id) {
        ASSERT_TRUE(shows(running, twin, twin.find("video_card_" + video_id)->rect, 0.002));
        click(running, twin.centre_of("video_card_" + video_id));
        twin.run({intent::OpenVideo{video_id}});
        twin.take_extras(video_id);
    }

    // A control of the watch page, clicked once the window shows it.
    void press(const Running& running, Twin& twin, const std::string& id, ControlIntent intent) {
        const auto row = twin.find(id);
        ASSERT_TRUE(row.has_value()) << id;
        ASSERT_TRUE(shows(running, twin, row->rect, 0.002)) << id;
        click(running, twin.centre_of(id));
        twin.run({std::move(intent)});
    }

    // Closes the window while saving still fails: status 1, and standard
    // error says in a sentence what was not saved, with no debug form.
    void close_and_expect_unsaved(Running& running, const std::vector<std::string_view>& lost) {
        m_x.close(running.window);
        const auto status = running.process.wait(15s);
        ASSERT_TRUE(status.has_value()) << "the program did not end after its window was closed";
        EXPECT_EQ(*status, 1);
        const std::string said = running.process.standard_error();
        EXPECT_NE(said.find("Vorn Sarn closed before everything was saved: "), std::string::npos) << said;
        EXPECT_EQ(said.find("LaunchError"), std::string::npos) << said;
        for (std::string_view what : lost) EXPECT_NE(said.find(what), std::string::npos) << what << " in\n" << said;
    }
};

TEST_F(SaidWhereActed, ALikeAndAnUnsubscribeThatCouldNotBeSavedAreSaidKeptAndLandOnceTheFileCanBeWritten) {
    const std::string feed = serve_feed(4);
    {
        auto running = start_on_feed(sized(1280));
        ASSERT_TRUE(running.has_value());
        auto twin_held = twin_on_feed(feed, 1280, vorn_ui::Theme::dark(), kHeight);
        Twin& twin = *twin_held;
        ASSERT_TRUE(shows(*running, twin, kBelowTopBar, 0.002));
        open_card(*running, twin, "feed01");
        // Subscribed while the file takes it.
        press(*running, twin, "subscribe_btn", intent::ToggleSubscription{"UCone"});
        ASSERT_TRUE(wait_until([&] { return stored_flag("subscriptions", "UCone") == std::optional<bool>(true); }))
            << running->process.standard_error();

        // From now on the library file cannot be written.
        block(m_home.shared_document());
        press(*running, twin, "like_btn", intent::ToggleLike{"feed01"});
        twin.harness().set_document_save_error(std::string(kFolderInTheWay));
        twin.harness().frame();
        ASSERT_TRUE(names(twin, "Library changes not saved yet"));
        press(*running, twin, "subscribe_btn", intent::ToggleSubscription{"UCone"});
        const auto notices = twin.find("storage_notices");
        ASSERT_TRUE(notices.has_value());
        EXPECT_TRUE(shows(*running, twin, notices->rect, 0.002)) << running->process.standard_error();
        EXPECT_TRUE(shows(*running, twin, twin.find("like_btn")->rect, 0.002)) << "the like shows as made";
        EXPECT_TRUE(shows(*running, twin, twin.find("subscribe_btn")->rect, 0.002)) << "and the unsubscribe";
        leave_picture(*running, "library-not-saved");

        // Writable again: the next retry lands both, and the notice goes.
        std::filesystem::remove(m_home.shared_document());
        twin.harness().set_document_save_error(std::nullopt);
        twin.harness().frame();
        ASSERT_FALSE(names(twin, "Library changes not saved yet"));
        // The controls move up where the notice was (the player itself
        // differs: the program's found no stream).
        EXPECT_TRUE(shows(*running, twin, twin.find("like_btn")->rect, 0.002));
        EXPECT_TRUE(shows(*running, twin, twin.find("subscribe_btn")->rect, 0.002));
        EXPECT_EQ(stored_flag("likes", "feed01"), std::optional<bool>(true));
        EXPECT_EQ(stored_flag("subscriptions", "UCone"), std::optional<bool>(false));
        close_and_expect_clean_exit(*running);
    }

    // A restart shows both changes.
    auto again = start_on_feed(sized(1280));
    ASSERT_TRUE(again.has_value());
    auto twin_held = twin_on_feed(feed, 1280, vorn_ui::Theme::dark(), kHeight, {}, [this](test::RootHarness& harness) {
        auto document = automerge::Document::load(read_file(m_home.shared_document()));
        ASSERT_TRUE(document.has_value());
        harness.document() = std::move(*document);
    });
    Twin& twin = *twin_held;
    ASSERT_TRUE(shows(*again, twin, kBelowTopBar, 0.002));
    open_card(*again, twin, "feed01");
    EXPECT_TRUE(twin.harness().app().library().is_liked("feed01"));
    EXPECT_TRUE(twin.harness().app().library().subscriptions.empty());
    EXPECT_TRUE(shows(*again, twin, twin.find("like_btn")->rect, 0.002));
    EXPECT_TRUE(shows(*again, twin, twin.find("subscribe_btn")->rect, 0.002));
    close_and_expect_clean_exit(*again);
}

// Both notices (the library's and the kept records') on the watch page, in
// each theme and in a window 560 wide; each window is then closed while
// saving still fails.
TEST_F(SaidWhereActed, TheNoticesReadInEveryThemeAndANarrowWindowAndAnEndThatCouldNotSaveSaysWhat) {
    for (const Look& look_at : every_look()) {
        const std::string label = look_at.label();
        SCOPED_TRACE(label);
        std::filesystem::remove_all(m_home.data());
        const std::string feed = serve_feed(4);
        auto running = start_on_feed(sized(look_at.width), {{"VORN_UI_THEME", look_at.name}});
        ASSERT_TRUE(running.has_value());
        // The twin keeps its records in the program's folder: its writes
        // fail there as the program's do, for the same reason.
        auto twin_held = twin_on_feed(feed, look_at.width, look_at.theme, kHeight, [this](SarnAppOptions& options) {
            options.records_data_dir = std::optional<std::filesystem::path>(m_home.data());
        });
        Twin& twin = *twin_held;
        const vorn_ui::Rect window{0, 0, look_at.width, kHeight};
        ASSERT_TRUE(shows(*running, twin, window, 0.002));

        // The video's record fails to be kept as it opens; the like fails to be saved.
        block(m_home.shared_document());
        block(records_lock());
        open_card(*running, twin, "feed01");
        twin.harness().app().finish_record_writes();
        twin.harness().frame();
        twin.harness().frame();
        press(*running, twin, "like_btn", intent::ToggleLike{"feed01"});
        twin.harness().set_document_save_error(std::string(kFolderInTheWay));
        twin.harness().frame();
        ASSERT_TRUE(twin.find("library_save_notice").has_value());
        ASSERT_TRUE(twin.find("records_save_notice").has_value());
        const auto notices = twin.find("storage_notices");
        ASSERT_TRUE(notices.has_value());
        EXPECT_TRUE(shows(*running, twin, notices->rect, 0.002)) << running->process.standard_error();
        for (const char* id : {"library_save_notice", "records_save_notice", "storage_notices"}) {
            EXPECT_LE(twin.find(id)->rect.x1, look_at.width + 0.5) << id << " runs past the window";
        }
        leave_picture(*running, "not-saved-" + label);
        close_and_expect_unsaved(*running, {kLibraryNotSaved, kFolderInTheWay, kRecordsNotSaved});
        EXPECT_TRUE(std::filesystem::is_directory(m_home.shared_document())) << "the folder is left as it is";
    }
}

}  // namespace
}  // namespace sarn::entry
