// The probes over stand-in backends, in this process: the answers that no
// real backend gives (a page of the wrong kind), the image probe's
// bookkeeping, and the engine probe over the synthesized engine. What the
// probes print against the real backends is checked with the program itself
// in probe_process_test.cpp.
#include "sarn/main/probes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "sarn/main/live_shots.h"
#include "vorn_ui/image_decode.h"
#include "vorn_ui/offscreen.h"

namespace sarn::entry {
namespace {

using namespace std::chrono_literals;

// Standard output and error of a mode, kept in memory.
class Captured {
public:
    // open_memstream gives each stream a buffer that grows as it is written; POSIX updates the
    // buffer pointer and length only on flush or close, so readers below flush before reading.
    Captured() {
        m_out = open_memstream(&m_out_buf, &m_out_len);
        m_err = open_memstream(&m_err_buf, &m_err_len);
    }
    // Closing comes first because closing writes the final buffer pointers into m_out_buf and
    // m_err_buf; only then do the frees release the buffers the streams really used.
    ~Captured() {
        close();
        std::free(m_out_buf);
        std::free(m_err_buf);
    }
    // The code under test writes into these streams but does not own them; they are closed in the
    // destructor, so the ModeOutput must not be used after this object is gone.
    ModeOutput output() const { return ModeOutput{m_out, m_err}; }
    // Flushing makes m_out_buf and m_out_len cover everything written so far; the returned string
    // is a copy, so later writes do not change it.
    std::string out() {
        std::fflush(m_out);
        return std::string(m_out_buf, m_out_len);
    }
    std::string err() {
        std::fflush(m_err);
        return std::string(m_err_buf, m_err_len);
    }

private:
    // The null checks cover an open_memstream that failed, and the reset makes a second close do
    // nothing.
    void close() {
        if (m_out) std::fclose(m_out);
        if (m_err) std::fclose(m_err);
        m_out = m_err = nullptr;
    }
    std::FILE* m_out = nullptr;
    std::FILE* m_err = nullptr;
    char* m_out_buf = nullptr;
    char* m_err_buf = nullptr;
    std::size_t m_out_len = 0;
    std::size_t m_err_len = 0;
};

// The channel fields are fixed so expected lines can name them, as "channel [UCx]" and
// channel_name: "X" in the cases below.
Video video(std::string id, std::string title) {
    Video v;
    v.id = std::move(id);
    v.title = std::move(title);
    v.channel_id = "UCx";
    v.channel_name = "X";
    return v;
}

// Answers whatever the test put in it; every query not set fails.
class StubBackend final : public LiveCatalogBackend {
public:
    // Public fields that a test sets before handing the stub over; any field left alone keeps its
    // error, so that query fails.
    CatalogResult<CatalogPage> search_answer = std::unexpected(std::string("no search"));
    CatalogResult<CatalogPage> video_answer = std::unexpected(std::string("no video"));
    CatalogResult<CatalogPage> channel_answer = std::unexpected(std::string("no channel"));
    CatalogResult<PlaybackSource> stream_answer = std::unexpected(std::string("no stream"));

