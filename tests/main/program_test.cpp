// What main reports: the error line's debug forms, and the test-only origin
// setting. The developer modes run as child processes in probe_process_test.cpp.
#include "sarn/main/program.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "sarn/main/test_origin.h"

namespace sarn::entry {
namespace {

// error_line writes "Error: " and the error's debug form: a text error as a quoted string, while
// launch and layout errors appear in a struct-like form with their field names.
TEST(ErrorLine, DebugFormsOfTheErrors) {
    EXPECT_EQ(error_line(MainError::from_text("yt-dlp backend: not found")), "Error: \"yt-dlp backend: not found\"\n");
    // The quoted form escapes as it quotes: each quote becomes \", the newline becomes \n and the
    // backslash is doubled.
    EXPECT_EQ(error_line(MainError::from_text("say \"hi\"\nback\\slash")),
              "Error: \"say \\\"hi\\\"\\nback\\\\slash\"\n");
    EXPECT_EQ(error_line(MainError::from_launch(vorn_ui::launch::LaunchError{"no desktop display\n(x11)"})),
              "Error: LaunchError { message: \"no desktop display\\n(x11)\" }\n");
    EXPECT_EQ(error_line(MainError::from_layout(
                  vorn_ui::layout::LayoutError{vorn_ui::layout::LayoutError::Kind::InvalidNode, "node 7"})),
              "Error: LayoutError { kind: InvalidNode, message: \"node 7\" }\n");
}

// A run that ended with files unsaved: one sentence naming each, the library
// by what it holds; the debug form follows only when the run also failed.
TEST(NothingLeftBehind, AQuitThatCouldNotSaveNamesEachFileInOneSentence) {
    using vorn_ui::widget::UnsavedFile;
    // An empty message with unsaved files gives only the sentence: each file's clause, joined by
    // "; " and ended with a period, with the shared-document label standing for the library.
    const vorn_ui::launch::LaunchError ended{
        "", {UnsavedFile{std::string(vorn_ui::launch::kSharedDocumentWhat), "/d/shared.automerge", "No space left on device"},
             UnsavedFile{"your watch history", "/d/history/ab.automerge", "File too large"}}};
    EXPECT_EQ(error_line(MainError::from_launch(ended)),
              "Vorn Sarn closed before everything was saved: your library (likes, queue, subscriptions and settings) "
              "could not be written to /d/shared.automerge (No space left on device); your watch history could not be "
              "written to /d/history/ab.automerge (File too large).\n");
    // With a message as well, the sentence comes first and the "Error:" line follows on its own
    // line.
    const vorn_ui::launch::LaunchError failed_too{"display gone", {UnsavedFile{"your watch history", "/h", "EIO"}}};
    EXPECT_EQ(error_line(MainError::from_launch(failed_too)),
              "Vorn Sarn closed before everything was saved: your watch history could not be written to /h (EIO).\n"
              "Error: LaunchError { message: \"display gone\" }\n");
}

// Sets a variable for one scope.
class ScopedEnv {
public:
    // Any earlier value is saved before the change, and a null value removes the variable instead
    // of setting it.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        if (value != nullptr) {
            setenv(name, value, 1);
        } else {
            unsetenv(name);
        }
    }
    // Restores the saved value, or removes the variable if it had none. An earlier empty value
    // counts as set and is restored.
    ~ScopedEnv() {
        if (m_old) {
            setenv(m_name, m_old->c_str(), 1);
        } else {
            unsetenv(m_name);
        }
    }

private:
    // Only the pointer is kept, so the name passed in must outlive this object.
    const char* m_name;
    std::optional<std::string> m_old;
};

TEST(TestOrigin, ReplacesTheOutsideOriginsOnlyWhenSet) {
    {
        // With the variable absent there is no origin and no fetch_config, so the program uses its
        // own addresses.
        ScopedEnv env("VORN_SARN_TEST_ORIGIN", nullptr);
        EXPECT_EQ(test_origin_from_environment(), std::nullopt);
        EXPECT_FALSE(app_options_from_environment().fetch_config) << "the program's own addresses are the default";
    }
    {
        // An empty value counts the same as an absent one.
        ScopedEnv env("VORN_SARN_TEST_ORIGIN", "");
        EXPECT_EQ(test_origin_from_environment(), std::nullopt);
    }
    {
        ScopedEnv env("VORN_SARN_TEST_ORIGIN", "http://127.0.0.1:4321/");
        EXPECT_EQ(test_origin_from_environment(), "http://127.0.0.1:4321");
        const SarnAppOptions options = app_options_from_environment();
        ASSERT_TRUE(options.fetch_config);
        // fetch_config is called to build the config: every extras service points at the origin,
        // and the backend is live.
        const FetchWorkerConfig config = options.fetch_config();
        EXPECT_EQ(config.extras.segments, "http://127.0.0.1:4321");
        EXPECT_EQ(config.extras.thumbnails, "http://127.0.0.1:4321");
        EXPECT_EQ(config.extras.votes, "http://127.0.0.1:4321");
        EXPECT_TRUE(config.live_backend);
    }
    // The defaults of the services are untouched.
    const FetchWorkerConfig defaults;
    // A default-built config still holds the https defaults.
    EXPECT_EQ(defaults.extras.segments, ExtrasEndpoints{}.segments);
    EXPECT_NE(defaults.extras.segments.find("https://"), std::string::npos);
}

}  // namespace
}  // namespace sarn::entry
