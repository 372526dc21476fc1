// The files the real program cannot read, in its window: a watch history
// that cannot be opened is said at the top of every page and on the History
// page, what is watched is listed for the run and the file stays as it was;
// an unreadable records file is found beside the new one after a like and
// the banner names where; two instances on one folder keep each other's
// records, and the second of two windows takes the watch history over once
// the first quits; and the banner and the History page read well in every
// theme and in a narrow window.
#include "kept_files_window.h"
#include "sarn/actions/owner_identity.h"
#include "sarn/app/action_tree.h"

namespace sarn::entry {
namespace {

using namespace window;

constexpr vorn_ui::Rect kBelowTopBar{0, 66, 1280, 800};

class HonestWindow : public KeptFilesWindow {
protected:
    // The program's history file: its user, its data folder.
    std::filesystem::path history_file() const {
        OwnerIdentitySources sources = process_identity_sources();
        sources.local_data_dir = m_home.data();
        return OwnerHistoryStore::history_path(m_home.data(), history_owner_from(sources).id);
    }
    // Where the program moved an unreadable records file, once it has.
    std::optional<std::filesystem::path> set_aside_records() const {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(records_file().parent_path(), ec)) {
            if (entry.path().filename().string().starts_with("kept-records.unreadable-")) return entry.path();
        }
        return std::nullopt;
    }

    // A file of the program's that does not read, before it starts.
    static void spoil(const std::filesystem::path& path, const std::string& bytes) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }

    // Clicks until the window shows the twin's picture there (a press that
    // lands while the window is still busy with the last one may be lost);
    // answers whether it came.
    bool click_until_shown(const Running& running, Twin& twin, vorn_ui::Point at, vorn_ui::Rect region) {
        const auto want = twin.picture();
        for (int attempt = 0; attempt < 3; ++attempt) {
            click(running, at);
            const bool came = wait_until([&] {
                const auto s = shot(running);
                return s && differing_share(*s, want, region) <= 0.002;
            }, 3s);
            if (came) return true;
        }
        keep_pictures(running, want);
        return false;
    }

    // Clicks a control of the window and carries out its intent in the twin.
    void press(const Running& running, Twin& twin, std::string_view id, ControlIntent intent) {
        click(running, twin.centre_of(id));
        twin.run({std::move(intent)});
        twin.settle_images();
    }

    // Opens a card of the page shown, as the user would.
    void open_card(const Running& running, Twin& twin, const std::string& video_id) {
        click(running, twin.centre_of("video_card_" + video_id));
        twin.run({intent::OpenVideo{video_id}});
        twin.take_extras(video_id);
    }
};

TEST_F(HonestWindow, AHistoryThatCannotBeOpenedIsSaidAndListsTheRunAndItsFileStaysAsItWas) {
    const std::string corrupt = "a history this program cannot read";
    spoil(history_file(), corrupt);
    const std::string feed = serve_feed(4);
    auto running = start_on_feed();
    ASSERT_TRUE(running.has_value());
    auto twin_held = twin_on_feed(feed);
    Twin& twin = *twin_held;
    ASSERT_TRUE(names(twin, "Watching is not being recorded"));
    ASSERT_TRUE(shows(*running, twin, kBelowTopBar, 0.002));

    // Two videos watched, each from Home.
    open_card(*running, twin, "feed01");
    EXPECT_TRUE(names(twin, "Watching is not being recorded")) << "the banner is on the watch page too";
    EXPECT_TRUE(shows(*running, twin, twin.find("storage_notices")->rect, 0.002));
    press(*running, twin, "back_btn", intent::GoBack{});
    ASSERT_TRUE(shows(*running, twin, kBelowTopBar, 0.002));
    open_card(*running, twin, "feed02");

    press(*running, twin, "nav_history", intent::Navigate{Route::history()});
    EXPECT_TRUE(names(twin, "Feed video 01") && names(twin, "Feed video 02"));
    EXPECT_FALSE(names(twin, "Nothing watched yet"));
    EXPECT_TRUE(names(twin, "History recovery needed"));
    EXPECT_TRUE(shows(*running, twin, kBelowTopBar, 0.002));
    leave_picture(*running, "history-not-recorded");
    close_and_expect_clean_exit(*running);
    EXPECT_EQ(read_file(history_file()), corrupt);
}