    std::string_view name() const override { return "stub"; }
    // The argument is ignored: every search, detail or channel query gets the same stored answer
    // whatever it asks for.
    CatalogResult<CatalogPage> search(std::string_view) override { return search_answer; }
    CatalogResult<CatalogPage> video(std::string_view) override { return video_answer; }
    CatalogResult<CatalogPage> channel(std::string_view) override { return channel_answer; }
    // These four queries always fail, and no test here can give them an answer.
    CatalogResult<CatalogPage> related(std::string_view) override { return std::unexpected(std::string("no related")); }
    CatalogResult<CatalogPage> trending() override { return std::unexpected(std::string("no trending")); }
    CatalogResult<PlaybackSource> playback_source(std::string_view) override { return stream_answer; }
    CatalogResult<SearchItems> search_items(std::string_view) override { return std::unexpected(std::string("no items")); }
    CatalogResult<PlaylistAnswer> fetch_playlist(std::string_view) override {
        return std::unexpected(std::string("no playlist"));
    }
};

// The stub is copied once into shared storage, and each start_* call builds a new copy of it, so
// both the yt-dlp and the live backend answer alike. Changes to the caller's stub after this call
// have no effect. Invidious finds nothing, every image fetch fails, and the engine is the
// synthesized one.
DevServices stub_services(const Captured& captured, StubBackend backend) {
    auto shared = std::make_shared<StubBackend>(std::move(backend));
    DevServices services;
    services.start_ytdlp = [shared]() -> CatalogResult<std::unique_ptr<CatalogBackend>> {
        return std::make_unique<StubBackend>(*shared);
    };
    services.start_live = [shared]() -> CatalogResult<std::unique_ptr<LiveCatalogBackend>> {
        return std::make_unique<StubBackend>(*shared);
    };
    services.probe_invidious = [](std::string_view) { return std::optional<InvidiousStream>{}; };
    services.new_image_store = [] {
        return vorn_ui::image_store::ImageStore::create([](const std::string&) { return std::nullopt; });
    };
    services.new_media_engine = [] { return media::engine::MediaEngine::create_synthesized(); };
    // output points into captured, so the services must not be used once captured is destroyed.
    services.output = captured.output();
    return services;
}

// An answer of another kind than the step asks for (a search that answers no
// list of videos, details that are no video, a channel that is none) is no
// result: the probe says so and ends with status 2, never with success.
TEST(ProbesMeetingAnUnexpectedAnswer, SayItAndFindNothing) {
    // A list of videos is the answer a search should give; the single-video and channel pages are
    // the wrong kinds swapped into one step at a time.
    const CatalogPage found = CatalogPage::of_videos({video("v1", "One")});
    const CatalogPage a_video = CatalogPage::of_video(video("v1", "One"));
    const CatalogPage a_channel = CatalogPage::of_channel(Channel{}, {});
    // Each case gives the three answers, the probe to run, the line its standard output must end
    // with, and a text that must be absent, which shows the probe stopped at the mismatch.
    const struct {
        const char* name;
        CatalogPage search, details, channel;
        ModeResult (*probe)(const DevServices&, std::string_view);
        std::string line;
        const char* not_after;  // a line the probe must not reach
    } cases[] = {
        {"yt-dlp probe, a video page for the search", a_video, a_video, a_channel, probe_ytdlp,
         "probe-ytdlp: unexpected result variant\n", "REAL results"},
        {"yt-dlp probe, a channel page for the search", a_channel, a_video, a_channel, probe_ytdlp,
         "probe-ytdlp: unexpected result variant\n", "REAL results"},
        {"yt-dlp probe, a channel page for the details", found, a_channel, a_channel, probe_ytdlp,
         "probe-ytdlp: video_details [v1] …\nprobe-ytdlp: unexpected result variant\n", "probe-ytdlp: channel ["},
        {"yt-dlp probe, a list of videos for the channel", found, a_video, found, probe_ytdlp,
         "probe-ytdlp: channel [UCx] …\nprobe-ytdlp: unexpected result variant\n", "subscribers"},
        {"live probe, a video page for the search", a_video, a_video, a_channel, probe_live,
         "probe: unexpected result variant: Video(Video { id: \"v1\", title: \"One\", dearrow_title: None, "
         "channel_id: \"UCx\", channel_name: \"X\", channel_seed: \"\", channel_avatar_url: \"\", views: 0, "
         "published: \"\", duration: None, description: \"\", likes: None, seed: \"\", thumbnail_url: \"\", category: "
         "\"\", dearrow_thumb: false, sponsor: [], comments: [], live: false })\n",
         "REAL results"},
    };
    // Each case gets its own Captured, so no output carries over from one case to the next.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Captured captured;
        StubBackend backend;
        backend.search_answer = c.search;
        backend.video_answer = c.details;
        backend.channel_answer = c.channel;
        const ModeResult result = c.probe(stub_services(captured, backend), "q");
        // A wrong kind of answer is a normal end with NothingFound, not a mode error, so the
        // result must hold a value.
        ASSERT_TRUE(result.has_value()) << result.error().debug;
        EXPECT_EQ(*result, ModeExit::NothingFound);
        const std::string out = captured.out();
        // ends_with checks that the mismatch line is the last thing printed.
        EXPECT_TRUE(out.ends_with(c.line)) << out;
        EXPECT_EQ(out.find(c.not_after), std::string::npos) << out;
    }
}

TEST(ProbeImageUrl, OneLinePerAddressAndRun) {
    // A 2×2 picture with four bytes per pixel needs 16 bytes; all 0xff gives opaque white.
    const auto png = vorn_ui::offscreen::encode_png(2, 2, std::vector<std::uint8_t>(16, 0xff));
    ASSERT_TRUE(png.has_value());
    // The fetch serves a real PNG, six bytes of HTML text, or nothing for any other address.
    const vorn_ui::image_store::FetchFunction fetch = [&](const std::string& address) -> std::optional<std::vector<std::uint8_t>> {
        if (address == "http://img/good.png") return *png;
        if (address == "http://img/html") return std::vector<std::uint8_t>{'<', 'h', 't', 'm', 'l', '>'};
        return std::nullopt;
    };
    Captured captured;
    // The same fetch backs both the store and the context, so the probe's own byte count and the
    // store's decode see the same bytes.
    ImageProbeContext context{{}, vorn_ui::image_store::ImageStore::create(fetch), fetch};
    const ModeOutput output = captured.output();
    // Five runs print only three lines: the repeat of good.png as "again" and the empty address as
    // "nothing" print nothing.
    probe_image_url(context, output, "first", "http://img/good.png", 5s);
    probe_image_url(context, output, "again", "http://img/good.png", 5s);
    probe_image_url(context, output, "nothing", "", 5s);
    probe_image_url(context, output, "not a picture", "http://img/html", 5s);
    probe_image_url(context, output, "gone", "http://img/missing?token=1", 5s);
    // The byte count of the first line comes from the encoded PNG itself, so the expectation holds
    // whatever size the encoder produces.
    EXPECT_EQ(captured.out(),
              fmt::format("  first: {} bytes, format=PNG, ImageStore.decode=OK — http://img/good.png\n"
                          "  not a picture: 6 bytes, format=OTHER, ImageStore.decode=FAILED — http://img/html\n"
                          "  gone: FETCH FAILED (store.decode=false) — http://img/missing\n",
                          png->size()));
}

// The synthesized engine draws a new picture every frame: the probe counts
// them all but prints the first three only.
TEST(ProbeEngine, CountsDistinctPicturesAndPrintsThreeAtMost) {
    Captured captured;
    StubBackend backend;
    // The quality label "1080p" and the URL appear in the first expected line below.
    backend.stream_answer = PlaybackSource{"https://stream.invalid/clip.webm", "webm; vp9", "1080p", 1920, 1080, true, 30};
    DevServices services = stub_services(captured, backend);
    // The probe watches the engine for this long; with a new synthesized picture each frame, more
    // than three distinct pictures arrive in that window.
    services.engine_watch = 1500ms;
    const ModeResult result = probe_engine(services, "abc");
    ASSERT_TRUE(result.has_value()) << result.error().debug;
    EXPECT_EQ(*result, ModeExit::Success);
    const std::string out = captured.out();
    EXPECT_TRUE(out.starts_with("probe-engine: resolved 1080p; url(host)=https://stream.invalid/clip.webm\n"
                                "probe-engine: engine real_decode=true (decode compiled=true)\n"))
        << out;
    std::size_t frame_lines = 0;
    // Each hit restarts the search one past itself, so every "\n  frame " line is counted once.
    for (std::size_t at = out.find("\n  frame "); at != std::string::npos; at = out.find("\n  frame ", at + 1)) ++frame_lines;
    EXPECT_EQ(frame_lines, 3u) << out;
    const auto count_at = out.find("probe-engine: REAL playback through the media engine — ");
    ASSERT_NE(count_at, std::string::npos) << out;
    // std::stoi reads the digits right after the heading, the number of distinct pictures counted,
    // which must exceed the three printed.
    EXPECT_GT(std::stoi(out.substr(count_at + std::string_view("probe-engine: REAL playback through the media engine — ").size())), 3)
        << out;
    // Progress notes go to standard error, results to standard output.
    EXPECT_EQ(captured.err(), "probe-engine: constructing the yt-dlp backend…\n");
}

// The default stub fails every stream query and Invidious finds nothing, so no stream is resolved;
// the error comes back as a quoted debug string and nothing is printed on standard output.
TEST(ProbeEngine, WithoutAnyStreamEndsWithTheError) {
    Captured captured;
    const ModeResult result = probe_engine(stub_services(captured, StubBackend{}), "abc");
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().debug, "\"no directly-playable stream resolved\"");
    EXPECT_EQ(captured.out(), "");
}

