// What the user watched, in the real program's windows, whatever happens on
// the way out: a watch whose write the file system refuses lands once it can
// (the notice goes within seconds) and a quit while it still cannot names the
// watch history on standard error with status 1; a second window on the same
// folder loses nothing whether it is closed first, the window that keeps the
// history is killed, or both are closed at once.
#include <signal.h>
#include <sys/mount.h>

#include "kept_files_window.h"

namespace sarn::entry {
namespace {

using namespace window;

constexpr vorn_ui::Rect kBelowTopBar{0, 66, 1280, 800};
// Where the notices at the top of a watch page begin, left of the player.
constexpr vorn_ui::Rect kNoticeCorner{86, 66, 220, 200};
// What the program logs when a write of the history fails.
constexpr std::string_view kHistoryWriteFailedLog = "could not persist owner-local Sarn history";

class NothingLeftBehind : public KeptFilesWindow {
protected:
    // Each video of the history files with the time it was watched.
    std::map<std::string, std::uint64_t> watched_at() const {
        std::map<std::string, std::uint64_t> out;
        for (const auto& path : m_home.history_files()) {
            const std::string text = read_file(path);
            auto document = automerge::Document::load(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
            if (!document) continue;
            const auto map = owner_history_map(*document);
            if (!map) continue;
            for (const auto& entry : entries_after_clear(*document, *map, Removals::Skip)) {
                out[entry.video_id] = entry.record.watched_at_ms;
            }
        }
        return out;
    }
    bool history_holds(const std::vector<std::string>& ids) const {
        const auto held = watched_at();
        return std::all_of(ids.begin(), ids.end(), [&](const std::string& id) { return held.contains(id); });
    }
    // What windows that ended handed over beside the history file.
    std::size_t handed_over_files() const {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(m_home.data() / "vorn" / "sarn" / "history", ec)) {
            if (entry.path().filename().string().find(".watched-elsewhere-") != std::string::npos) ++count;
        }
        return count;
    }

    std::filesystem::path history_folder() const { return m_home.data() / "vorn" / "sarn" / "history"; }
    static std::size_t count_of(const std::string& text, std::string_view what) {
        std::size_t count = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
        return count;
    }

    // Clicks until the window leaves the page it shows (a press that lands
    // while the window is still busy may be lost); answers whether it did.
    bool click_away(const Running& running, vorn_ui::Point at) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            // The page at rest first (its pictures drawn).
            std::optional<Shot> was;
            wait_until([&] {
                auto before = shot(running);
                std::this_thread::sleep_for(300ms);
                was = shot(running);
                return before && was && before->px == was->px;
            });
            if (!was) return false;
            click(running, at);
            const bool left = wait_until([&] {
                const auto now = shot(running);
                if (!now) return false;
                std::size_t differing = 0;
                for (std::size_t i = 0; i < now->px.size() && i < was->px.size(); ++i) differing += now->px[i] != was->px[i];
                return differing > now->px.size() / 5;
            }, 3s);
            if (left) return true;
        }
        return false;
    }

    // Opens a card of Home in the window, as the user would, and goes back
    // Home once the watch page shows.
    void watch(const Running& running, Twin& twin, const std::string& video_id) {
        m_x.raise(running.window);
        ASSERT_TRUE(shows(running, twin, kBelowTopBar, 0.002)) << "not on Home";
        ASSERT_TRUE(click_away(running, twin.centre_of("video_card_" + video_id))) << "the video did not open";
        twin.run({intent::OpenVideo{video_id}});
        twin.take_extras(video_id);
        click(running, twin.centre_of("back_btn"));
        twin.run({intent::GoBack{}});
        twin.settle_images();
        ASSERT_TRUE(shows(running, twin, kBelowTopBar, 0.002)) << "not back on Home";
    }

    // Two windows on the folder, A started first (it keeps the history), and
    // a twin on the feed for where to click; A has watched feed01 and the
    // file holds it.
    struct TwoOnOneFolder {
        Running a;
        Running b;
        std::unique_ptr<Twin> twin;
    };
    std::optional<TwoOnOneFolder> two_windows_after_a_watch() {
        const std::string feed = serve_feed(4);
        auto a = start_on_feed();
        if (!a) return std::nullopt;
        auto b = launch_beside(*a, {});
        if (!b) {
            ADD_FAILURE() << "the second instance opened no window";
            return std::nullopt;
        }
        TwoOnOneFolder two{std::move(*a), std::move(*b), twin_on_feed(feed)};
        watch(two.a, *two.twin, "feed01");
        if (!wait_until([&] { return history_holds({"feed01"}); })) {
            ADD_FAILURE() << "the first window's watch did not reach the file";
            return std::nullopt;
        }
        return two;
    }