TEST_F(HonestWindow, AnUnreadableRecordsFileIsFoundBesideTheNewOneAfterALikeAndTheBannerNamesWhere) {
    const std::string broken = "{\"version\":1,\"videos\":[{\"id\":\"cut";
    spoil(records_file(), broken);
    const std::string feed = serve_feed(4);
    auto running = start_on_feed();
    ASSERT_TRUE(running.has_value());
    auto twin_held = twin_on_feed(feed);
    Twin& twin = *twin_held;
    ASSERT_TRUE(names(twin, "Saved video details unavailable"));
    ASSERT_TRUE(shows(*running, twin, kBelowTopBar, 0.002));

    open_card(*running, twin, "feed01");
    ASSERT_TRUE(twin.find("like_btn").has_value());
    ASSERT_TRUE(shows(*running, twin, twin.find("like_btn")->rect, 0.002));
    click(*running, twin.centre_of("like_btn"));
    twin.run({intent::ToggleLike{"feed01"}});
    ASSERT_TRUE(wait_until([&] { return set_aside_records().has_value(); })) << running->process.standard_error();
    const std::filesystem::path moved = *set_aside_records();
    EXPECT_EQ(read_file(moved), broken);
    EXPECT_EQ(moved.parent_path(), records_file().parent_path());

    // The twin moved its own copy aside; it says the program's place.
    twin.harness().app().finish_record_writes();
    twin.harness().frame();
    twin.harness().app().library_mut().records_notice = fmt::format(kKeptRecordsSetAsideText, moved.string());
    twin.run({intent::Navigate{Route::watch("feed01")}});
    const auto notices = twin.find("storage_notices");
    ASSERT_TRUE(notices.has_value());
    EXPECT_TRUE(shows(*running, twin, notices->rect, 0.002)) << "the banner does not name " << moved;
    leave_picture(*running, "records-set-aside");
    close_and_expect_clean_exit(*running);

    const KeptRecordsStore kept = KeptRecordsStore::open_in(m_home.data());
    ASSERT_FALSE(kept.read_error().has_value()) << *kept.read_error();
    ASSERT_EQ(kept.records().videos.size(), 1u);
    EXPECT_EQ(kept.records().videos[0].id, "feed01");
    EXPECT_EQ(read_file(moved), broken);
}

TEST_F(HonestWindow, TwoInstancesOnOneFolderEachKeepTheRecordsOfWhatTheyOpened) {
    const std::string feed = serve_feed(4);
    auto a = start_on_feed();
    ASSERT_TRUE(a.has_value());
    auto b = launch_beside(*a, {});
    ASSERT_TRUE(b.has_value()) << "the second instance opened no window";
    Twin twin(live_twin_app);
    take_feed(twin, feed);

    m_x.raise(a->window);
    ASSERT_TRUE(shows(*a, twin, kBelowTopBar, 0.002));
    click(*a, twin.centre_of("video_card_feed01"));
    m_x.raise(b->window);
    ASSERT_TRUE(shows(*b, twin, kBelowTopBar, 0.002));
    click(*b, twin.centre_of("video_card_feed02"));

    auto kept_ids = [this] {
        const KeptRecordsStore kept = KeptRecordsStore::open_in(m_home.data());
        std::set<std::string> ids;
        for (const Video& video : kept.records().videos) ids.insert(video.id);
        return ids;
    };
    const std::set<std::string> both{"feed01", "feed02"};
    EXPECT_TRUE(wait_until([&] { return kept_ids() == both; }));
    close_and_expect_clean_exit(*b);
    close_and_expect_clean_exit(*a);
    EXPECT_EQ(kept_ids(), both);
}

// Two windows on one folder. While the first runs, the second lists its own
// watching under the banner that the other window records the history; once
// the first quits, the second's next watch takes the history over: the
// banner goes and the file holds what both watched.
class TwoWindows : public HonestWindow {};