// write_shot draws the root as the store holds its pictures: a thumbnail
// that has arrived is on the page, not its placeholder.
TEST(WriteShot, DrawsThePicturesTheStoreHolds) {
    // 64×36 pixels at four bytes each, filled with the colour (20, 200, 40, 255), so the thumbnail
    // can be told apart from the rest of the shot.
    std::vector<std::uint8_t> green(64 * 36 * 4);
    for (std::size_t i = 0; i < green.size(); i += 4) {
        green[i] = 20;
        green[i + 1] = 200;
        green[i + 2] = 40;
        green[i + 3] = 255;
    }
    const auto png = vorn_ui::offscreen::encode_png(64, 36, green);
    ASSERT_TRUE(png.has_value());
    // This fetch returns the green PNG for every address.
    auto store = vorn_ui::image_store::ImageStore::create(
        [&](const std::string&) -> std::optional<std::vector<std::uint8_t>> { return *png; });
    Library library;
    Video v = video("v1", "A green one");
    v.thumbnail_url = "http://img/green.png";
    library.upsert_video(v);
    library.route = Route::home();
    prewarm_images(store, std::vector<std::string>{v.thumbnail_url, ""});
    // The wait fails the test if the store does not finish its fetches within five seconds, so the
    // shot cannot run before the thumbnail is held.
    ASSERT_TRUE(store.block_until_idle(5s));

    SarnAppOptions options;
    options.history_data_dir.emplace(std::nullopt);
    SarnApp root = SarnApp::create(options).with_viewport_size(1280, 860).with_library(library).with_image_store(store);
    // mkdtemp replaces the XXXXXX in place. The "deeper" folder is never made here, so a
    // successful write shows that write_shot creates missing parent folders.
    char dir_template[] = "/tmp/vorn-shot-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::filesystem::path path = std::filesystem::path(dir_template) / "deeper" / "home.png";
    Captured captured;
    auto written = write_shot(root, path, captured.output());
    ASSERT_TRUE(written.has_value()) << written.error().debug;
    EXPECT_EQ(captured.out(), "sarn: wrote shot to " + path.string() + "\n");

    std::ifstream in(path, std::ios::binary);
    const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto picture = vorn_ui::image_decode::decode(bytes);
    ASSERT_TRUE(picture.has_value());
    EXPECT_EQ(picture->width, 1280u);
    EXPECT_EQ(picture->height, 860u);
    std::size_t green_pixels = 0;
    for (std::size_t i = 0; i < picture->pixels.size(); i += 4) {
        const auto* p = &picture->pixels[i];
        // The bounds allow some spread around (20, 200, 40) while excluding colours far from that
        // green.
        if (p[0] < 40 && p[1] > 180 && p[2] < 60) ++green_pixels;
    }
    // Over 20,000 matching pixels of the 1,100,800 in a 1280×860 shot means the thumbnail itself
    // is drawn, not a few stray pixels.
    EXPECT_GT(green_pixels, 20'000u) << "the thumbnail is not on the page";
    // The temporary folder is removed only when every assertion above has passed; a failed ASSERT
    // returns before this line.
    std::filesystem::remove_all(dir_template);
}

}  // namespace
}  // namespace sarn::entry