    void expect_exit(Running& running, int want) {
        const auto status = running.process.wait(15s);
        ASSERT_TRUE(status.has_value()) << "the program did not end after its window was closed";
        EXPECT_EQ(*status, want) << running.process.standard_error();
    }
};

// The history's folder on a file system of its own, small enough to fill:
// the other files of the program write as ever.
class SmallHistoryDisk {
public:
    explicit SmallHistoryDisk(std::filesystem::path folder) : m_folder(std::move(folder)) {
        std::filesystem::create_directories(m_folder);
        m_mounted = ::mount("tmpfs", m_folder.c_str(), "tmpfs", 0, "size=256k,mode=0700") == 0;
        if (!m_mounted) m_why = std::strerror(errno);
    }
    ~SmallHistoryDisk() {
        if (m_mounted) ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallHistoryDisk(const SmallHistoryDisk&) = delete;
    SmallHistoryDisk& operator=(const SmallHistoryDisk&) = delete;
    bool mounted() const { return m_mounted; }
    const std::string& why() const { return m_why; }

    // Fills what is left of it.
    void fill() {
        std::ofstream out(filler(), std::ios::binary);
        const std::string block(4096, 'x');
        while (out.write(block.data(), block.size()) && out.flush()) {
        }
        std::ofstream tail(filler().string() + "-tail", std::ios::binary);
        while (tail.put('x') && tail.flush()) {
        }
    }
    void free() {
        std::filesystem::remove(filler());
        std::filesystem::remove(filler().string() + "-tail");
    }

private:
    std::filesystem::path filler() const { return m_folder / "filler"; }
    std::filesystem::path m_folder;
    bool m_mounted = false;
    std::string m_why;
};

TEST_F(NothingLeftBehind, AWatchTheDiskRefusedLandsOnceItCanAndAQuitWhileItCannotNamesTheHistory) {
    SmallHistoryDisk disk(history_folder());
    if (!disk.mounted()) GTEST_SKIP() << "no small file system can be mounted here: " << disk.why();
    const std::string feed = serve_feed(4);
    auto running = start_on_feed();
    ASSERT_TRUE(running.has_value());
    auto twin = twin_on_feed(feed);
    ASSERT_TRUE(shows(*running, *twin, kBelowTopBar, 0.002));
    watch(*running, *twin, "feed01");
    ASSERT_TRUE(wait_until([&] { return history_holds({"feed01"}); }));

    // The disk is full: the watch is not written, and the window says so.
    disk.fill();
    m_x.raise(running->window);
    ASSERT_TRUE(click_away(*running, twin->centre_of("video_card_feed02"))) << "the video did not open";
    ASSERT_TRUE(wait_until([&] { return count_of(running->process.standard_error(), kHistoryWriteFailedLog) > 0; }))
        << running->process.standard_error();
    twin->run({intent::OpenVideo{"feed02"}});
    twin->take_extras("feed02");
    std::this_thread::sleep_for(1s);
    leave_picture(*running, "history-not-saved-window");
    const auto refused = shot(*running);
    ASSERT_TRUE(refused.has_value());
    EXPECT_GT(differing_share(*refused, twin->picture(), kNoticeCorner), 0.01) << "no notice at the top of the page";
    EXPECT_FALSE(history_holds({"feed02"}));

    // Space again, and nothing else done: within seconds the file holds the
    // video and every notice has gone (the window shows what a twin without
    // failures shows).
    disk.free();
    EXPECT_TRUE(wait_until([&] { return history_holds({"feed02", "feed01"}); }, 10s));
    EXPECT_TRUE(shows(*running, *twin, kNoticeCorner, 0.002)) << "the notice did not go";

    // Full again, and the window is closed before a write lands: status 1,
    // and standard error names the watch history in a sentence.
    click(*running, twin->centre_of("back_btn"));
    twin->run({intent::GoBack{}});
    twin->settle_images();
    ASSERT_TRUE(shows(*running, *twin, kBelowTopBar, 0.002));
    const std::size_t failed_before = count_of(running->process.standard_error(), kHistoryWriteFailedLog);
    disk.fill();
    click(*running, twin->centre_of("video_card_feed03"));
    ASSERT_TRUE(wait_until([&] {
        return count_of(running->process.standard_error(), kHistoryWriteFailedLog) > failed_before;
    })) << running->process.standard_error();
    m_x.close(running->window);
    expect_exit(*running, 1);
    const std::string said = running->process.standard_error();
    EXPECT_NE(said.find("Vorn Sarn closed before everything was saved: "), std::string::npos) << said;
    EXPECT_NE(said.find("your watch history could not be written to " + m_home.history_files().front().string() +
                        " ("),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_EQ(said.find("LaunchError"), std::string::npos) << said;
    EXPECT_TRUE(history_holds({"feed02", "feed01"})) << "what landed stays";
    disk.free();
}

// A keeps the history; B watches a video and is closed first, then A. The
// file holds B's video at the time B watched it.
TEST_F(NothingLeftBehind, ASecondWindowClosedFirstKeepsWhatItWatchedAtItsTime) {
    auto two = two_windows_after_a_watch();
    ASSERT_TRUE(two.has_value());
    Running* a = &two->a;
    Running* b = &two->b;
    auto& twin = two->twin;

    const std::uint64_t before = unix_now_ms();
    watch(*b, *twin, "feed02");
    const std::uint64_t after = unix_now_ms();
    m_x.close(b->window);
    expect_exit(*b, 0);
    EXPECT_EQ(b->process.standard_error().find("not saved"), std::string::npos) << b->process.standard_error();

    m_x.close(a->window);
    expect_exit(*a, 0);
    const auto held = watched_at();
    ASSERT_TRUE(held.contains("feed02")) << "the second window's watch was lost";
    EXPECT_GE(held.at("feed02"), before - 1000);
    EXPECT_LE(held.at("feed02"), after);
    EXPECT_TRUE(held.contains("feed01"));
    EXPECT_EQ(handed_over_files(), 0u) << "taken in by the window that kept the history";
}

// The window that keeps the history is killed: the other takes it over
// within seconds, with what it watched meanwhile.
TEST_F(NothingLeftBehind, AKeeperKilledWhileTheSecondWindowRunsLosesNothing) {
    auto two = two_windows_after_a_watch();
    ASSERT_TRUE(two.has_value());
    Running* a = &two->a;
    Running* b = &two->b;
    auto& twin = two->twin;
    watch(*b, *twin, "feed02");

    ASSERT_EQ(::kill(a->process.pid(), SIGKILL), 0);
    EXPECT_EQ(a->process.wait(10s), 128 + SIGKILL);
    EXPECT_TRUE(wait_until([&] { return history_holds({"feed02", "feed01"}); }, 15s))
        << "the second window did not take the history over";
    watch(*b, *twin, "feed03");
    EXPECT_TRUE(wait_until([&] { return history_holds({"feed03", "feed02", "feed01"}); }));
    close_and_expect_clean_exit(*b);
    EXPECT_TRUE(history_holds({"feed03", "feed02", "feed01"}));
}

// Both windows are closed at once: whichever ends first, the next start
// lists both windows' videos.
TEST_F(NothingLeftBehind, TwoWindowsClosedAtOnceLoseNothingAtTheNextStart) {
    {
        auto two = two_windows_after_a_watch();
        ASSERT_TRUE(two.has_value());
        watch(two->b, *two->twin, "feed02");
        m_x.close(two->a.window);
        m_x.close(two->b.window);
        expect_exit(two->a, 0);
        expect_exit(two->b, 0);
    }
    const std::string feed = serve_feed(4);
    auto again = start_on_feed();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(wait_until([&] { return history_holds({"feed02", "feed01"}) && handed_over_files() == 0; }, 10s))
        << "found " << watched_at().size() << " videos and " << handed_over_files() << " handed files";
    auto twin = twin_on_feed(feed);
    m_x.raise(again->window);
    ASSERT_TRUE(click_away(*again, twin->centre_of("nav_history"))) << "History did not open";
    twin->run({intent::Navigate{Route::history()}});
    twin->settle_images();
    EXPECT_EQ(twin->harness().app().library().history, (std::vector<std::string>{"feed02", "feed01"}));
    EXPECT_TRUE(shows(*again, *twin, kBelowTopBar, 0.002)) << "the History page does not list both";
    leave_picture(*again, "history-after-two-windows");
    close_and_expect_clean_exit(*again);
}

}  // namespace
}  // namespace sarn::entry