TEST_F(TwoWindows, TheSecondTakesTheHistoryOverOnceTheFirstQuits) {
    const std::string feed = serve_feed(4);
    auto a = start_on_feed();
    ASSERT_TRUE(a.has_value());
    auto b = launch_beside(*a, {});
    ASSERT_TRUE(b.has_value()) << "the second instance opened no window";

    // The second window's twin, over a copy of the files whose history
    // another store holds, as the first window holds the program's.
    const auto copy = m_home.root() / "twin-data";
    std::filesystem::copy(m_home.data(), copy, std::filesystem::copy_options::recursive);
    OwnerIdentitySources sources = process_identity_sources();
    sources.local_data_dir = copy;
    auto holder = std::make_unique<OwnerHistoryStore>(OwnerHistoryStore::open_in(copy, history_owner_from(sources).id));
    Twin twin([&](SarnAppOptions options) {
        options.identity.reset();
        options.history_data_dir = std::optional<std::filesystem::path>(copy);
        return live_twin_app(std::move(options));
    });
    ASSERT_TRUE(twin.harness().app().history_store().held_by_other_instance());
    take_feed(twin, feed);

    // The first window watches one video, the second another.
    m_x.raise(a->window);
    ASSERT_TRUE(shows(*a, twin, kBelowTopBar, 0.002));
    click(*a, twin.centre_of("video_card_feed03"));
    ASSERT_TRUE(wait_until([&] { return history_in(m_home) == std::vector<std::string>{"feed03"}; }));
    vorn_ui::bound_dispatch::DispatchState state;
    ASSERT_TRUE(holder->dispatch(state, OwnerHistoryAction::set_entry("feed03", unix_now_ms() - 60'000, true, "a")));
    m_x.raise(b->window);
    ASSERT_TRUE(shows(*b, twin, kBelowTopBar, 0.002));
    open_card(*b, twin, "feed04");
    press(*b, twin, "nav_history", intent::Navigate{Route::history()});
    ASSERT_TRUE(names(twin, "Recorded in the other window"));
    EXPECT_TRUE(shows(*b, twin, kBelowTopBar, 0.002));
    leave_picture(*b, "two-windows-held-elsewhere");

    // The first quits; the second watches two videos.
    close_and_expect_clean_exit(*a);
    holder.reset();
    press(*b, twin, "nav_home", intent::Navigate{Route::home()});
    ASSERT_TRUE(shows(*b, twin, kBelowTopBar, 0.002));
    open_card(*b, twin, "feed01");
    press(*b, twin, "back_btn", intent::GoBack{});
    ASSERT_TRUE(shows(*b, twin, kBelowTopBar, 0.002));
    open_card(*b, twin, "feed02");
    press(*b, twin, "nav_history", intent::Navigate{Route::history()});
    EXPECT_FALSE(names(twin, "Recorded in the other window"));
    EXPECT_EQ(twin.harness().app().library().history,
              (std::vector<std::string>{"feed02", "feed01", "feed04", "feed03"}));
    EXPECT_TRUE(shows(*b, twin, kBelowTopBar, 0.002)) << "the banner did not go";
    leave_picture(*b, "two-windows-taken-over");

    const std::vector<std::string> both{"feed02", "feed01", "feed04", "feed03"};
    EXPECT_TRUE(wait_until([&] { return history_in(m_home) == both; }));
    close_and_expect_clean_exit(*b);
    EXPECT_EQ(history_in(m_home), both);
}

// The banner with a long path and the History page, before and after Clear
// history, in each theme and in a window 560 wide: the window shows what
// the twin lays out, and the notices wrap inside the window.
TEST_F(HonestWindow, TheBannerAndTheHistoryPageReadInEveryThemeAndANarrowWindow) {
    for (const Look& look_at : every_look()) {
        const std::string label = look_at.label();
        SCOPED_TRACE(label);
        std::filesystem::remove_all(m_home.data());
        spoil(history_file(), "unreadable");
        spoil(records_file(), "unreadable");
        const std::string feed = serve_feed(4);
        const std::string size = fmt::format("{}x800", static_cast<int>(look_at.width));
        auto running = start_on_feed({"--window-size", size}, {{"VORN_UI_THEME", look_at.name}});
        ASSERT_TRUE(running.has_value());
        auto twin_held = twin_on_feed(feed, look_at.width, look_at.theme);
        Twin& twin = *twin_held;
        const vorn_ui::Rect window{0, 0, look_at.width, 800};
        ASSERT_TRUE(shows(*running, twin, window, 0.002));

        // A watched video moves the records file aside: the banner names it.
        open_card(*running, twin, "feed01");
        ASSERT_TRUE(wait_until([&] { return set_aside_records().has_value(); }));
        twin.harness().app().finish_record_writes();
        twin.harness().frame();
        twin.harness().app().library_mut().records_notice =
            fmt::format(kKeptRecordsSetAsideText, set_aside_records()->string());
        // A compact window reaches the History page through the menu.
        if (look_at.width < 760) {
            click(*running, twin.centre_of("nav_toggle"));
            ASSERT_TRUE(twin.harness().app().perform_operation(
                {2, std::string(kOperationKind), encode_json(SarnOperation{operation::ToggleSidebar{}})}).is_handled());
            twin.harness().frame();
            ASSERT_TRUE(shows(*running, twin, {0, 66, 86, 800}, 0.002)) << "the menu did not show the sidebar";
        }
        const vorn_ui::Point history_entry = twin.centre_of("nav_history");
        twin.run({intent::Navigate{Route::history()}});
        twin.settle_images();
        ASSERT_TRUE(click_until_shown(*running, twin, history_entry, window)) << "the History page did not come";
        for (const char* id : {"history_notice", "records_notice", "storage_notices"}) {
            const auto row = twin.find(id);
            ASSERT_TRUE(row.has_value()) << id;
            EXPECT_LE(row->rect.x1, look_at.width + 0.5) << id << " runs past the window";
        }
        leave_picture(*running, "looks-" + label);

        // Clear history empties this window's list and says the file was
        // left as it is.
        click(*running, twin.centre_of("clear_history_btn"));
        twin.run({intent::ClearHistory{}});
        const auto cleared = twin.find("history_cleared_notice");
        ASSERT_TRUE(cleared.has_value());
        EXPECT_LE(cleared->rect.x1, look_at.width + 0.5) << "the cleared notice runs past the window";
        EXPECT_TRUE(shows(*running, twin, window, 0.002));
        leave_picture(*running, "looks-cleared-" + label);
        close_and_expect_clean_exit(*running);
    }
}

}  // namespace
}  // namespace sarn::entry
