// What the tests of the live root over files on the disk share: a live app
// whose history and kept records live in a folder, as one user, and the
// reading and driving of its pages.
//
// Test thread only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "page_test_support.h"
#include "root_harness.h"

namespace sarn::test {

// Every text of the page tree, one string.
inline std::string page_text(SarnApp& app) {
    std::string out;
    for (const std::string& text : screens::test::texts_of(*app.page_tree())) out += text + "\n";
    return out;
}

inline bool shows(SarnApp& app, std::string_view text) { return page_text(app).find(text) != std::string::npos; }

// A result as if the fetch worker had sent it, then two frames.
inline void take(RootHarness& h, FetchResult result) {
    std::vector<std::string> channels;
    (void)h.app().apply_fetch_result(std::move(result), channels);
    h.frame();
    h.frame();
}

inline void go(RootHarness& h, Route route) {
    h.run({intent::Navigate{std::move(route)}});
    h.frame();
}

// A live app whose history and kept records live in `data`, as one user.
class LiveOnDisk {
public:
    explicit LiveOnDisk(const std::filesystem::path& data) : m_data(data) {}
    SarnApp app() const {
        SarnAppOptions options = m_workers.options();
        options.history_data_dir = std::optional<std::filesystem::path>(m_data);
        return SarnApp::create(std::move(options)).start_live();
    }
    std::string owner() const { return history_owner_id_from(*m_workers.options().identity); }
    std::filesystem::path history_file() const { return OwnerHistoryStore::history_path(m_data, owner()); }

private:
    std::filesystem::path m_data;
    StalledWorkers m_workers;
};

}  // namespace sarn::test
